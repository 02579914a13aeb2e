#pragma once

namespace zantor::metering
{
// Placeholder VU meter.
class VuMeter
{
public:
    void prepare (double) {}
    void reset() {}
};
} // namespace zantor::metering
