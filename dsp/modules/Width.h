#pragma once

namespace zantor::modules
{
// Placeholder: passes audio through unchanged until the model is built.
class Width
{
public:
    void prepare (double, int) {}
    void reset() {}
};
} // namespace zantor::modules
