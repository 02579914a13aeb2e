#pragma once

#include <string>

namespace zantor::console
{
// The shared-memory segment through which instances of one user find each other (placeholder).
class ConsoleSegment
{
public:
    static std::string defaultSegmentName();
};
} // namespace zantor::console
