#pragma once

#include <juce_core/juce_core.h>

// Reading small files that anyone could have put in place of the expected one (preset files,
// the debug switch): nothing but a regular file is read, opening never waits (a FIFO, a device),
// and reading stops at a cap, whatever the file claims its size to be.
namespace zantor::files
{
// Reads the file whole into `out`. Refuses (false, `out` empty) anything that is not a regular
// file after following links, or that holds more than maxBytes.
bool readRegularFileCapped (const juce::File& file, juce::MemoryBlock& out, juce::int64 maxBytes);
} // namespace zantor::files
