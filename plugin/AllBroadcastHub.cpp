// SPDX-License-Identifier: GPL-3.0-or-later
#include "plugin/AllBroadcastHub.h"

#include "plugin/PluginProcessor.h"

#include <algorithm>

namespace zantor
{
void AllBroadcastHub::registerProcessor (ZantorProcessor* p)
{
    const juce::ScopedLock sl (lock);
    processors.push_back (p);
}

void AllBroadcastHub::unregisterProcessor (ZantorProcessor* p)
{
    const juce::ScopedLock sl (lock);
    processors.erase (std::remove (processors.begin(), processors.end(), p), processors.end());
}

void AllBroadcastHub::forEachLinkedPeer (const ZantorProcessor* sender, Selection selection,
                                         const std::function<void (ZantorProcessor&)>& action)
{
    if (! selection.linkAll && ! selection.groupArm)
        return;

    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED
    const juce::ScopedLock sl (lock);

    // A receiver's work may destroy processors (the sender among them) or create new ones, which
    // changes the list under this walk on this thread (the lock is recursive). So the walk goes
    // over a copy taken now, and an entry is served only while it is still registered: a
    // destroyed peer is never called, and no live peer is skipped because the list moved.
    const auto snapshot = processors;
    for (auto* peer : snapshot)
    {
        if (peer == nullptr || peer == sender)
            continue;
        if (std::find (processors.begin(), processors.end(), peer) == processors.end())
            continue;
        if (selection.linkAll || peer->getLinkGroup() == selection.groupId)
            action (*peer);
    }
}

std::vector<ZantorProcessor*> AllBroadcastHub::getProcessors() const
{
    const juce::ScopedLock sl (lock);
    return processors;
}
} // namespace zantor
