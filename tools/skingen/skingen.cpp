// SPDX-License-Identifier: GPL-3.0-or-later
// Draws the two shipped skins, "nevy" (dark) and "amok" (light), from one element table.
//
// Usage: zantor-skingen <output folder>
// Writes <output>/skins/nevy, <output>/skins/amok (gui_layout.json and sprites),
// <output>/configs/gui_controls.json and <output>/skin-probes.json (canvas points of every knob's
// pointer and every LED, for window tests). The same table places each element and draws its
// sprite and its static part on the faceplate, so layout and art cannot drift apart. The output
// is deterministic: fixed seeds, no timestamps, one font file read from disk.
//
// Runs without a display: only JUCE's core, events and graphics modules are used.
// The parts: SkinBasics (canvas, mappings, fonts, text), Styles (the two looks), ElementTable (every
// element's place and what it draws), Sprites, Faceplate, and Writers (layout, controls, probes).

#include "ElementTable.h"
#include "Writers.h"

#include <cstdio>

namespace zantor::skingen
{
namespace
{
int run (const juce::File& out)
{
    if (! fonts.load())
    {
        std::fprintf (
            stderr,
            "zantor-skingen: DejaVu Sans not found under /usr/share/fonts/truetype/dejavu (fonts-dejavu-core)\n");
        return 1;
    }

    const auto table = elementTable();
    const std::vector<Style> styles { nevyStyle(), amokStyle() };
    for (const auto& s : styles)
        if (! writeSkin (s, table, out.getChildFile ("skins").getChildFile (s.name)))
        {
            std::fprintf (stderr, "zantor-skingen: could not write the skin %s\n", s.name.toRawUTF8());
            return 1;
        }

    const auto configs = out.getChildFile ("configs");
    configs.createDirectory();
    if (! configs.getChildFile ("gui_controls.json").replaceWithText (juce::JSON::toString (controls (styles)) + "\n")
        || ! out.getChildFile ("skin-probes.json").replaceWithText (juce::JSON::toString (probes (table)) + "\n"))
    {
        std::fprintf (stderr, "zantor-skingen: could not write the configs\n");
        return 1;
    }
    return 0;
}
} // namespace
} // namespace zantor::skingen

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: zantor-skingen <output folder>\n");
        return 2;
    }
    const auto result = zantor::skingen::run (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    zantor::skingen::fonts = {};
    juce::DeletedAtShutdown::deleteAll();
    return result;
}
