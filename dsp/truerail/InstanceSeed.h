#pragma once

#include <cstdint>
#include <random>

namespace zantor::truerail
{
// The instance's 64-bit tolerance seed (placeholder: the seeded models are not built yet).
class InstanceSeed
{
public:
    InstanceSeed() { std::random_device rd; value = ((std::uint64_t) rd() << 32) ^ (std::uint64_t) rd(); }
    std::uint64_t get() const noexcept { return value; }
    void set (std::uint64_t v) noexcept { value = v; }

private:
    std::uint64_t value = 0;
};
} // namespace zantor::truerail
