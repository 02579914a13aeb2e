// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The circuit passes of CircuitPasses.h, included once per instruction set by CircuitPasses.cpp
// and CircuitPassesAvx2.cpp. Each pass is a template in a namespace named after the instruction
// set (ZANTOR_LANE_BUILD) and has every call inside it inlined, the models' inline functions
// included (gnu::flatten), so that a build emits no copy of a shared inline function that the
// linker could pick for another build; tests/layering/CheckWiderBuilds.cmake checks the objects.
#include "plugin/CircuitPasses.h"

#include "dsp/components/Lanes.h"
#include "dsp/modules/DriveStageBlock.h"
#include "dsp/modules/OutputSectionChunk.h"
#include "dsp/modules/TransformerBlock.h"

#include <algorithm>
#include <cmath>

namespace zantor::circuit_passes
{
inline namespace ZANTOR_LANE_BUILD
{
template <typename T>
[[gnu::flatten]] double inputTransformerPass (modules::Transformer& transformer, const Block<T>& block, double* drawA,
                                              double* drawB) noexcept
{
    double peak = 0.0;
    for (int i = 0; i < block.m; ++i)
        peak = std::max (peak, std::max (std::abs ((double) block.left[i]), std::abs ((double) block.right[i])));
    transformer.processBlockDeferred (block.left, block.right, block.m, drawA, drawB);
    return peak;
}

template <typename T>
[[gnu::flatten]] void drivePass (modules::DriveStage& stage, const Block<T>& block) noexcept
{
    T* channels[2] = { block.left, block.right };
    stage.runBlock (channels, 2, block.m);
}

template <typename T>
[[gnu::flatten]] void outputTransformerPass (modules::Transformer& transformer, modules::DriveStage& stage,
                                             const Block<T>& block) noexcept
{
    double sumIn = 0.0;
    for (int i = 0; i < block.m; ++i)
        sumIn += std::abs ((double) block.left[i]) + std::abs ((double) block.right[i]);
    const double sumFlux = transformer.processBlockUnsupplied (block.left, block.right, block.m);
    stage.outputTxActivity = sumIn > 1.0e-4 ? sumFlux / sumIn : 0.0;
}

template <typename T>
[[gnu::flatten]] double outputSectionPass (modules::OutputSection& section, const Block<T>& block,
                                           const modules::OutputSection::StageDraws& draws) noexcept
{
    return section.processBlock (block.left, block.right, block.m, draws);
}

template <typename T>
constexpr Passes<T> passes() noexcept
{
    return { &inputTransformerPass<T>, &drivePass<T>, &outputTransformerPass<T>, &outputSectionPass<T> };
}

constexpr Build build() noexcept { return { passes<float>(), passes<double>() }; }
} // namespace ZANTOR_LANE_BUILD
} // namespace zantor::circuit_passes
