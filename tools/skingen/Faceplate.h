// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ElementTable.h"

namespace zantor::skingen
{
// The full-canvas background of a style: panel, sections, and the static part of every element
// of the table (scales, meter faces, unlit lamps and caps, button faces, labels).
Image faceplate (const Style& s, const std::vector<Row>& table);
} // namespace zantor::skingen
