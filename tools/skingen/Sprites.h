// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ElementTable.h"

namespace zantor::skingen
{
// The face of a lit button inside its element (local coordinates).
RectF capFace (const Row& row, RectF local);

// A transformer picture inside its bay: model 0-3 or the neutral one (-1), coloured by heat.
void drawTransformer (Graphics& g, const Style& s, RectF bay, int model, int heat, const String& label);

// The sprite an element's row draws for a style; the faceplate for the faceplate's row, nothing
// for a hotspot.
Image spriteFor (const Style& s, const Row& row, const std::vector<Row>& table);
} // namespace zantor::skingen
