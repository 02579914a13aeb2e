// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

// One optional text log per process, off unless a "debug.conf" switches it on. Lines are written
// on the message thread only; anything logged elsewhere is dropped before it is formatted.
namespace zantor::debugging
{
class DebugLog
{
public:
    DebugLog();
    ~DebugLog();

    bool isEnabled() const noexcept { return enabled; }
    juce::File getLogFile() const { return logFile; }

    void logStartup (const juce::String& text);
    void logParameter (const juce::String& id, float value);
    void writeLine (const juce::String& line);

    // The switch rule: configs-root debug.conf first, then the application-data one.
    static bool readEnabledFromConfig();

    // "YYYY-MM-DD HH:MM:SS.mmm" in local time.
    static juce::String timestamp();

private:
    // True when a line written now would reach the file.
    bool canWriteNow() const;

    bool enabled = false;
    juce::File logFile;
    juce::CriticalSection lock;

    JUCE_DECLARE_NON_COPYABLE (DebugLog)
};

DebugLog& defaultLog();
} // namespace zantor::debugging
