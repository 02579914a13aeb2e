// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ElementTable.h"

namespace zantor::skingen
{
// Writes one skin folder: gui_layout.json and every sprite the table draws for the style.
bool writeSkin (const Style& s, const std::vector<Row>& table, const juce::File& folder);

// Where window tests can find a knob's pointer and an LED's lens on the canvas.
juce::var probes (const std::vector<Row>& table);

// The controls file: knob angles and each skin's VU needle mapping.
juce::var controls (const std::vector<Style>& styles);
} // namespace zantor::skingen
