// SPDX-License-Identifier: GPL-3.0-or-later
// write_factory_presets: writes the factory bank's preset files from the compiled presets.
//
//   zantor-write-factory-presets FOLDER
//
// Writes one ".zantorpreset" file per compiled preset into FOLDER (created when missing),
// touching only files whose content changes, and removes other ".zantorpreset" files directly in
// FOLDER, so that the folder mirrors the compiled bank exactly. The build runs it on
// resources/presets/factory before the bundle's resources are copied.

#include "presets/FactoryPresets.h"
#include "presets/UserPresetIO.h"

#include <juce_events/juce_events.h>

#include <iostream>
#include <set>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: zantor-write-factory-presets FOLDER\n";
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juceSetUp;
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
    if (! folder.createDirectory())
    {
        std::cerr << "cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }

    const juce::TemporaryFile scratch (".zantorpreset");
    std::set<juce::String> written;
    const auto& bank = zantor::presets::compiledFallbackBank();
    for (int i = 0; i < (int) bank.size(); ++i)
    {
        const auto target = folder.getChildFile (zantor::presets::factoryPresetFileName (i));
        if (! zantor::presets::writeCompiledPresetFile (i, scratch.getFile()))
        {
            std::cerr << "cannot write preset " << i << "\n";
            return 1;
        }
        written.insert (target.getFileName());

        juce::MemoryBlock fresh, old;
        scratch.getFile().loadFileAsData (fresh);
        if (target.existsAsFile() && target.loadFileAsData (old) && old == fresh)
            continue;
        if (! target.replaceWithData (fresh.getData(), fresh.getSize()))
        {
            std::cerr << "cannot write " << target.getFullPathName() << "\n";
            return 1;
        }
        std::cout << "wrote " << target.getFullPathName() << "\n";
    }

    for (const auto& stale : folder.findChildFiles (juce::File::findFiles, false,
                                                    juce::String ("*") + zantor::presets::presetFileExtension))
    {
        if (written.count (stale.getFileName()) == 0)
        {
            std::cout << "removed " << stale.getFullPathName() << "\n";
            stale.deleteFile();
        }
    }
    return 0;
}
