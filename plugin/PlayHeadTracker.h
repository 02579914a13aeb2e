// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

// Where the host's timeline stands for the block that runs, and whether it jumped since the
// previous host block (the audio path then starts its discontinuity fade).
//
// A host block longer than the prepared size runs as consecutive pieces: every piece reads the
// host block's own position and runs at that position advanced by the samples before it. A jump is
// looked for once per host block, on its first piece that runs, against the previous host block:
// it is a jump when the position is more than the previous piece's length away both from where the
// previous block's pieces led (a playing host) and from where its last piece would have led had it
// stayed at the block's position (a stopped host, which sends the same position with every block).
// For blocks of at most the prepared size the two are one and the same test.
//
// Audio thread, and prepareToPlay and releaseResources while no block runs.
namespace zantor
{
class PlayHeadTracker
{
public:
    // A new preparation: no previous position, no present block.
    void prepare() noexcept
    {
        lastPlayPosition = -1;
        lastBlockLength = lastHostBlockLength = 0;
        blockPosition = -1;
        hostPlaying = false;
        pieceOffset = 0;
    }

    // The previous block's position forgotten (after the warm-up, on release): the next block
    // cannot count as a jump.
    void forgetPosition() noexcept
    {
        lastPlayPosition = -1;
        lastBlockLength = 0;
    }

    // A host block of `length` samples begins; its position is not taken yet.
    void startHostBlock (int length) noexcept
    {
        hostBlockLength = length;
        hostBlockTracked = false;
    }

    // The next piece starts `offset` samples into the host block.
    void setPieceOffset (int offset) noexcept { pieceOffset = offset; }

    // Reads the play head for a piece of n samples; true when the host's position jumped.
    bool read (juce::AudioPlayHead* playHead, int n);

    // The present piece's host position in samples (-1 none), and whether the host plays.
    std::int64_t position() const noexcept { return blockPosition; }
    bool isPlaying() const noexcept { return hostPlaying; }

private:
    std::int64_t lastPlayPosition = -1; // host position of the previous host block
    std::int32_t lastBlockLength = 0;   // length of the last block (piece) that read it
    std::int32_t lastHostBlockLength = 0;
    std::int64_t blockPosition = -1; // host position of the present block (-1 none)
    bool hostPlaying = false;
    std::int32_t pieceOffset = 0;     // samples of the host block before the present piece
    std::int32_t hostBlockLength = 0; // samples of the present host block
    bool hostBlockTracked = false;    // the present host block's position has been taken
};
} // namespace zantor
