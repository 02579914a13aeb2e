// SPDX-License-Identifier: GPL-3.0-or-later
// The AVX2 build of the LED banks' lane code. The build system compiles this file alone with
// -mavx2 (no -mfma: the lanes take the baseline's operations one for one, so the same bits);
// LevelLedBank.cpp runs it only on processors that support AVX2.
#include "dsp/metering/LevelLedBankLanes.h"

namespace zantor::metering
{
const LevelLedBank::LaneBuild LevelLedBank::avx2Lanes { &led_lanes::runOne, &led_lanes::runTwoTogether };
} // namespace zantor::metering
