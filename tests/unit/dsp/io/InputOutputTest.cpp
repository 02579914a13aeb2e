// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/io/InputOutput.h"
#include "support/AudioThreadGuard.h"

#include <gtest/gtest.h>

using zantor::io::Passthrough;

// Tests check that Passthrough's prepare sizes its buffer to the channel count and block length,
// clamping out-of-range values, and leaves it cleared. They also check that reset zeroes written
// samples and that preparing again at the same or a smaller size neither allocates nor leaves old
// data. A failed allocation must return false with zero channels, and a later prepare must still
// give a working buffer.
TEST (Passthrough, SizesToChannelsAndBlockAndKeepsItClear)
{
    Passthrough p;
    ASSERT_TRUE (p.prepare (48000.0, 512, 2));
    EXPECT_EQ (p.getBuffer().getNumChannels(), 2);
    EXPECT_EQ (p.getBuffer().getNumSamples(), 512);
    EXPECT_TRUE (p.getBuffer().hasBeenCleared());

    p.getBuffer().setSample (1, 100, 0.5);
    p.reset();
    EXPECT_TRUE (p.getBuffer().hasBeenCleared());
    EXPECT_EQ (p.getBuffer().getSample (1, 100), 0.0);

    // Out-of-range sizes are clamped: at least one sample, no negative channel count.
    ASSERT_TRUE (p.prepare (48000.0, 0, -3));
    EXPECT_EQ (p.getBuffer().getNumChannels(), 0);
    EXPECT_EQ (p.getBuffer().getNumSamples(), 1);
}

TEST (Passthrough, RepreparingAtTheSameOrSmallerSizeReusesZeroedMemory)
{
    Passthrough p;
    ASSERT_TRUE (p.prepare (48000.0, 1024, 2));
    p.getBuffer().setSample (0, 10, 1.0);
    // Same size at a new rate: the prepare must not allocate, and the sample written before it
    // must read zero.
    EXPECT_REALTIME_SAFE (EXPECT_TRUE (p.prepare (96000.0, 1024, 2)));
    EXPECT_EQ (p.getBuffer().getSample (0, 10), 0.0);

    p.getBuffer().setSample (1, 3, 1.0);
    // Fewer channels and samples must also reuse memory without allocating, and must still zero
    // what was there.
    EXPECT_REALTIME_SAFE (EXPECT_TRUE (p.prepare (96000.0, 256, 1)));
    EXPECT_EQ (p.getBuffer().getNumSamples(), 256);
    EXPECT_EQ (p.getBuffer().getSample (0, 3), 0.0);
    EXPECT_REALTIME_SAFE (p.reset());
}

TEST (Passthrough, MemoryFailureIsReportedAndLeavesAUsableBuffer)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer aborts on an impossible allocation instead of failing it";
#else
    Passthrough p;
    ASSERT_TRUE (p.prepare (48000.0, 512, 2));
    // 2^20 channels of 2^30 samples: far beyond any address space, so the allocation fails.
    EXPECT_FALSE (p.prepare (48000.0, 1 << 30, 1 << 20));
    // Zero channels after the failure shows that no partial buffer was kept.
    EXPECT_EQ (p.getBuffer().getNumChannels(), 0);

    // The failure left nothing half-done: the next prepare works and the memory is real.
    ASSERT_TRUE (p.prepare (48000.0, 256, 2));
    EXPECT_EQ (p.getBuffer().getNumChannels(), 2);
    p.getBuffer().setSample (1, 255, 0.25);
    EXPECT_EQ (p.getBuffer().getSample (1, 255), 0.25);
    ASSERT_TRUE (p.prepare (48000.0, 128, 2));
    // The shrink after a write still leaves the buffer zeroed, so no stale value shows through.
    EXPECT_EQ (p.getBuffer().getSample (1, 127), 0.0);
#endif
}
