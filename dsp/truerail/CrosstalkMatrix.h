#pragma once

namespace zantor::truerail
{
// Placeholder: passes audio through unchanged until the model is built.
class CrosstalkMatrix
{
public:
    void prepare (double) {}
    void reset() {}
};
} // namespace zantor::truerail
