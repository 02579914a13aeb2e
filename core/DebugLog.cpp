// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/DebugLog.h"

#include "core/Paths.h"
#include "core/SafeFileRead.h"

#include <juce_events/juce_events.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zantor::debugging
{
namespace
{
enum class Switch
{
    on,
    off,
    undecided
};

// Anything but a small regular file (a FIFO, a device, a folder, a huge file) counts as not
// present: it is neither waited for nor read without end.
Switch readSwitchFile (const juce::File& file, bool offIsFinal)
{
    juce::MemoryBlock bytes;
    if (! files::readRegularFileCapped (file, bytes, files::caps::debugSwitch))
        return Switch::undecided;
    const auto text = bytes.toString().trim().toLowerCase();
    if (text.contains ("enabled=true"))
        return Switch::on;
    if (offIsFinal && text.contains ("enabled=false"))
        return Switch::off;
    return Switch::undecided;
}
} // namespace

bool DebugLog::readEnabledFromConfig()
{
    const auto configs = paths::resolveConfigsRoot();
    if (configs != juce::File())
    {
        const auto s = readSwitchFile (configs.getChildFile ("debug.conf"), true);
        if (s != Switch::undecided)
            return s == Switch::on;
    }
    return readSwitchFile (paths::getAppDataDirectory().getChildFile ("debug.conf"), false) == Switch::on;
}

juce::String DebugLog::timestamp()
{
    const auto ms = juce::Time::currentTimeMillis();
    const juce::Time t (ms);
    return t.formatted ("%Y-%m-%d %H:%M:%S.") + juce::String (t.getMilliseconds()).paddedLeft ('0', 3);
}

DebugLog::DebugLog()
{
    enabled = readEnabledFromConfig();
    if (! enabled)
        return;

    // The log can hold what a user did in the window: the folder and the file are the owner's
    // alone, whatever the host's umask. A folder that already exists keeps its mode.
    const auto folder = paths::getAppDataDirectory().getChildFile ("debug");
    folder.getParentDirectory().createDirectory();
    ::mkdir (folder.getFullPathName().toRawUTF8(), 0700);
    const auto pid = juce::String ((juce::int64)::getpid());
    logFile = folder.getChildFile ("instance_" + pid + "_" + juce::String (juce::Time::currentTimeMillis()) + ".txt");
    const int fd = ::open (logFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
    {
        ::fchmod (fd, 0600);
        ::close (fd);
    }

    writeLine ("=== Zantor Vavozuz debug log ===");
    writeLine ("bootTime=" + timestamp());
    writeLine ("pid=" + pid);
}

DebugLog::~DebugLog()
{
    if (enabled)
        writeLine ("=== shutdown ===");
}

bool DebugLog::canWriteNow() const
{
    // The message thread, or (on Linux, where host calls arrive on the host's thread) a thread that
    // holds the message manager lock and so acts as the message thread.
    return enabled && juce::MessageManager::existsAndIsLockedByCurrentThread();
}

void DebugLog::logStartup (const juce::String& text)
{
    if (canWriteNow())
        writeLine (timestamp() + " [startup] " + text);
}

void DebugLog::logParameter (const juce::String& id, float value)
{
    if (canWriteNow())
        writeLine (timestamp() + " [param]   " + id + "=" + juce::String (value, 4));
}

void DebugLog::writeLine (const juce::String& line)
{
    if (! canWriteNow())
        return;
    const juce::ScopedLock sl (lock);
    logFile.appendText (line + "\n", false, false, "\r\n");
}

DebugLog& defaultLog()
{
    static DebugLog log;
    return log;
}
} // namespace zantor::debugging
