// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>

namespace zantor::modules
{
// The wet/dry mix of a module that can be switched on and off, and that carries changes which
// must not be heard as a click: a change is requested, the mix dips quickly to dry and is held
// there for holdLength samples, the change is applied at the bottom of the dip, and the mix then
// returns to the enable target at the normal rate.
struct EnableFade
{
    double mix = 1.0;      // 0 = dry, 1 = the module's output
    double step = 1.0;     // per sample, switching on or off
    double fastStep = 1.0; // per sample, into a requested dip
    int holdLength = 0, holdCounter = 0;
    bool requested = false; // a change waits for the bottom of the dip

    void reset (bool enabled) noexcept
    {
        mix = enabled ? 1.0 : 0.0;
        holdCounter = 0;
        requested = false;
    }

    void request() noexcept
    {
        holdCounter = std::max (holdCounter, holdLength);
        requested = true;
    }

    // True when advance would change nothing and return false: no dip held or requested, and the
    // mix at the enable target. The mix then stays as it is until the next request or enable change.
    bool isSettled (bool enabled) const noexcept
    {
        return holdCounter <= 0 && ! requested && mix == (enabled ? 1.0 : 0.0);
    }

    // One sample. True once when a requested change is due: the caller applies it now.
    bool advance (bool enabled) noexcept
    {
        double target, s;
        if (holdCounter > 0)
        {
            --holdCounter;
            target = 0.0;
            s = fastStep;
        }
        else
        {
            target = enabled ? 1.0 : 0.0;
            s = step;
        }

        if (mix < target)
            mix = std::min (target, mix + s);
        else if (mix > target)
            mix = std::max (target, mix - s);

        if (requested && mix <= 1.0e-6)
        {
            requested = false;
            return true;
        }
        return false;
    }
};
} // namespace zantor::modules
