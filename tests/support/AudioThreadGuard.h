// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

// Counts heap allocations and mutex acquisitions made by one watched thread (the thread that
// calls processBlock). The test binary replaces operator new/delete, malloc and friends, and
// pthread_mutex_lock; only the watched thread is counted.
namespace zantor::test
{
struct AudioThreadCounts
{
    std::uint64_t allocations = 0;
    std::uint64_t locks = 0;
};

// Start counting on the calling thread; stop() returns what it did meanwhile.
class AudioThreadGuard
{
public:
    AudioThreadGuard();
    ~AudioThreadGuard();
    AudioThreadCounts stop();

    AudioThreadGuard (const AudioThreadGuard&) = delete;
    AudioThreadGuard& operator= (const AudioThreadGuard&) = delete;

private:
    bool running = true;
};

// Wraps one call, for example a processBlock, and returns what it did on this thread.
template <typename Fn>
AudioThreadCounts countOnThisThread (Fn&& fn)
{
    AudioThreadGuard guard;
    fn();
    return guard.stop();
}
} // namespace zantor::test

// gtest helper: fails when the wrapped call allocated or locked.
#define EXPECT_REALTIME_SAFE(...)                                                                                      \
 do                                                                                                                    \
 {                                                                                                                     \
  const auto zantorCounts_ = ::zantor::test::countOnThisThread ([&] { __VA_ARGS__; });                                 \
  EXPECT_EQ (zantorCounts_.allocations, 0u) << "heap allocation on the audio thread";                                  \
  EXPECT_EQ (zantorCounts_.locks, 0u) << "lock taken on the audio thread";                                             \
 } while (false)
