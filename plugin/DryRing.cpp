// SPDX-License-Identifier: GPL-3.0-or-later
#include "plugin/DryRing.h"

#include <algorithm>

namespace zantor
{
// Sizes both dry channels to a zeroed power-of-two ring and resets the mask and positions, reusing
// the buffers when the length is unchanged.
bool DryRing::prepare (int preparedBlock)
{
    const std::int64_t needed = (std::int64_t) std::max (preparedBlock, 4096) + 63;
    std::int64_t ringLength = 1;
    // Example: preparedBlock 512 gives needed 4159, so the loop stops at 8192 and the mask becomes
    // 8191.
    while (ringLength <= needed)
        ringLength <<= 1;
    if (ringLength > ((std::int64_t) 1 << 30))
        return false;
    // With the length unchanged, the buffers are zeroed instead of reallocated.
    if ((std::int64_t) dryRingLeft.size() == ringLength && (std::int64_t) dryRingRight.size() == ringLength)
    {
        std::fill (dryRingLeft.begin(), dryRingLeft.end(), 0.0);
        std::fill (dryRingRight.begin(), dryRingRight.end(), 0.0);
    }
    else
    {
        dryRingLeft.assign ((size_t) ringLength, 0.0);
        dryRingRight.assign ((size_t) ringLength, 0.0);
    }
    dryRingMask = (std::int32_t) (ringLength - 1);
    dryWritePos = dryBlockStart = 0;
    return true;
}
} // namespace zantor
