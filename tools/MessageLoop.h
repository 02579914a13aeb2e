// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_events/juce_events.h>

#include <memory>

// The message loop for a while, for the programs that play host to the plug-in (the tests, the
// benchmarks and the headless host): they drive windows, timers and asynchronous updates on
// their own thread, as a host's run loop does. The product never runs a loop of its own and is
// built without JUCE's modal loops, so this is JUCE's own dispatch step, which its module
// declares only internally, run until the time is up.
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace zantor
{
// Dispatches messages on the message thread for about `milliseconds`; false once the loop has
// been asked to stop.
inline bool runMessageLoopFor (int milliseconds)
{
    auto* messageManager = juce::MessageManager::getInstance();
    jassert (messageManager->isThisTheMessageThread());
    const auto endTime = juce::Time::getMillisecondCounterHiRes() + milliseconds;
    while (! messageManager->hasStopMessageBeenSent())
    {
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
        if (juce::Time::getMillisecondCounterHiRes() >= endTime)
            break;
    }
    return ! messageManager->hasStopMessageBeenSent();
}

// Dispatches messages on the message thread until `condition` holds or `timeoutMilliseconds` have
// passed; returns whether the condition held. Tests wait for what they check this way, with a
// generous bound, instead of running the loop for a fixed time and then asserting.
template <typename Condition>
bool runMessageLoopUntil (Condition&& condition, int timeoutMilliseconds = 10000)
{
    auto* messageManager = juce::MessageManager::getInstance();
    jassert (messageManager->isThisTheMessageThread());
    const auto endTime = juce::Time::getMillisecondCounterHiRes() + timeoutMilliseconds;
    while (! condition())
    {
        if (messageManager->hasStopMessageBeenSent() || juce::Time::getMillisecondCounterHiRes() >= endTime)
            return condition();
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
    return true;
}

// Dispatches messages until every message posted before the call has been delivered: a marker
// posted now is delivered after them, since the queue is first in, first out. Timers that are not
// yet due are not waited for. Returns whether the marker arrived within `timeoutMilliseconds`.
inline bool runPostedMessages (int timeoutMilliseconds = 10000)
{
    auto delivered = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([delivered] { *delivered = true; });
    return runMessageLoopUntil ([&delivered] { return *delivered; }, timeoutMilliseconds);
}
} // namespace zantor
