// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cmath>

// The window's two rounding rules, named for what they do. Window sizes, the minimum scale and
// the layout round halves to even; the preset bar and the preset menu round halves away from zero.
namespace zantor::gui
{
// Nearest integer, halves to the even neighbour (2.5 -> 2, 3.5 -> 4).
inline int roundHalfEven (double x) noexcept
{
    return (int) std::nearbyint (x); // the default floating-point rounding mode is to-nearest-even
}

// Nearest integer, halves away from zero (2.5 -> 3, -2.5 -> -3).
inline int roundHalfAway (double x) noexcept { return (int) std::lround (x); }
} // namespace zantor::gui
