// SPDX-License-Identifier: GPL-3.0-or-later
#include "Styles.h"

namespace zantor::skingen
{
// Builds the dark skin by setting every field of a default Style; each call returns a new value,
// so a caller may change its copy without affecting the other style.
Style nevyStyle()
{
    // A field not set below keeps the struct's default (dark true, fluted false, a
    // default-constructed Colour), so a new Style field needs a line here and in amokStyle.
    Style s;
    // The name becomes the skin folder, the prefix of every element name and sprite file, and a
    // key of the controls file's vu_per_skin object, so the two styles need different names.
    s.name = "nevy";
    s.dark = true;
    s.panelTop = Colour (0xff2c3036);
    s.panelBottom = Colour (0xff1d2024);
    s.section = Colour (0xff262a2f);
    s.sectionEdge = Colour (0xff3d434b);
    s.engrave = Colour (0xff111315);
    s.text = Colour (0xffece6d6);
    s.textDim = Colour (0xffa7a397);
    s.heading = Colour (0xffe2b45a);
    s.header = Colour (0xff16181b);
    s.vuFace = Colour (0xfff1e3bd);
    s.vuInk = Colour (0xff1b1b1b);
    s.vuRed = Colour (0xffc0281e);
    s.bezel = Colour (0xff0d0e10);
    s.bezelLight = Colour (0xff4a5058);
    s.knobBody = Colour (0xff202226);
    s.knobRim = Colour (0xff5b6069);
    s.knobPointer = Colour (0xfff4f1e8);
    s.fluted = false;
    s.capUnlit = Colour (0xff33373d);
    s.capUnlitText = Colour (0xffb9b4a6);
    s.capLitText = Colour (0xff1a1410);
    s.lampBezel = Colour (0xff0b0c0d);
    s.bay = Colour (0xff15171a);
    s.button = Colour (0xff393e45);
    s.buttonText = Colour (0xffe6e0d0);
    s.amber = Colour (0xffffb030);
    s.green = Colour (0xff3dff6a);
    s.yellow = Colour (0xffffe23a);
    s.red = Colour (0xffff3326);
    s.blue = Colour (0xff45c8ff);
    return s;
}

// The light skin sets the same fields in the same order as nevyStyle, with dark false and fluted
// knob edges.
Style amokStyle()
{
    Style s;
    s.name = "amok";
    s.dark = false;
    s.panelTop = Colour (0xffeee9dc);
    s.panelBottom = Colour (0xffd9d2c1);
    s.section = Colour (0xffe6e0d1);
    s.sectionEdge = Colour (0xffb3ab98);
    s.engrave = Colour (0xfffaf7ef);
    s.text = Colour (0xff1f1d1a);
    s.textDim = Colour (0xff5a554b);
    s.heading = Colour (0xff8c2318);
    s.header = Colour (0xffc9c1ae);
    s.vuFace = Colour (0xfffdf6e0);
    s.vuInk = Colour (0xff161616);
    s.vuRed = Colour (0xffc21d12);
    s.bezel = Colour (0xff9ea2a8);
    s.bezelLight = Colour (0xffeef0f2);
    s.knobBody = Colour (0xffc9ccd0);
    s.knobRim = Colour (0xff8b9096);
    s.knobPointer = Colour (0xff8a0f08);
    s.fluted = true;
    s.capUnlit = Colour (0xff4d4841);
    s.capUnlitText = Colour (0xffddd6c6);
    s.capLitText = Colour (0xff1a1208);
    s.lampBezel = Colour (0xff6d6a63);
    s.bay = Colour (0xffcfc7b4);
    s.button = Colour (0xfff4f0e6);
    s.buttonText = Colour (0xff26231e);
    s.amber = Colour (0xffff9d1c);
    s.green = Colour (0xff2ee85a);
    s.yellow = Colour (0xffffd21e);
    s.red = Colour (0xffff2a1a);
    s.blue = Colour (0xff2ab4ff);
    return s;
}
} // namespace zantor::skingen
