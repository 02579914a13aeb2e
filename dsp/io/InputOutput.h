#pragma once

namespace zantor::io
{
// Placeholder for the input stage's scratch buffer.
class Passthrough
{
public:
    void prepare (double, int) {}
    void reset() {}
};
} // namespace zantor::io
