// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/ScopedEnv.h"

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
    TempHome() : folder (uniqueTempFolder ("zantor-home")) {}
    ~TempHome() { folder.deleteRecursively(); }

    const juce::File& home() const noexcept { return folder; }
    juce::File appData() const { return folder.getChildFile (".config").getChildFile ("Zantor Vavozuz"); }

private:
    static juce::File created (const juce::File& f)
    {
        f.createDirectory();
        return f;
    }

    juce::File folder;
    ScopedEnv homeVariable { "HOME", created (folder).getFullPathName().toRawUTF8() };
};
} // namespace zantor::test
