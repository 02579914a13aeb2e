// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <optional>

// Reading files that anyone could have put in place of the expected one (skins, the controls and
// guide files, preset files, the debug switch): nothing but a regular file is read, opening never
// waits (a FIFO, a device), reading stops at a cap whatever the file claims its size to be, and
// the bytes are read once and decoded from memory.
namespace zantor::files
{
// The cap of each kind of file, far above what ships (the shipped size in brackets). A file over
// its cap is treated like one that cannot be read.
namespace caps
{
inline constexpr juce::int64 skinLayout = 1024 * 1024;       // "gui_layout.json" (16 KB; 2048 elements fit in ~350 KB)
inline constexpr juce::int64 spriteImage = 32 * 1024 * 1024; // one sprite file (largest: the faceplate JPEG, 400 KB)
inline constexpr juce::int64 controlsFile = 256 * 1024;      // "gui_controls.json" (under 1 KB)
inline constexpr juce::int64 guideText = 1024 * 1024;        // "guide_text.txt" (20 KB)
inline constexpr juce::int64 presetFile = 1024 * 1024;       // a ".zantorpreset" file (1 KB)
inline constexpr juce::int64 debugSwitch = 4096;             // "debug.conf" (a line or two)
} // namespace caps

// Deepest nesting of arrays and objects that the JSON files may have (the shipped ones: 4). The
// JSON parser recurses once per level, so deeper text is refused before it is parsed.
inline constexpr int maxJsonNesting = 64;

// What tells one file from another: the device and inode that hold it, so that every path to it
// (hard links, symbolic links) gives one identity, with its size and the times of its last write
// and last status change, so that a file rewritten in place is not taken for what it held before.
struct FileIdentity
{
    std::uint64_t device = 0, inode = 0;
    std::int64_t size = 0, modifiedNs = 0, changedNs = 0;

    bool operator== (const FileIdentity& other) const noexcept;
    bool operator!= (const FileIdentity& other) const noexcept { return ! operator== (other); }
};

struct FileIdentityHash
{
    std::size_t operator() (const FileIdentity& identity) const noexcept;
};

// The identity of the regular file the path leads to after following links; empty for anything
// else (nothing there, a directory, a FIFO, a device, a link loop). Nothing is opened.
std::optional<FileIdentity> identifyRegularFile (const juce::File& file);

// Reads the file whole into `out`. Refuses (false, `out` empty) anything that is not a regular
// file after following links (a directory, a FIFO, a device, a link loop), or that holds more
// than maxBytes. With `identity`, a successful read also gives the identity of the file it read.
bool readRegularFileCapped (const juce::File& file, juce::MemoryBlock& out, juce::int64 maxBytes,
                            FileIdentity* identity = nullptr);

// Reads the start of the file, at most `count` bytes of it, into `out`: what lies further on is
// never read. Refuses (false, `out` empty) anything that is not a regular file after following
// links, or that holds more than maxBytes when it is opened.
bool readRegularFilePrefix (const juce::File& file, juce::MemoryBlock& out, std::size_t count, juce::int64 maxBytes);

// The bytes as text, decoded as juce::File::loadFileAsString decodes a file (UTF-8, or UTF-16
// with a byte-order mark).
juce::String textFromBytes (const juce::MemoryBlock& bytes);

// Follows the JSON parser over the text without recursing and returns the deepest nesting of
// arrays and objects it would enter, stopping early with stopAbove + 1 once that depth is
// passed. Returns malformedJson for text on which the parser would read past the end of the
// text (a "-" with nothing after it), which is refused like text that nests too deep.
inline constexpr int malformedJson = -1;
int scanJsonNesting (const juce::String& text, int stopAbove = maxJsonNesting);

// Reads and parses a JSON file through the rules above: a regular file within maxBytes, nested
// at most maxJsonNesting deep. A void var when the file cannot be read, nests too deep or does not
// parse.
juce::var readJsonFile (const juce::File& file, juce::int64 maxBytes);
} // namespace zantor::files
