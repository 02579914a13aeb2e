// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Styles.h"

#include <vector>

namespace zantor::skingen
{
// The element table.
enum class Kind
{
    Faceplate, // the full canvas; JPEG
    Needle,    // VU needle; its row also draws the meter face on the faceplate
    Cover,     // VU glass and bezel
    Knob,      // rotary control with its scale on the faceplate
    Selector,  // rotary switch with its detent labels on the faceplate
    Overlay,   // transformer heat overlay
    Lamp,      // round LED, lit sprite; unlit lens on the faceplate
    Cap,       // illuminated push button, lit sprite; unlit cap on the faceplate
    Banner,    // the mono banner
    Hotspot    // no sprite; its face (if any) is on the faceplate
};

enum class Glow
{
    Amber,
    Green,
    Yellow,
    Red,
    Blue
};

enum class Face
{
    None,
    ArrowUp,
    ArrowDown,
    TextButton,
    SkinSwitch
};

struct Row
{
    Row (String i, RectI rect, Kind k, float px = 0.0f, float py = 0.0f)
        : id (std::move (i)), r (rect), kind (k), pivotX (px), pivotY (py)
    {
    }

    String id;
    RectI r;
    Kind kind = Kind::Hotspot;
    float pivotX = 0.0f, pivotY = 0.0f;
    String label; // cap text, knob name, button text
    Glow glow = Glow::Amber;
    String caption; // text beside an LED
    enum class Side
    {
        Below,
        Right,
        Left,
        Above
    } side = Side::Below;
    std::vector<String> scale;                     // knob scale figures, bottom to top
    std::vector<std::pair<float, String>> detents; // selector detents
    int model = 0, heat = 0;                       // overlays
    Face face = Face::None;
};

inline RectF centred (PointF c, float w, float h) { return { c.x - w / 2, c.y - h / 2, w, h }; }
inline RectI centredI (int cx, int cy, int w, int h) { return { cx - w / 2, cy - h / 2, w, h }; }

struct Section
{
    String title;
    RectI r;
};

const std::vector<Section>& sections();

constexpr int kVuFaceW = 460, kVuFaceH = 290, kVuPivotFromBottom = 22;

// Every element of both skins, in drawing order.
std::vector<Row> elementTable();

// The lit colour of a lamp or cap in a style.
Colour glowColour (const Style& s, Glow g);
} // namespace zantor::skingen
