#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace zantor
{
class ZantorProcessor;

// The process-wide list of live processors, shared through juce::SharedResourcePointer.
class AllBroadcastHub
{
public:
    juce::CriticalSection lock;
    std::vector<ZantorProcessor*> processors;
};
} // namespace zantor
