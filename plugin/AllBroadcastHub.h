// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace zantor
{
class ZantorProcessor;

// The process-wide list of live processors through which linked instances repeat each other's
// preset loads, skins, window widths and parameter moves. Shared through
// juce::SharedResourcePointer: the first processor creates it, the last one frees it.
//
// Message thread only. `lock` is recursive and always the outer lock: a delivery holds it while
// the receivers do their work, and nothing takes it while holding a processor's own lock.
class AllBroadcastHub
{
public:
    // Who a sender reaches: every other processor with linkAll, else with groupArm only the
    // others whose link group equals `groupId`. The peers' own link flags play no part.
    struct Selection
    {
        bool linkAll = false;
        bool groupArm = false;
        int groupId = 0;
    };

    // Appends p, keeping the order of registration.
    void registerProcessor (ZantorProcessor* p);

    // Removes every entry equal to p, keeping the order of the rest.
    void unregisterProcessor (ZantorProcessor* p);

    // Calls action for each selected peer of sender, in list order, while holding `lock`. With
    // neither flag set nothing is called and the lock is not taken.
    void forEachLinkedPeer (const ZantorProcessor* sender, Selection selection,
                            const std::function<void (ZantorProcessor&)>& action);

    // A copy of the list, taken under the lock.
    std::vector<ZantorProcessor*> getProcessors() const;

    juce::CriticalSection lock;
    std::vector<ZantorProcessor*> processors;
};
} // namespace zantor
