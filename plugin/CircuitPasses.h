// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The passes of the circuit chain over an oversampled block (the input transformer, the drive
// stage, the output transformer and the output section), built once per instruction set: for the
// x86-64 baseline (CircuitPasses.cpp) and for AVX2 with FMA (CircuitPassesAvx2.cpp), the same
// source (CircuitPassesBuild.h) compiled twice. The widest build the processor runs is chosen
// when the library loads (dsp/components/LaneBuilds.h). The builds differ only in rounding (fused
// multiply-adds), within the output's tolerance.
#include "dsp/components/LaneBuilds.h"
#include "dsp/modules/DriveStage.h"
#include "dsp/modules/OutputSection.h"
#include "dsp/modules/Transformer.h"

namespace zantor::circuit_passes
{
// An oversampled block in place, both channels (for a mono block the chain gives a copy of the
// left channel as the right one, CircuitChain::process).
template <typename T>
struct Block
{
    T* left;
    T* right;
    int m;
};

// One build's passes for one precision of the host block.
template <typename T>
struct Passes
{
    // The input transformer over the block, keeping its current draws (drawA, drawB, m each);
    // gives the block's largest input magnitude.
    double (*inputTransformer) (modules::Transformer& transformer, const Block<T>& block, double* drawA,
                                double* drawB) noexcept;
    void (*drive) (modules::DriveStage& stage, const Block<T>& block) noexcept;
    // The output transformer over the block; its flux per unit of input steers the drive stage's
    // dip from the next block on.
    void (*outputTransformer) (modules::Transformer& transformer, modules::DriveStage& stage,
                               const Block<T>& block) noexcept;
    // The output section with the stages' draws; gives the width stage's input peak.
    double (*outputSection) (modules::OutputSection& section, const Block<T>& block,
                             const modules::OutputSection::StageDraws& draws) noexcept;
};

struct Build
{
    Passes<float> floats;
    Passes<double> doubles;

    template <typename T>
    const Passes<T>& of() const noexcept
    {
        if constexpr (std::is_same_v<T, float>)
            return floats;
        else
            return doubles;
    }
};

// The builds, for tests and benchmarks.
extern const Build baselineBuild, avx2FmaBuild;

const Build& activeBuild() noexcept;

template <typename T>
const Passes<T>& active() noexcept
{
    return activeBuild().of<T>();
}

lanes::Isa activeIsa() noexcept;
// Selects a build, for tests; refused (false, nothing changes) where the processor cannot run it.
// Not while audio runs on another thread.
bool useBuild (lanes::Isa isa) noexcept;
} // namespace zantor::circuit_passes
