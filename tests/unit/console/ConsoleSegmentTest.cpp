// SPDX-License-Identifier: GPL-3.0-or-later
#include "unit/console/ConsoleTestSupport.h"

#include "support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <limits>
#include <vector>

using namespace zantor::console;
using namespace zantor::console::test;
using namespace zantor::console::segmentlayout;

namespace
{
// Builds a SlotIdentity with uuid halves a and b and the fixed remaining fields 4242, 2 and 0, so
// tests that never inspect identity contents can claim a slot in one call; the field order matches
// what the claim test finds at slot offsets 16, 24, 32, 40 and 44.
SlotIdentity someIdentity (std::uint64_t a = 0x1111, std::uint64_t b = 0x2222) { return { a, b, 4242, 2, 0 }; }

// A ready segment under a test name, with a raw view of its bytes.
struct ReadySegment
{
    // Opens or creates the named object at the fixed start time kStart, then maps a second, raw
    // view of the same bytes, so a test can check what the segment wrote or plant bytes behind its
    // back; the body relies on name being initialised first, which the field order guarantees.
    explicit ReadySegment (const char* tag) : name (tag)
    {
        segment.openOrCreate (name.str(), kStart);
        view = std::make_unique<RawView> (name.str());
    }
    // Declared before segment and view, so members are built in this order and destroyed in
    // reverse, the raw view going first.
    TestSegmentName name;
    ConsoleSegment segment;
    std::unique_ptr<RawView> view;
};

// Copies the whole object into a vector so a test can compare bytes before and after an operation;
// a zero-sized object gives an empty vector, and if the view cannot be mapped the vector holds
// size zero bytes.
std::vector<unsigned char> snapshot (const std::string& name)
{
    const auto size = objectSize (name);
    std::vector<unsigned char> bytes (size);
    if (size > 0)
    {
        // Maps the size just measured rather than the full segment size, since the objects
        // compared here include undersized ones such as 1,000 bytes.
        RawView v (name, size);
        if (v.ok())
            std::memcpy (bytes.data(), v.bytes(), size);
    }
    return bytes;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// The bytes of the segment

TEST (ConsoleSegmentFormat, FreshSegmentHasHeaderAndFreeSlotsAtTheirOffsets)
{
    TestSegmentName name ("fresh");
    // Wall-clock seconds are sampled on both sides of the open, because the header records a wall
    // time at offset 32 that the test can only bound, not predict.
    const auto wallBefore = (std::int64_t)::time (nullptr);
    ConsoleSegment segment;
    segment.openOrCreate (name.str(), kStart);
    const auto wallAfter = (std::int64_t)::time (nullptr);

    ASSERT_EQ (segment.getState(), ConsoleSegment::stateReady);
    EXPECT_TRUE (segment.createdObject());
    // 33024 bytes is a 256-byte header plus 256 slots of 128 bytes (256 + 256 × 128), the counts
    // the header records at offsets 40 and 44.
    EXPECT_EQ (objectSize (name.str()), 33024u);

    // Reopens the object through POSIX shm directly to check that the creator made it readable and
    // writable by its owner only (mode 0600) and owned by the effective user.
    const int fd = ::shm_open (name.str().c_str(), O_RDONLY, 0);
    ASSERT_GE (fd, 0);
    struct stat st
    {};
    ASSERT_EQ (::fstat (fd, &st), 0);
    ::close (fd);
    EXPECT_EQ (st.st_mode & 0777, 0600u);
    EXPECT_EQ (st.st_uid, ::geteuid());

    RawView v (name.str());
    ASSERT_TRUE (v.ok());
    EXPECT_EQ (std::memcmp (v.bytes(), "ZTRCHAN1", 8), 0);
    EXPECT_EQ (v.u64 (8), 0u) << "the creator's own initialisation leaves the takeover word 0";
    // Offset 16 must hold this fixed layout value, and offset 24 the creation time passed to
    // openOrCreate, in the same nanosecond units as kStart.
    EXPECT_EQ (v.u64 (16), 0x771018a4f06f648dull);
    EXPECT_EQ (v.u64 (24), kStart);
    const auto wall = (std::int64_t) v.u64 (32);
    EXPECT_GE (wall, wallBefore);
    EXPECT_LE (wall, wallAfter);
    EXPECT_EQ (v.u32 (40), 256u);
    EXPECT_EQ (v.u32 (44), 128u);
    // Bytes 48 up to the end of the 256-byte header are reserved and zero on a fresh segment; an
    // opener later treats nonzero reserved bytes in a header without magic as unrecognised.
    for (std::size_t off = 48; off < 256; ++off)
        ASSERT_EQ (v.bytes()[off], 0) << "reserved header byte " << off;

    for (int i = 0; i < 256; ++i)
    {
        // Each slot starts with a state word whose low byte is the state and whose higher bits
        // count generations: 0x100 is state 0, free, in generation 1; the other 120 bytes of the
        // slot are zero.
        ASSERT_EQ (v.u64 (RawView::slot (i, 0)), 0x100u) << "slot " << i << ": free, generation 1";
        for (std::size_t off = 8; off < 128; ++off)
            ASSERT_EQ (v.bytes()[RawView::slot (i, off)], 0) << "slot " << i << " byte " << off;
    }
    EXPECT_EQ (segment.creationTimeNs(), kStart);
}

TEST (ConsoleSegmentFormat, ClaimReleaseAndReclaimWriteTheSlotWords)
{
    ReadySegment s ("claim");
    auto& seg = s.segment;
    auto& v = *s.view;
    ASSERT_EQ (seg.getState(), ConsoleSegment::stateReady);

    // Every identity field gets a distinct nondefault value so each can be found at its own offset
    // after the claim.
    const SlotIdentity id { 0x0123456789abcdefull, 0xfedcba9876543210ull, 31337, 2, 1 };
    std::uint64_t word = 0;
    const auto t = kStart + 7 * kSecond;
    // claimSlot returns the slot index and, through the optional pointer, the claim word it wrote,
    // which a later two-argument releaseSlot compares against.
    ASSERT_EQ (seg.claimSlot (id, t, &word), 0);
    // Claiming turns 0x100 into 0x201: the generation goes from 1 to 2 and the low byte becomes 1,
    // the claimed state.
    EXPECT_EQ (word, 0x201u);
    EXPECT_EQ (v.u64 (RawView::slot (0, 0)), 0x201u) << "claimed, generation 2";
    // The identity sequence at offset 8 advances by 2 per identity write, so it is even whenever
    // no writer is inside; the write done by the claim takes it from 0 to 2.
    EXPECT_EQ (v.u64 (RawView::slot (0, 8)), 2u) << "identity sequence even after one write";
    EXPECT_EQ (v.u64 (RawView::slot (0, 16)), id.uuidA);
    EXPECT_EQ (v.u64 (RawView::slot (0, 24)), id.uuidB);
    EXPECT_EQ (v.u64 (RawView::slot (0, 32)), 31337u);
    EXPECT_EQ (v.u32 (RawView::slot (0, 40)), 2u);
    EXPECT_EQ (v.u32 (RawView::slot (0, 44)), 1u);
    // Offset 48 holds 1 while the slot is claimed and returns to 0 on release.
    EXPECT_EQ (v.u32 (RawView::slot (0, 48)), 1u);
    // A claim stamps its time t into the heartbeat (56), activity time (64) and claim time (80),
    // and leaves the four activity numbers at 72, 88, 96 and 104 at zero.
    EXPECT_EQ (v.u64 (RawView::slot (0, 56)), t);
    EXPECT_EQ (v.u64 (RawView::slot (0, 64)), t);
    EXPECT_EQ (v.u64 (RawView::slot (0, 80)), t);
    for (auto off : { 72, 88, 96, 104 })
        EXPECT_EQ (v.u64 (RawView::slot (0, (std::size_t) off)), 0u);

    SlotIdentity back;
    ASSERT_TRUE (seg.readIdentity (0, back));
    EXPECT_EQ (back.uuidA, id.uuidA);
    EXPECT_EQ (back.pid, id.pid);
    EXPECT_EQ (back.nonRealtime, 1u);

    // Slot 1 stays claimed and silent so it can later serve as a slot whose owner never published
    // again.
    ASSERT_EQ (seg.claimSlot (someIdentity(), t), 1) << "the next claim takes the next free slot";

    // Release turns claimed generation 2 (0x201) into free generation 3 (0x300); across this test
    // each claim and each release bumps the generation by one.
    seg.releaseSlot (0);
    EXPECT_EQ (v.u64 (RawView::slot (0, 0)), 0x300u);
    EXPECT_EQ (v.u32 (RawView::slot (0, 48)), 0u);

    // The lowest free index is taken, so freed slot 0 comes back before slot 2; its word goes from
    // 0x300 to 0x401.
    ASSERT_EQ (seg.claimSlot (id, t, &word), 0) << "a released slot is claimed again first";
    EXPECT_EQ (word, 0x401u);
    seg.writeIdentity (0, id);
    // The sequence reads 2 after the first claim, 4 after the second claim's identity write and 6
    // after this explicit writeIdentity.
    EXPECT_EQ (v.u64 (RawView::slot (0, 8)), 6u);

    // The two-argument release acts only while the slot still holds the given claim word; 0x201
    // belongs to an earlier generation, so slot 0 keeps 0x401, while the matching word frees it as
    // 0x500.
    EXPECT_FALSE (seg.releaseSlot (0, 0x201u)) << "a stale claim word releases nothing";
    EXPECT_EQ (v.u64 (RawView::slot (0, 0)), 0x401u);
    EXPECT_TRUE (seg.releaseSlot (0, 0x401u));
    EXPECT_EQ (v.u64 (RawView::slot (0, 0)), 0x500u);

    // Slot 1 was claimed at t and never heard from again.
    EXPECT_FALSE (seg.reclaimIfReclaimable (1, t + 9'900 * kMs));
    EXPECT_EQ (v.u64 (RawView::slot (1, 0)), 0x201u);
    // Reclaim needs an age of at least 10 s: 9.9 s after the heartbeat stamped at claim time the
    // slot stayed claimed, exactly 10 s frees it as 0x300.
    EXPECT_TRUE (seg.reclaimIfReclaimable (1, t + 10 * kSecond));
    EXPECT_EQ (v.u64 (RawView::slot (1, 0)), 0x300u);
    EXPECT_EQ (v.u32 (RawView::slot (1, 48)), 0u);
    // Reclaiming also zeroes the heartbeat at 56, the activity time at 64 and the first activity
    // number at 72, besides the offset-48 field.
    EXPECT_EQ (v.u64 (RawView::slot (1, 56)), 0u);
    EXPECT_EQ (v.u64 (RawView::slot (1, 64)), 0u);
    EXPECT_EQ (v.u64 (RawView::slot (1, 72)), 0u);
    EXPECT_FALSE (seg.reclaimIfReclaimable (1, t + 20 * kSecond)) << "a free slot is not reclaimed";
}

TEST (ConsoleSegmentFormat, ReclaimFollowsHeartbeatOrClaimTime)
{
    // Each case sets a heartbeat age and a claim age relative to a fixed now; -1 stands for
    // heartbeat 0 and -5,000 for a heartbeat 5 s ahead of now.
    struct Case
    {
        const char* what;
        std::int64_t heartbeatAgeMs; // < 0: heartbeat 0
        std::int64_t claimAgeMs;
        bool reclaimed;
    };
    // The rows bound the rule: with a heartbeat, its age decides, 10 s reclaiming and 9.9 s not
    // even for a claim 60 s old; with heartbeat 0 the claim time decides at the same 10 s limit; a
    // future heartbeat never reclaims.
    const Case cases[] = {
        { "heartbeat 10 s old", 10'000, 60'000, true },         { "heartbeat 9.9 s old", 9'900, 60'000, false },
        { "no heartbeat, claimed 10 s ago", -1, 10'000, true }, { "no heartbeat, claimed 9.9 s ago", -1, 9'900, false },
        { "heartbeat in the future", -5'000, 60'000, false },
    };
    for (const auto& c : cases)
    {
        // A new segment per case, so every claim lands in slot 0 in generation 2.
        ReadySegment s ("reclaim");
        const auto now = kStart + 100 * kSecond;
        ASSERT_EQ (s.segment.claimSlot (someIdentity(), now - (std::uint64_t) c.claimAgeMs * kMs), 0);
        std::uint64_t heartbeat = 0;
        // The -5,000 case is checked before the general negative rule, so it plants a heartbeat in
        // the future instead of 0.
        if (c.heartbeatAgeMs == -5'000)
            heartbeat = now + 5 * kSecond;
        else if (c.heartbeatAgeMs >= 0)
            heartbeat = now - (std::uint64_t) c.heartbeatAgeMs * kMs;
        // Overwrites, through the raw view, the heartbeat that claimSlot stamped, so the case's
        // own heartbeat decides.
        s.view->setU64 (RawView::slot (0, 56), heartbeat);
        EXPECT_EQ (s.segment.reclaimIfReclaimable (0, now), c.reclaimed) << c.what;
        // The low byte of the state word becomes 0 once reclaimed and stays 1 when the slot is
        // kept.
        EXPECT_EQ (s.view->u64 (RawView::slot (0, 0)) & 0xff, c.reclaimed ? 0u : 1u) << c.what;
    }
    ReadySegment s ("reclaimrange");
    // Indexes outside 0..255 are refused rather than reclaimed.
    EXPECT_FALSE (s.segment.reclaimIfReclaimable (-1, kStart));
    EXPECT_FALSE (s.segment.reclaimIfReclaimable (256, kStart));
}

TEST (ConsoleSegmentFormat, PublishClampsEachNumber)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        double in[4];
        double stored[4];
    };
    // Each row gives the four numbers passed to publishActivity and the values expected at offsets
    // 72, 88, 96 and 104; by these rows the first is capped at 0.5 yet -0.2 is kept, the second is
    // capped at 1e-8, the third is capped at 1e-4 yet -1.0 is kept, the fourth stays within
    // -0.5..0.5, and NaN or either infinity stores 0.
    const Case cases[] = {
        { { 0.9, 1.0, 1.0, -3.0 }, { 0.5, 1e-8, 1e-4, -0.5 } },
        { { nan, inf, nan, nan }, { 0.0, 0.0, 0.0, 0.0 } },
        { { -0.2, 5e-9, 5e-5, 3.0 }, { -0.2, 5e-9, 5e-5, 0.5 } },
        { { 0.25, -inf, -1.0, 0.125 }, { 0.25, 0.0, -1.0, 0.125 } },
    };
    ReadySegment s ("publish");
    ASSERT_EQ (s.segment.claimSlot (someIdentity(), kStart), 0);
    std::uint64_t t = kStart;
    for (const auto& c : cases)
    {
        // Each publish gets a later time so the activity timestamp at offset 64 can be checked per
        // row.
        t += kSecond;
        s.segment.publishActivity (0, c.in[0], c.in[1], c.in[2], c.in[3], t);
        EXPECT_EQ (s.view->dbl (RawView::slot (0, 72)), c.stored[0]);
        EXPECT_EQ (s.view->dbl (RawView::slot (0, 88)), c.stored[1]);
        EXPECT_EQ (s.view->dbl (RawView::slot (0, 96)), c.stored[2]);
        EXPECT_EQ (s.view->dbl (RawView::slot (0, 104)), c.stored[3]);
        EXPECT_EQ (s.view->u64 (RawView::slot (0, 64)), t);
    }
    // publishMembership writes the heartbeat at offset 56, separately from the activity time.
    s.segment.publishMembership (0, t + 1);
    EXPECT_EQ (s.view->u64 (RawView::slot (0, 56)), t + 1);

    // Out-of-range indexes write nothing anywhere.
    const auto before = snapshot (s.name.str());
    s.segment.publishActivity (-1, 0.1, 0, 0, 0, t);
    s.segment.publishActivity (256, 0.1, 0, 0, 0, t);
    s.segment.publishMembership (1000, t);
    EXPECT_EQ (snapshot (s.name.str()), before);
}

TEST (ConsoleSegmentFormat, IdentityReadGivesUpWhileAWriterIsInside)
{
    ReadySegment s ("seqlock");
    ASSERT_EQ (s.segment.claimSlot (someIdentity (7, 8), kStart), 0);
    s.view->setU64 (RawView::slot (0, 8), 3); // odd: a writer is inside
    SlotIdentity out;
    // With an odd sequence the read gives up and returns false; once the word is even again the
    // same read succeeds.
    EXPECT_FALSE (s.segment.readIdentity (0, out));
    s.view->setU64 (RawView::slot (0, 8), 4);
    ASSERT_TRUE (s.segment.readIdentity (0, out));
    EXPECT_EQ (out.uuidA, 7u);
    // writeIdentity moves the sequence from 4 to 6, leaving it even when done.
    s.segment.writeIdentity (0, someIdentity (9, 10));
    EXPECT_EQ (s.view->u64 (RawView::slot (0, 8)), 6u);
    EXPECT_FALSE (s.segment.readIdentity (-1, out));
    EXPECT_FALSE (s.segment.readIdentity (256, out));
}

// ---------------------------------------------------------------------------------------------
// Scanning

TEST (ConsoleSegmentScan, MembersContributorsAndActivityByAge)
{
    // With ZANTOR_CONSOLE_INCLUDE_SELF unset, scan leaves the own slot, given as its first
    // argument, out of contributors and sums.
    zantor::test::ScopedEnv noSelf ("ZANTOR_CONSOLE_INCLUDE_SELF", nullptr);
    ReadySegment s ("scan");
    auto& seg = s.segment;
    const auto now = kStart + 100 * kSecond;

    // Slot 0: self. Slot 1: joined 4 s ago. Slot 2: joined 5 s ago. Slot 3: joined long ago,
    // activity 2 s old. Slot 4: long ago, heartbeat 2 s old. Slot 5: long ago, activity 1.999999999 s.
    ASSERT_EQ (seg.claimSlot (someIdentity(), now - 60 * kSecond), 0);
    ASSERT_EQ (seg.claimSlot (someIdentity(), now - 4 * kSecond), 1);
    ASSERT_EQ (seg.claimSlot (someIdentity(), now - 5 * kSecond), 2);
    ASSERT_EQ (seg.claimSlot (someIdentity(), now - 60 * kSecond), 3);
    ASSERT_EQ (seg.claimSlot (someIdentity(), now - 60 * kSecond), 4);
    ASSERT_EQ (seg.claimSlot (someIdentity(), now - 60 * kSecond), 5);
    // Every slot first gets a heartbeat and activity at now, with load 0.1 × (i + 1) and ground
    // -0.01 × (i + 1) so each slot's share of a sum is recognisable; the next three lines then age
    // slot 3's activity, slot 4's heartbeat and slot 5's activity.
    for (int i = 0; i < 6; ++i)
    {
        seg.publishMembership (i, now);
        seg.publishActivity (i, 0.1 * (i + 1), 1e-9, 1e-5, -0.01 * (i + 1), now);
    }
    seg.publishActivity (3, 0.4, 1e-9, 1e-5, 0, now - 2 * kSecond);
    seg.publishMembership (4, now - 2 * kSecond);
    // Slot 5's numbers replace its earlier ones and sit one nanosecond inside the 2 s freshness
    // window.
    seg.publishActivity (5, 0.05, 2e-9, 2e-5, 0.2, now - 1'999'999'999ull);

    // By these results, members are claimed slots with a heartbeat younger than 2 s, the own slot
    // included; contributors are members other than the own slot claimed at least 5 s ago; only
    // contributors with activity younger than 2 s add to the sums, so slot 3 counts as a
    // contributor yet adds nothing.
    auto r = seg.scan (0, now, false);
    EXPECT_EQ (r.memberCount, 5u) << "slot 4's heartbeat is too old";
    EXPECT_EQ (r.contributorCount, 3u) << "slots 2, 3 and 5";
    // 0.3 is slot 2's load (0.1 × 3) and 0.05 is slot 5's replacement load; slot 0's 0.1 is left
    // out as the own slot.
    EXPECT_DOUBLE_EQ (r.loadSum, 0.3 + 0.05) << "slot 3's activity is too old";
    EXPECT_DOUBLE_EQ (r.bleedSumB, 1e-9 + 2e-9);
    EXPECT_DOUBLE_EQ (r.bleedSumC, 1e-5 + 2e-5);
    EXPECT_DOUBLE_EQ (r.groundSum, -0.03 + 0.2);

    // With grace set, slot 4's stale heartbeat still counts, so it becomes member and contributor
    // and adds its fresh load 0.5 (0.1 × 5).
    r = seg.scan (0, now, true);
    EXPECT_EQ (r.memberCount, 6u) << "grace counts heartbeats of any age";
    EXPECT_EQ (r.contributorCount, 4u);
    EXPECT_DOUBLE_EQ (r.loadSum, 0.3 + 0.05 + 0.5);

    // One second later slot 1's claim is 5 s old, while heartbeats published at now are still only
    // 1 s old.
    r = seg.scan (0, now + kSecond, false);
    EXPECT_EQ (r.contributorCount, 4u) << "slot 1 contributes once it joined 5 s ago";

    {
        // The variable set to an empty string still includes the own slot: contributors become
        // slots 0, 2, 3 and 5, and slot 0 adds its 0.1.
        zantor::test::ScopedEnv self ("ZANTOR_CONSOLE_INCLUDE_SELF", "");
        r = seg.scan (0, now, false);
        EXPECT_EQ (r.contributorCount, 4u) << "the variable's presence includes the own slot";
        EXPECT_DOUBLE_EQ (r.loadSum, 0.1 + 0.3 + 0.05);
    }

    // Releasing slot 2 takes the member count from 5 down to 4.
    seg.releaseSlot (2);
    r = seg.scan (0, now, false);
    EXPECT_EQ (r.memberCount, 4u);
}

TEST (ConsoleSegmentScan, SumsAreCappedAndHostileValuesBounded)
{
    zantor::test::ScopedEnv noSelf ("ZANTOR_CONSOLE_INCLUDE_SELF", nullptr);
    ReadySegment s ("caps");
    const auto now = kStart + 100 * kSecond;
    // Fills all 256 slots with numbers above every cap; publishing stores 0.5, 1e-8, 1e-4 and 0.5,
    // so each sum is 256 times a cap.
    for (int i = 0; i < 256; ++i)
    {
        ASSERT_EQ (s.segment.claimSlot (someIdentity(), kStart), i);
        s.segment.publishMembership (i, now);
        s.segment.publishActivity (i, 0.9, 1.0, 1.0, 1.0, now);
    }
    // A self index of -1 leaves no slot out.
    auto r = s.segment.scan (-1, now, false);
    EXPECT_EQ (r.memberCount, 256u);
    EXPECT_EQ (r.contributorCount, 256u);
    // 128 = 256 × 0.5, 2.56e-6 = 256 × 1e-8 and 0.0256 = 256 × 1e-4.
    EXPECT_DOUBLE_EQ (r.loadSum, 128.0);
    EXPECT_NEAR (r.bleedSumB, 2.56e-6, 1e-18);
    EXPECT_NEAR (r.bleedSumC, 0.0256, 1e-14);
    EXPECT_DOUBLE_EQ (r.groundSum, 128.0);
    EXPECT_EQ (s.segment.claimSlot (someIdentity(), now), -1) << "no slot is free";

    // A peer may write anything into its slot.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // These values bypass publishActivity's clamping; indexing by (i + off) % 5 spreads NaN, huge
    // magnitudes, -infinity and a negative value over every field across the slots.
    const double values[] = { nan, -1e300, 1e300, -std::numeric_limits<double>::infinity(), -0.3 };
    for (int i = 0; i < 256; ++i)
        for (std::size_t off : { 72u, 88u, 96u, 104u })
            s.view->setDbl (RawView::slot (i, off), values[(i + off) % 5]);
    r = s.segment.scan (-1, now, false);
    for (double v : { r.loadSum, r.bleedSumB, r.bleedSumC, r.groundSum })
        EXPECT_TRUE (std::isfinite (v));
    // The expected bounds are the caps times 256, and the load and bleed sums stay at or above
    // zero even though negative values were planted.
    EXPECT_GE (r.loadSum, 0.0);
    EXPECT_LE (r.loadSum, 128.0);
    EXPECT_GE (r.bleedSumB, 0.0);
    EXPECT_LE (r.bleedSumB, 2.56e-6);
    EXPECT_GE (r.bleedSumC, 0.0);
    EXPECT_LE (r.bleedSumC, 0.0256);
    EXPECT_GE (r.groundSum, -128.0);
    EXPECT_LE (r.groundSum, 128.0);

    // Garbage state words and clocks: only low byte 1 counts as claimed.
    for (int i = 0; i < 256; ++i)
        s.view->setU64 (RawView::slot (i, 0), 0xdeadbeefcafe00ffull + (std::uint64_t) i * 0x100);
    // Adding multiples of 0x100 above keeps the low byte 0xff in every slot, so none looks claimed
    // whatever its upper bits; slot 7 alone gets low byte 1 and counts as claimed despite garbage
    // upper bits.
    s.view->setU64 (RawView::slot (7, 0), 0xdeadbeefcafe0001ull);
    r = s.segment.scan (-1, now, false);
    EXPECT_EQ (r.memberCount, 1u) << "only the word ending in 01 counts";
}

// ---------------------------------------------------------------------------------------------
// Opening, waiting, taking over, and objects that are not ours

TEST (ConsoleSegmentOpening, UnacceptableNamesOpenNothing)
{
    // Rejected here: empty, no leading slash, a second slash, the slash alone, a slash plus 31
    // characters, "/.." and an embedded newline; the check after the loop shows a slash plus 30
    // characters is still acceptable.
    const std::string names[] = { "", "noslash", "/a/b", "/", "/" + std::string (31, 'x'), "/..", "/bad\nname" };
    for (const auto& n : names)
    {
        ConsoleSegment seg;
        seg.openOrCreate (n, kStart);
        // A rejected name fails at once with nothing mapped, and tick keeps reporting stateFailed
        // however much time passes.
        EXPECT_EQ (seg.getState(), ConsoleSegment::stateFailed) << "'" << n << "'";
        EXPECT_EQ (seg.getErrorCode(), ConsoleSegment::errorOpenFailed) << "'" << n << "'";
        EXPECT_EQ (seg.mappingAddress(), nullptr);
        EXPECT_EQ (seg.tick (kStart + 10 * kSecond), ConsoleSegment::stateFailed);
    }
    EXPECT_TRUE (ConsoleSegment::isAcceptableName ("/" + std::string (30, 'x')));
}

TEST (ConsoleSegmentOpening, DefaultNameFollowsTheEnvironment)
{
    {
        zantor::test::ScopedEnv unset ("ZANTOR_CONSOLE_SEGMENT_NAME", nullptr);
        // Without the variable the name is "/zntrch1-u" followed by the real user id.
        EXPECT_EQ (ConsoleSegment::defaultSegmentName(), "/zntrch1-u" + std::to_string (::getuid()));
    }
    {
        // An empty value is used as given rather than replaced by the default, and the empty name
        // then fails to open.
        zantor::test::ScopedEnv empty ("ZANTOR_CONSOLE_SEGMENT_NAME", "");
        EXPECT_EQ (ConsoleSegment::defaultSegmentName(), "");
        ConsoleSegment seg;
        seg.openOrCreate (ConsoleSegment::defaultSegmentName(), kStart);
        EXPECT_EQ (seg.getState(), ConsoleSegment::stateFailed);
        EXPECT_EQ (seg.getErrorCode(), 1);
    }
    {
        zantor::test::ScopedEnv other ("ZANTOR_CONSOLE_SEGMENT_NAME", "/elsewhere");
        EXPECT_EQ (ConsoleSegment::defaultSegmentName(), "/elsewhere");
    }
}

TEST (ConsoleSegmentOpening, SecondOpenerSeesTheMagicAndDoesNotInitialiseAgain)
{
    ReadySegment first ("second");
    // Slot 0 is claimed first so the test can see that the second opener does not wipe it.
    ASSERT_EQ (first.segment.claimSlot (someIdentity(), kStart), 0);

    ConsoleSegment second;
    // Opening an object that already exists stops at stateOpened without mapping; the next tick
    // finds the magic in place and goes straight to stateReady.
    second.openOrCreate (first.name.str(), kStart + kSecond);
    EXPECT_FALSE (second.createdObject());
    EXPECT_EQ (second.getState(), ConsoleSegment::stateOpened);
    EXPECT_EQ (second.mappingAddress(), nullptr);
    EXPECT_EQ (second.tick (kStart + kSecond), ConsoleSegment::stateReady);
    EXPECT_EQ (first.view->u64 (RawView::slot (0, 0)), 0x201u);
    EXPECT_EQ (first.view->u64 (RawView::slot (1, 0)), 0x100u);
    // Both handles share the same bytes, so the second one's claim takes slot 1.
    EXPECT_EQ (second.claimSlot (someIdentity(), kStart + kSecond), 1);

    second.close();
    EXPECT_EQ (second.getState(), ConsoleSegment::stateClosed);
    EXPECT_EQ (second.getDescriptor(), -1);
    EXPECT_TRUE (first.name.exists()) << "closing never unlinks the object";
}

TEST (ConsoleSegmentOpening, CreatorThatDiedBeforeResizingIsTakenOver)
{
    TestSegmentName name ("died");
    // A zero-length object is what a creator leaves if it dies before resizing.
    ASSERT_TRUE (makeRawObject (name.str(), 0));

    ConsoleSegment seg;
    seg.openOrCreate (name.str(), kStart);
    ASSERT_EQ (seg.getState(), ConsoleSegment::stateOpened);
    // For 2 s from opening the opener only waits; at exactly 2 s it resizes to 33024 bytes yet
    // stays opened, and the following tick maps it.
    EXPECT_EQ (seg.tick (kStart + 1'999 * kMs), ConsoleSegment::stateOpened);
    EXPECT_EQ (objectSize (name.str()), 0u) << "a creator gets 2 s to resize";
    EXPECT_EQ (seg.tick (kStart + 2 * kSecond), ConsoleSegment::stateOpened);
    EXPECT_EQ (objectSize (name.str()), 33024u);

    const auto mappedAt = kStart + 2'100 * kMs;
    EXPECT_EQ (seg.tick (mappedAt), ConsoleSegment::stateMapped);
    // A second 2 s wait runs from the mapping tick, giving a creator time to write the header
    // before the opener takes over.
    EXPECT_EQ (seg.tick (mappedAt + 1'999 * kMs), ConsoleSegment::stateMapped) << "a creator gets 2 s to initialise";

    RawView v (name.str());
    ASSERT_TRUE (v.ok());
    EXPECT_EQ (v.u64 (0), 0u);
    EXPECT_EQ (seg.tick (mappedAt + 2 * kSecond), ConsoleSegment::stateReady);
    EXPECT_EQ (std::memcmp (v.bytes(), "ZTRCHAN1", 8), 0);
    // After the takeover the header has the magic, takeover word 2, a creation time equal to the
    // takeover tick rather than kStart, and free generation-1 slots; createdObject stays false
    // because this handle did not create the object.
    EXPECT_EQ (v.u64 (8), 2u) << "one takeover";
    EXPECT_EQ (v.u64 (24), mappedAt + 2 * kSecond);
    EXPECT_EQ (v.u64 (RawView::slot (0, 0)), 0x100u);
    EXPECT_FALSE (seg.createdObject());
}

TEST (ConsoleSegmentOpening, HalfBuiltSegmentWhoseCreatorIsStillInsideIsLeftAlone)
{
    TestSegmentName name ("inside");
    // A full-size object with takeover word 1 and the layout tag but no magic, as a creator part
    // way through initialisation leaves it.
    ASSERT_TRUE (makeRawObject (name.str(), 33024));
    {
        RawView v (name.str());
        v.setU64 (8, 1);           // a creator holds the takeover word
        v.setU64 (16, kLayoutTag); // and has got as far as the tag
    }
    const auto before = snapshot (name.str());

    ConsoleSegment seg;
    seg.openOrCreate (name.str(), kStart);
    EXPECT_EQ (seg.tick (kStart), ConsoleSegment::stateMapped);
    // Finding takeover word 1 at the 2 s deadline, the opener restarts its wait from that tick
    // instead of taking over, and keeps doing so while the word stays set.
    EXPECT_EQ (seg.tick (kStart + 2 * kSecond), ConsoleSegment::stateMapped);
    EXPECT_EQ (seg.getOpenTimeNs(), kStart + 2 * kSecond) << "the wait starts again";
    EXPECT_EQ (seg.tick (kStart + 30 * kSecond), ConsoleSegment::stateMapped);
    EXPECT_EQ (snapshot (name.str()), before) << "nothing is written under a working creator";

    // The creator finishes; the waiting opener becomes ready without writing.
    {
        RawView v (name.str());
        // Geometry first, then the takeover word cleared, and the magic written last, so the magic
        // appears only once the rest of the header is in place.
        v.setU32 (40, 256);
        v.setU32 (44, 128);
        v.setU64 (8, 0);
        std::uint64_t magic;
        std::memcpy (&magic, "ZTRCHAN1", 8);
        v.setU64 (0, magic);
    }
    // The waiter sees the magic on its next tick and becomes ready.
    EXPECT_EQ (seg.tick (kStart + 30'100 * kMs), ConsoleSegment::stateReady);
}

TEST (ConsoleSegmentOpening, ObjectsThatAreNotAHealthySegmentAreNeverWritten)
{
    std::uint64_t magic;
    std::memcpy (&magic, "ZTRCHAN1", 8);
    std::uint64_t otherMagic;
    std::memcpy (&otherMagic, "ZTRCHAN2", 8);

    // Each case plants an object before opening: its size, permission bits, optional header bytes,
    // the expected error, and whether the opener gets as far as mapping it.
    struct Case
    {
        const char* what;
        std::size_t size;
        mode_t mode;
        std::function<void (RawView&)> write;
        int error;
        bool mapped;
    };
    // Every header field a ready opener checks, with the magic written last; the permission cases
    // use it so that only the mode is wrong.
    const auto healthyHeader = [magic] (RawView& v)
    {
        v.setU64 (16, kLayoutTag);
        v.setU32 (40, 256);
        v.setU32 (44, 128);
        v.setU64 (0, magic);
    };
    // Wrong size and group or other permissions are caught before mapping, even for an empty
    // object that would otherwise be resized; header problems are caught after mapping: with the
    // magic, a wrong tag or geometry has its own error, while without the expected magic, nonzero
    // reserved bytes, a foreign tag or another magic is unrecognised.
    const std::vector<Case> cases = {
        { "1,000 bytes", 1000, 0600, nullptr, ConsoleSegment::errorBadSize, false },
        { "open to others", 33024, 0644, healthyHeader, ConsoleSegment::errorForeignObject, false },
        { "open to the group", 33024, 0660, healthyHeader, ConsoleSegment::errorForeignObject, false },
        { "empty and open to others", 0, 0606, nullptr, ConsoleSegment::errorForeignObject, false },
        { "other layout tag", 33024, 0600,
          [magic] (RawView& v)
          {
              v.setU64 (16, 42);
              v.setU32 (40, 256);
              v.setU32 (44, 128);
              v.setU64 (0, magic);
          },
          ConsoleSegment::errorLayoutTag, true },
        { "slot size 64", 33024, 0600,
          [magic] (RawView& v)
          {
              v.setU64 (16, kLayoutTag);
              v.setU32 (40, 256);
              v.setU32 (44, 64);
              v.setU64 (0, magic);
          },
          ConsoleSegment::errorSlotGeometry, true },
        { "slot count 128", 33024, 0600,
          [magic] (RawView& v)
          {
              v.setU64 (16, kLayoutTag);
              v.setU32 (40, 128);
              v.setU32 (44, 128);
              v.setU64 (0, magic);
          },
          ConsoleSegment::errorSlotGeometry, true },
        { "no magic, reserved header not zero", 33024, 0600, [] (RawView& v) { v.setU64 (200, 1); },
          ConsoleSegment::errorUnrecognised, true },
        { "no magic, foreign tag", 33024, 0600, [] (RawView& v) { v.setU64 (16, 0x1234); },
          ConsoleSegment::errorUnrecognised, true },
        { "other magic", 33024, 0600, [otherMagic] (RawView& v) { v.setU64 (0, otherMagic); },
          ConsoleSegment::errorUnrecognised, true },
    };

    for (const auto& c : cases)
    {
        TestSegmentName name ("hostile");
        ASSERT_TRUE (makeRawObject (name.str(), c.size, c.mode)) << c.what;
        if (c.write)
        {
            RawView v (name.str(), c.size);
            ASSERT_TRUE (v.ok());
            c.write (v);
        }
        const auto before = snapshot (name.str());

        ConsoleSegment seg;
        seg.openOrCreate (name.str(), kStart);
        // Ticks every 100 ms for up to 6 s, past both 2 s waits, stopping early once the segment
        // has failed.
        for (std::uint64_t t = kStart; t <= kStart + 6 * kSecond && seg.getState() != ConsoleSegment::stateFailed;
             t += 100 * kMs)
            seg.tick (t);

        EXPECT_EQ (seg.getState(), ConsoleSegment::stateFailed) << c.what;
        EXPECT_EQ (seg.getErrorCode(), c.error) << c.what;
        if (! c.mapped)
        {
            EXPECT_EQ (seg.mappingAddress(), nullptr) << c.what;
        }
        // After failure every slot operation is inert: claim returns -1, release and reclaim
        // change nothing, and even a graced scan counts no members.
        EXPECT_EQ (seg.claimSlot (someIdentity(), kStart), -1) << c.what;
        seg.releaseSlot (0);
        seg.reclaimIfReclaimable (0, kStart + 100 * kSecond);
        EXPECT_EQ (seg.scan (-1, kStart, true).memberCount, 0u);
        EXPECT_EQ (objectSize (name.str()), c.size) << c.what << ": never resized";
        EXPECT_EQ (snapshot (name.str()), before) << c.what << ": never written";
    }
}

TEST (ConsoleSegmentOpening, ObjectOfAnotherUserIsNeverMapped)
{
    // Changing an object's owner needs root, so unprivileged runs skip this test.
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving an object to another user needs root";
    TestSegmentName name ("owner");
    ASSERT_TRUE (makeRawObject (name.str(), 0));
    {
        const int fd = ::shm_open (name.str().c_str(), O_RDWR, 0);
        ASSERT_GE (fd, 0);
        // The object is left empty and given another uid and gid, showing the ownership check
        // comes before the resize an empty object would otherwise get.
        ASSERT_EQ (::fchown (fd, 65534, 65534), 0);
        ::close (fd);
    }
    ConsoleSegment seg;
    seg.openOrCreate (name.str(), kStart);
    // Ticks past both 2 s deadlines, so any resize or takeover would already have happened.
    for (std::uint64_t t = kStart; t <= kStart + 5 * kSecond; t += 500 * kMs)
        seg.tick (t);
    EXPECT_EQ (seg.getState(), ConsoleSegment::stateFailed);
    EXPECT_EQ (seg.getErrorCode(), ConsoleSegment::errorForeignObject);
    EXPECT_EQ (seg.mappingAddress(), nullptr);
    EXPECT_EQ (objectSize (name.str()), 0u) << "not resized";
}

TEST (ConsoleSegmentOpening, ShrunkOrRewrittenObjectIsNoticedBeforeItIsTouched)
{
    {
        ReadySegment s ("shrunk");
        // verifyStillIntact rechecks the live object; a ready, untouched segment passes.
        ASSERT_TRUE (s.segment.verifyStillIntact());
        // The raw view is dropped before the object shrinks below the length it mapped.
        s.view.reset();
        ASSERT_TRUE (resizeObject (s.name.str(), 4096));
        // Shrinking to 4096 bytes is reported as errorBadSize, after which claim and scan behave
        // as on a failed segment.
        EXPECT_FALSE (s.segment.verifyStillIntact());
        EXPECT_EQ (s.segment.getErrorCode(), ConsoleSegment::errorBadSize);
        EXPECT_EQ (s.segment.claimSlot (someIdentity(), kStart), -1);
        EXPECT_EQ (s.segment.scan (-1, kStart, true).memberCount, 0u);
        s.segment.close();
    }
    {
        ReadySegment s ("wiped");
        // Zeroing the magic through the raw view is reported as errorUnrecognised on the next
        // check.
        s.view->setU64 (0, 0);
        EXPECT_FALSE (s.segment.verifyStillIntact());
        EXPECT_EQ (s.segment.getErrorCode(), ConsoleSegment::errorUnrecognised);
    }
}

TEST (ConsoleSegmentOpening, ClosedSegmentIgnoresEveryOperation)
{
    // Never opened, so every operation must act as on a closed segment: writes are ignored, reads
    // fail, scan is empty and tick reports stateClosed.
    ConsoleSegment seg;
    SlotIdentity out;
    EXPECT_EQ (seg.claimSlot (someIdentity(), kStart), -1);
    seg.publishActivity (0, 0.1, 0, 0, 0, kStart);
    seg.publishMembership (0, kStart);
    seg.writeIdentity (0, someIdentity());
    seg.releaseSlot (0);
    EXPECT_FALSE (seg.readIdentity (0, out));
    EXPECT_FALSE (seg.reclaimIfReclaimable (0, kStart));
    EXPECT_EQ (seg.scan (0, kStart, true).memberCount, 0u);
    EXPECT_EQ (seg.tick (kStart), ConsoleSegment::stateClosed);
    EXPECT_FALSE (seg.verifyStillIntact());
}
