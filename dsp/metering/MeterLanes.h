#pragma once

#include "dsp/components/PairMath.h"

namespace zantor::metering
{
// Two doubles side by side (the shared pair type), for running several meters or a meter's bands
// in one pass: each lane gets exactly the scalar operation, so a model run in lanes ends bit for
// bit where the scalar model does.
using Lanes2 = pair_math::Pair;

// Four doubles side by side, for code built for AVX2 only.
using Lanes4 = double __attribute__ ((vector_size (32)));
} // namespace zantor::metering
