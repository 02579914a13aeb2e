// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "core/DebugLog.h"
#include "core/Paths.h"
#include "support/HostileFiles.h"
#include "support/TempHome.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using zantor::debugging::DebugLog;

// The switch table. The configs root falls back to the application-data "configs" folder here,
// because the test binary has no bundle resources folder.
struct SwitchCase
{
    const char* configsConf; // nullptr: no file
    const char* appDataConf;
    bool expected;
};

TEST (DebugLogSwitch, RulesForTheTwoConfigFiles)
{
    const SwitchCase cases[] = {
        { nullptr, nullptr, false },
        { "ENABLED=TRUE", nullptr, true },
        { "  # comment\nEnabled=True\n", nullptr, true },
        { "enabled = true", "enabled=true", true }, // blanks: not the switch; the app-data file decides
        { "enabled = true", nullptr, false },
        { "enabled=false", "enabled=true", false },      // an explicit off in the configs root is final
        { "enabled=false enabled=true", nullptr, true }, // "true" is tested first
        { "", "enabled=TRUE", true },                    // an empty file counts as not present
        { nullptr, "enabled=false", false },
        { nullptr, "something else", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.configsConf ? c.configsConf : "<none>") + " / "
                      + (c.appDataConf ? c.appDataConf : "<none>"));
        zantor::test::TempHome home;
        const auto app = home.appData();
        if (c.configsConf != nullptr)
        {
            app.getChildFile ("configs").createDirectory();
            app.getChildFile ("configs/debug.conf").replaceWithText (c.configsConf);
        }
        if (c.appDataConf != nullptr)
        {
            app.createDirectory();
            app.getChildFile ("debug.conf").replaceWithText (c.appDataConf);
        }
        EXPECT_EQ (DebugLog::readEnabledFromConfig(), c.expected);
    }
}

TEST (DebugLogSwitch, TheConfigsRootIsNotReadTwiceAsTheAppDataFile)
{
    // With the configs root at A/configs and an undecided file there, the application-data file
    // read next is A/debug.conf, never A/configs/debug.conf again.
    zantor::test::TempHome home;
    home.appData().getChildFile ("configs").createDirectory();
    home.appData().getChildFile ("configs/debug.conf").replaceWithText ("verbose=1");
    EXPECT_FALSE (DebugLog::readEnabledFromConfig());
}

TEST (DebugLogFile, OffWritesNothingAndCreatesNoFolder)
{
    zantor::test::TempHome home;
    DebugLog log;
    EXPECT_FALSE (log.isEnabled());
    log.logStartup ("hello");
    EXPECT_FALSE (home.appData().getChildFile ("debug").exists());
}

TEST (DebugLogFile, LineFormatChannelsAndThreadRule)
{
    zantor::test::TempHome home;
    home.appData().createDirectory();
    home.appData().getChildFile ("debug.conf").replaceWithText ("enabled=true");
    juce::File file;
    {
        DebugLog log;
        ASSERT_TRUE (log.isEnabled());
        file = log.getLogFile();
        EXPECT_EQ (file.getParentDirectory(), home.appData().getChildFile ("debug"));
        EXPECT_TRUE (file.getFileName().matchesWildcard ("instance_*_*.txt", false));

        log.logStartup ("ZantorProcessor constructed (instance=123)");
        log.logParameter ("input-gain", 1.5f);
        log.logParameter ("width-width", -100.0f);
        std::thread other ([&] { log.logStartup ("from another thread"); });
        other.join();
    }
    const auto text = file.loadFileAsString();
    EXPECT_FALSE (text.contains ("from another thread")) << "only the message thread writes";

    juce::StringArray lines;
    lines.addTokens (text, "\n", "");
    lines.removeEmptyStrings();
    ASSERT_EQ (lines.size(), 7);
    for (auto& l : lines)
        EXPECT_TRUE (l.endsWith ("\r")) << "every line ends in CR LF";
    lines.trim();

    EXPECT_EQ (lines[0], "=== Zantor Vavozuz debug log ===");
    EXPECT_TRUE (lines[1].startsWith ("bootTime="));
    EXPECT_EQ (lines[2], "pid=" + juce::String ((juce::int64)::getpid()));
    const juce::String stampPattern = juce::String ("####-##-## ##:##:##.###").replaceCharacter ('#', '?');
    EXPECT_TRUE (lines[3].substring (0, 23).matchesWildcard (stampPattern, false)) << lines[3];
    EXPECT_EQ (lines[3].substring (23), " [startup] ZantorProcessor constructed (instance=123)");
    EXPECT_EQ (lines[4].substring (23), " [param]   input-gain=1.5000");
    EXPECT_EQ (lines[5].substring (23), " [param]   width-width=-100.0000");
    EXPECT_EQ (lines[6], "=== shutdown ===");
}

