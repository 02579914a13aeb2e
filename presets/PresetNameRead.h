// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

// The name a preset file shows, read from the start of the file only: listing a folder of presets
// reads a small, fixed amount of each file, however large the file or its name. Loading a preset
// still reads and parses the whole file (UserPresetIO).
namespace zantor::presets
{
// How much of a preset file is read for its name. The writer puts the "name" attribute second in
// the root element, right after the XML declaration: a name of maxShownPresetNameBytes, every
// character written as the longest character reference the writer uses, ends within 8 KiB.
inline constexpr std::size_t presetNamePrefixBytes = 16 * 1024;

// Longest name a preset shows, in bytes of UTF-8 (at least 256 characters of any script; the menu
// and the bar show far fewer). A longer name is cut to its first characters that fit, never inside
// a character.
inline constexpr int maxShownPresetNameBytes = 1024;

struct PeekedPresetName
{
    // The start of the file reads as a preset document: a "ZantorPreset" root element as the full
    // reader sees it, nothing it refuses up to the end of the root element's start tag.
    bool isPreset = false;
    // The root element's "name" attribute with its character references decoded, cut to
    // maxShownPresetNameBytes; empty when the attribute is absent or empty.
    juce::String name;
    // The name was cut: longer than maxShownPresetNameBytes, or running on past the part read.
    bool shortened = false;
};

// The name from the first bytes of a preset file (a byte-order mark included). `wholeFile` says
// whether they are the whole file; when they are not, a character or character reference cut off
// at their end is left out. For every file the full reader accepts, the name is its "name"
// attribute exactly, unless that is longer than maxShownPresetNameBytes or the bytes are not
// strict UTF-8 (no overlong forms or surrogates, which the full reader lets through but no text
// of the window takes). The full reader's refusals are followed as far as the bytes go, so a file
// damaged further on may still show a name.
PeekedPresetName peekPresetName (const char* bytes, std::size_t size, bool wholeFile);

// The name of a preset file, from at most presetNamePrefixBytes of it (one byte more is read to tell
// whether the file goes on). Anything but a regular file within the preset size cap is no preset;
// opening never waits (a FIFO, a device).
PeekedPresetName peekPresetName (const juce::File& file);

// The text cut to at most maxBytes of UTF-8 at a character boundary; the text itself when it fits.
// Costs at most maxBytes steps, however long the text.
juce::String shortenedPresetName (const juce::String& text, int maxBytes = maxShownPresetNameBytes);
} // namespace zantor::presets
