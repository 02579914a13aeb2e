// The AVX2+FMA build of the four-lane transistor solve. The build system compiles this file alone
// with -mavx2 -mfma; TransistorLanes.cpp runs it only on processors that support both.
#include "dsp/components/TransistorLanes.h"

namespace zantor::components::transistor_lanes::avx2fma
{
#include "dsp/components/TransistorLanesBuild.inl"
} // namespace zantor::components::transistor_lanes::avx2fma