// What sits at a "debug.conf" path need not be a small text file. Anything but a regular file of a
// few KiB counts as not present, so the next rule decides (here: the application-data file, which
// switches the log on). Reading must neither wait for a writer nor read without end.
struct SpecialSwitchFile
{
    const char* what;
    void (*make) (const juce::File& at);
};

void makeFifo (const juce::File& at) { ASSERT_EQ (::mkfifo (at.getFullPathName().toRawUTF8(), 0600), 0); }
void linkToDevZero (const juce::File& at) { ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (at, true)); }
void linkToDevNull (const juce::File& at) { ASSERT_TRUE (juce::File ("/dev/null").createSymbolicLink (at, true)); }
void makeFolder (const juce::File& at) { ASSERT_TRUE (at.createDirectory()); }
void makeOversized (const juce::File& at)
{
    // The switch after a long comment: far more than any switch file needs.
    ASSERT_TRUE (at.replaceWithText (juce::String::repeatedString ("#", 64 * 1024) + "\nenabled=false\n"));
}

void PrintTo (const SpecialSwitchFile& c, std::ostream* out) { *out << c.what; }

class DebugLogSpecialSwitchFile : public ::testing::TestWithParam<SpecialSwitchFile>
{};

TEST_P (DebugLogSpecialSwitchFile, CountsAsNotPresent)
{
    zantor::test::TempHome home;
    const auto configs = home.appData().getChildFile ("configs");
    ASSERT_TRUE (configs.createDirectory());
    const auto conf = configs.getChildFile ("debug.conf");
    GetParam().make (conf);
    home.appData().getChildFile ("debug.conf").replaceWithText ("enabled=true");

    // Should anyone open the FIFO for reading, this writer hands them an "enabled=false" (which
    // would keep the log off) and so lets a blocked reader go on.
    bool enabled = false;
    {
        const zantor::test::FifoFeeder unblocker (conf, "enabled=false");
        enabled = DebugLog::readEnabledFromConfig();
    }
    EXPECT_TRUE (enabled) << GetParam().what << " was read as a switch file";
}

INSTANTIATE_TEST_SUITE_P (Kinds, DebugLogSpecialSwitchFile,
                          ::testing::Values (SpecialSwitchFile { "a FIFO", makeFifo },
                                             SpecialSwitchFile { "a link to /dev/zero", linkToDevZero },
                                             SpecialSwitchFile { "a link to /dev/null", linkToDevNull },
                                             SpecialSwitchFile { "a folder", makeFolder },
                                             SpecialSwitchFile { "a file of 64 KiB", makeOversized }),
                          [] (const auto& testInfo) { return "Kind" + std::to_string (testInfo.index); });

TEST (DebugLogSwitch, LinkToARegularSwitchFileIsFollowed)
{
    zantor::test::TempHome home;
    const auto configs = home.appData().getChildFile ("configs");
    ASSERT_TRUE (configs.createDirectory());
    const auto target = home.home().getChildFile ("my-debug-switch.txt");
    ASSERT_TRUE (target.replaceWithText ("enabled=TRUE\n"));
    ASSERT_TRUE (target.createSymbolicLink (configs.getChildFile ("debug.conf"), true));
    EXPECT_TRUE (DebugLog::readEnabledFromConfig());
}

TEST (DebugLogFile, LogFileAndItsFolderAreOwnerOnly)
{
    zantor::test::TempHome home;
    home.appData().createDirectory();
    home.appData().getChildFile ("debug.conf").replaceWithText ("enabled=true");

    const auto previousMask = ::umask (0); // the most permissive umask a host could run with
    juce::File file;
    {
        DebugLog log;
        file = log.getLogFile();
        log.logStartup ("a line");
    }
    ::umask (previousMask);

    struct stat info
    {};
    ASSERT_EQ (::stat (file.getParentDirectory().getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 07777, 0700u) << "the debug folder";
    ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 07777, 0600u) << "the log file";
    EXPECT_TRUE (file.loadFileAsString().contains ("[startup] a line"));
}

TEST (DebugLogFile, TimestampHasThreeDigitMilliseconds)
{
    const auto s = DebugLog::timestamp();
    EXPECT_EQ (s.length(), 23);
    EXPECT_TRUE (s.matchesWildcard (juce::String ("####-##-## ##:##:##.###").replaceCharacter ('#', '?'), false)) << s;
    EXPECT_TRUE (s.substring (20).containsOnly ("0123456789"));
}
} // namespace
