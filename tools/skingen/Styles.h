// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SkinBasics.h"

namespace zantor::skingen
{
// The two looks. Everything that differs between the skins is here.
struct Style
{
    String name;
    bool dark = true;
    Colour panelTop, panelBottom, section, sectionEdge, engrave, text, textDim, heading, header;
    Colour vuFace, vuInk, vuRed, bezel, bezelLight;
    Colour knobBody, knobRim, knobPointer;
    bool fluted = false; // knob edge: knurled (false) or fluted (true)
    Colour capUnlit, capUnlitText, capLitText, lampBezel, bay, button, buttonText;
    Colour amber, green, yellow, red, blue;
};

Style nevyStyle();
Style amokStyle();
} // namespace zantor::skingen
