#pragma once

#include <atomic>

// Lane code built for a wider vector unit than the x86-64 baseline (SSE2) lives in translation
// units of its own, compiled with -mavx2 (and -mfma only where it uses fused multiply-adds), beside
// the baseline build of the same code. One of the two builds is chosen when the library loads,
// the wider one where the processor and its operating system support it, so the plug-in loads and
// runs on any x86-64 processor.
namespace zantor::lanes
{
enum class Isa
{
    baseline, // x86-64, SSE2
    avx2,
    avx2Fma
};

// Whether this processor (and its operating system) runs code built for isa.
bool cpuRuns (Isa isa) noexcept;

// Which of two builds of some lane code runs: the baseline until the library's initialisation has
// looked at the processor (a namespace-scope `const bool chosen = choice.use (true);` in the file
// that defines the choice), then the wider build where the processor runs it. The audio thread
// reads the choice with one relaxed load and meets no first-call guard.
template <typename Build>
class BuildChoice
{
public:
    constexpr BuildChoice (const Build& baselineBuild, const Build& widerBuild, Isa widerIsa) noexcept
        : baseline (&baselineBuild), wider (&widerBuild), isa (widerIsa), active (&baselineBuild)
    {
    }

    const Build& get() const noexcept { return *active.load (std::memory_order_relaxed); }
    bool widerInUse() const noexcept { return active.load (std::memory_order_relaxed) == wider; }
    bool widerRuns() const noexcept { return cpuRuns (isa); }

    // Selects the wider build or the baseline; the wider one is refused (false, nothing changes)
    // where the processor cannot run it. Tests switch builds this way, never while audio runs on
    // another thread.
    bool use (bool widerBuild) noexcept
    {
        if (widerBuild && ! widerRuns())
            return false;
        active.store (widerBuild ? wider : baseline, std::memory_order_relaxed);
        return true;
    }

private:
    const Build* baseline;
    const Build* wider;
    Isa isa;
    std::atomic<const Build*> active;
};
} // namespace zantor::lanes
