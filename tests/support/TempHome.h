// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

#include <unistd.h>

namespace zantor::test
{
// A fresh folder name under the temporary folder. The process ID is in the name: ctest runs tests
// in parallel processes, and two of them could otherwise pick the same free name and delete each
// other's folder.
inline juce::File uniqueTempFolder (const juce::String& stem)
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory)
        .getNonexistentChildFile (stem + "-" + juce::String ((int) ::getpid()), "", false);
}

// Points HOME at a fresh temporary folder for the lifetime of the object, so the plug-in's
// application-data folder (~/.config/Zantor Vavozuz) is the test's own.
class TempHome
{
public:
    TempHome() : folder (uniqueTempFolder ("zantor-home"))
    {
        folder.createDirectory();
        if (const char* old = std::getenv ("HOME"))
            previous = old;
        ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    }

    ~TempHome()
    {
        if (previous.isNotEmpty())
            ::setenv ("HOME", previous.toRawUTF8(), 1);
        else
            ::unsetenv ("HOME");
        folder.deleteRecursively();
    }

    const juce::File& home() const noexcept { return folder; }
    juce::File appData() const { return folder.getChildFile (".config").getChildFile ("Zantor Vavozuz"); }

private:
    juce::File folder;
    juce::String previous;
};

// Sets or clears one environment variable for the lifetime of the object.
class ScopedEnv
{
public:
    ScopedEnv (const char* n, const char* value) : name (n)
    {
        if (const char* old = std::getenv (n))
        {
            had = true;
            previous = old;
        }
        if (value != nullptr)
            ::setenv (n, value, 1);
        else
            ::unsetenv (n);
    }
    ~ScopedEnv()
    {
        if (had)
            ::setenv (name, previous.toRawUTF8(), 1);
        else
            ::unsetenv (name);
    }

private:
    const char* name;
    bool had = false;
    juce::String previous;
};
} // namespace zantor::test
