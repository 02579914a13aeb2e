#pragma once

namespace zantor::metering
{
// Placeholder LED meter bank.
class LevelLedBank
{
public:
    void prepare (double) {}
    void reset() {}
};
} // namespace zantor::metering
