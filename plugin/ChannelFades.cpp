// SPDX-License-Identifier: GPL-3.0-or-later
#include "plugin/ChannelFades.h"

namespace zantor
{
void ChannelFades::prepare (double sampleRate, bool mainEnableOn) noexcept
{
    fadeSet.prepare (sampleRate);
    processingActive.store (mainEnableOn);
    // Clearing the requests means no request made before prepare is taken by the next block;
    // restoreResyncPending is a plain bool, written here only because no block runs.
    restoreResyncRequested.store (false);
    restoreResyncPending = false;
    stateLoadFadeRequested.store (false);
    presetChangeFadeRequested.store (false);
}
} // namespace zantor
