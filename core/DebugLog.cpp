#include "core/DebugLog.h"

#include "core/Paths.h"

#include <juce_events/juce_events.h>

#include <unistd.h>

namespace zantor::debugging
{
namespace
{
enum class Switch { on, off, undecided };

Switch readSwitchFile (const juce::File& file, bool offIsFinal)
{
    if (! file.existsAsFile())
        return Switch::undecided;
    const auto text = file.loadFileAsString().trim().toLowerCase();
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

    const auto folder = paths::getAppDataDirectory().getChildFile ("debug");
    folder.createDirectory();
    const auto pid = juce::String ((juce::int64) ::getpid());
    logFile = folder.getChildFile ("instance_" + pid + "_" + juce::String (juce::Time::currentTimeMillis()) + ".txt");
    logFile.create();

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
