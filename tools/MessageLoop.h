// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_events/juce_events.h>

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
    const auto endTime = juce::Time::currentTimeMillis() + milliseconds;
    while (! messageManager->hasStopMessageBeenSent())
    {
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
        if (juce::Time::currentTimeMillis() >= endTime)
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
    const auto endTime = juce::Time::currentTimeMillis() + timeoutMilliseconds;
    while (! condition())
    {
        if (messageManager->hasStopMessageBeenSent() || juce::Time::currentTimeMillis() >= endTime)
            return condition();
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
    return true;
}
} // namespace zantor
