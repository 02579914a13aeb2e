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

    // Walked by index and re-checked on every step: the lock is recursive, so a receiver's work on
    // this thread could add or remove an entry without invalidating the walk.
    for (size_t i = 0; i < processors.size(); ++i)
    {
        auto* peer = processors[i];
        if (peer == nullptr || peer == sender)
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
