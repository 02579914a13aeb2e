// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>

// Code built for a wider vector unit than the x86-64 baseline (SSE2) lives in translation units of
// its own, compiled with -mavx2 (and -mfma only where it uses fused multiply-adds) or for
// AVX-512, beside the baseline build of the same code. One of the builds is chosen when the
// library loads, the widest one that the processor and its operating system support, so the
// plug-in loads and runs on any x86-64 processor.
//
// Code of a wider build must never be reached from the baseline's: each wider translation unit
// names what it defines after its instruction set (Lanes.h's ZANTOR_LANE_BUILD), and inlines the
// shared headers' inline functions instead of emitting copies that the linker could pick for
// another build. tests/layering/CheckWiderBuilds.cmake checks the objects for it.
namespace zantor::lanes
{
// The instruction sets that builds are made for, narrowest first.
enum class Isa
{
    baseline, // x86-64, SSE2
    avx2,
    avx2Fma,
    avx512 // AVX-512 F, DQ and VL, with FMA
};

// Whether this processor (and its operating system) runs code built for isa.
bool cpuRuns (Isa isa) noexcept;

// Every build choice of the library, for tests: each choice takes its widest build whose
// instruction set is at most `widest` and runs here (Isa::avx512 restores the choice made at
// load). Never while audio runs on another thread.
void useBuildsUpTo (Isa widest) noexcept;

// The instruction set of the widest build in use, over every choice.
Isa widestBuildInUse() noexcept;

// A choice made once, seen by useBuildsUpTo.
class ChoiceBase
{
public:
    virtual void useUpTo (Isa widest) noexcept = 0;
    virtual Isa inUse() const noexcept = 0;

protected:
    ~ChoiceBase() = default;
    // Adds this choice to the library's list (a fixed array: no allocation); the choices are
    // namespace-scope objects that live as long as the library.
    void enlist() noexcept;
};

// Which of two or three builds of some code runs: the baseline until the library's initialisation
// has looked at the processor (a namespace-scope `const bool chosen = choice.useWidest();` in
// the file that defines the choice), then the widest build the processor runs. The audio thread
// reads the choice with one relaxed load and meets no first-call guard.
template <typename Build>
class BuildChoice final : public ChoiceBase
{
public:
    struct Option
    {
        const Build* build = nullptr;
        Isa isa = Isa::baseline;
    };

    constexpr BuildChoice (const Build& baselineBuild, Option wider, Option widest = {}) noexcept
        : options { Option { &baselineBuild, Isa::baseline }, wider, widest }, active (&baselineBuild)
    {
    }

    const Build& get() const noexcept { return *active.load (std::memory_order_relaxed); }

    // Whether a build for exactly this instruction set exists and runs here.
    bool runs (Isa isa) const noexcept { return find (isa) != nullptr; }

    // Selects the build for exactly this instruction set; refused (false, nothing changes) where
    // there is none or the processor cannot run it. For tests and benchmarks.
    bool use (Isa isa) noexcept
    {
        const Build* b = find (isa);
        if (b == nullptr)
            return false;
        active.store (b, std::memory_order_relaxed);
        return true;
    }

    // The choice made at load: the widest build that runs here. Enlists the choice for
    // useBuildsUpTo.
    bool useWidest() noexcept
    {
        enlist();
        useUpTo (Isa::avx512);
        return true;
    }

    void useUpTo (Isa widest) noexcept override
    {
        const Build* chosen = options[0].build;
        for (const auto& o : options)
            if (o.build != nullptr && o.isa <= widest && cpuRuns (o.isa))
                chosen = o.build;
        active.store (chosen, std::memory_order_relaxed);
    }

    Isa inUse() const noexcept override
    {
        const Build* b = active.load (std::memory_order_relaxed);
        for (const auto& o : options)
            if (o.build == b)
                return o.isa;
        return Isa::baseline;
    }

private:
    const Build* find (Isa isa) const noexcept
    {
        for (const auto& o : options)
            if (o.build != nullptr && o.isa == isa && cpuRuns (isa))
                return o.build;
        return nullptr;
    }

    Option options[3]; // narrowest first
    std::atomic<const Build*> active;
};
} // namespace zantor::lanes
