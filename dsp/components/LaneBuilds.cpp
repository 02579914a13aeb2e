// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/components/LaneBuilds.h"

#include <algorithm>

namespace zantor::lanes
{
bool cpuRuns (Isa isa) noexcept
{
    // libgcc reports AVX2 and AVX-512 only when the operating system saves their registers too.
    __builtin_cpu_init();
    switch (isa)
    {
        case Isa::baseline: return true;
        case Isa::avx2: return __builtin_cpu_supports ("avx2");
        case Isa::avx2Fma: return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
        case Isa::avx512:
            return __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512dq")
                   && __builtin_cpu_supports ("avx512vl") && __builtin_cpu_supports ("fma");
    }
    return false;
}

namespace
{
// The library's choices, enlisted during its initialisation. Zero-initialised before any
// initialiser runs, so the order in which the files' choices enlist does not matter.
constexpr int kMaxChoices = 16;
ChoiceBase* choices[kMaxChoices];
std::atomic<int> choiceCount;
} // namespace

void ChoiceBase::enlist() noexcept
{
    const int n = choiceCount.load();
    for (int i = 0; i < n; ++i)
        if (choices[i] == this)
            return;
    if (n < kMaxChoices)
    {
        choices[n] = this;
        choiceCount.store (n + 1);
    }
}

void useBuildsUpTo (Isa widest) noexcept
{
    const int n = choiceCount.load();
    for (int i = 0; i < n; ++i)
        choices[i]->useUpTo (widest);
}

Isa widestBuildInUse() noexcept
{
    Isa widest = Isa::baseline;
    const int n = choiceCount.load();
    for (int i = 0; i < n; ++i)
        widest = std::max (widest, choices[i]->inUse());
    return widest;
}
} // namespace zantor::lanes
