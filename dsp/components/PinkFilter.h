#pragma once

#include <array>

namespace zantor::components
{
// Paul Kellet's refined pink-noise filter: one white sample w in, one pink sample out.
// b holds the filter states b0 .. b6.
inline double pinkStep (std::array<double, 7>& b, double w) noexcept
{
    b[0] = 0.99886 * b[0] + 0.0555179 * w;
    b[1] = 0.99332 * b[1] + 0.0750759 * w;
    b[2] = 0.969 * b[2] + 0.153852 * w;
    b[3] = 0.8665 * b[3] + 0.3104856 * w;
    b[4] = 0.55 * b[4] + 0.5329522 * w;
    b[5] = -0.7616 * b[5] - 0.016898 * w;
    const double pink = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + 0.5362 * w;
    b[6] = 0.115926 * w;
    return pink;
}
} // namespace zantor::components
