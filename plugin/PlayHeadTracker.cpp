// SPDX-License-Identifier: GPL-3.0-or-later
#include "plugin/PlayHeadTracker.h"

#include <cstdlib>

namespace zantor
{
bool PlayHeadTracker::read (juce::AudioPlayHead* playHead, int n)
{
    // Cleared first so that each early return leaves no position and a host that does not play.
    blockPosition = -1;
    hostPlaying = false;
    if (playHead == nullptr)
        return false;
    const auto position = playHead->getPosition();
    if (! position)
        return false;
    hostPlaying = position->getIsPlaying();
    const auto samples = position->getTimeInSamples();
    if (! samples)
        return false;
    const std::int64_t hostPosition = *samples;
    bool jumped = false;
    // Only the first piece of a host block tests for a jump and records the block's position.
    // Later pieces only update lastBlockLength and run at the host position plus their offset.
    if (! hostBlockTracked)
    {
        const auto awayFrom = [&] (std::int64_t expected)
        { return std::abs (hostPosition - expected) > (std::int64_t) lastBlockLength; };
        // For example, a previous host block at 1000 of 512 samples, run as one piece, leads to
        // 1512 by both tests. A new position of 2100 is 588 away, more than 512, so it is a jump;
        // 1600 is not.
        jumped = lastPlayPosition >= 0 && awayFrom (lastPlayPosition + lastHostBlockLength)
                 && awayFrom (lastPlayPosition + lastBlockLength);
        lastPlayPosition = hostPosition;
        lastHostBlockLength = hostBlockLength;
        hostBlockTracked = true;
    }
    lastBlockLength = n;
    blockPosition = hostPosition + pieceOffset;
    return jumped;
}
} // namespace zantor
