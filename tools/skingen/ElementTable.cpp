// SPDX-License-Identifier: GPL-3.0-or-later
#include "ElementTable.h"

namespace zantor::skingen
{
// Returns the five sections from left to right, built once on the first call and kept for the life
// of the program, so the reference stays valid. Read as x, y, width and height, every section
// starts at y 276 and is 1072 high; INPUT runs from x 28 to 596, and each following one starts 14
// pixels after the previous one ends, so OUTPUT ends at 2748.
const std::vector<Section>& sections()
{
    static const std::vector<Section> list {
        { "INPUT", { 28, 276, 568, 1072 } },
        { "CIRCUIT", { 610, 276, 480, 1072 } },
        { "INPUT TRANSFORMER", { 1104, 276, 600, 1072 } },
        { "WIDTH", { 1718, 276, 420, 1072 } },
        { "OUTPUT", { 2152, 276, 596, 1072 } },
    };
    return list;
}

// One table written out row by row, section by section from left to right; it stays one function
// so that the rows read in canvas order.
std::vector<Row> elementTable()
{
    std::vector<Row> t;
    // Appends a row and returns a reference to it so the caller can fill in the optional fields.
    // The next push_back may move the rows, so every caller here finishes with the reference
    // before calling add again.
    const auto add = [&t] (Row row) -> Row&
    {
        t.push_back (std::move (row));
        return t.back();
    };

    // The faceplate is the first row and covers the whole canvas.
    add ({ "faceplate", { 0, 0, kCanvasWidth, kCanvasHeight }, Kind::Faceplate });

    // Meters and level LEDs, input (left) and output (right).
    const auto meterBlock = [&] (const String& side, int faceX, int sectionCx)
    {
        // The pivot's vertical position is kVuPivotFromBottom above the face's lower edge,
        // expressed as a fraction of the face height. For example, a face 400 high with the pivot
        // 60 from the bottom gives 340 / 400 = 0.85.
        const RectI face (faceX, 352, kVuFaceW, kVuFaceH);
        add ({ side + "-vuneedle-meter", face, Kind::Needle, 0.5f,
               (float) (kVuFaceH - kVuPivotFromBottom) / (float) kVuFaceH });
        // expanded (16) grows the rectangle by 16 on every side, so the cover is 32 pixels wider
        // and taller than the face and centred on it.
        add ({ side + "-meter-cover", face.expanded (16), Kind::Cover });

        const char* marks[] = { "24", "18", "12", "6", "3", "0" };
        const Glow colours[] = { Glow::Green, Glow::Green, Glow::Green, Glow::Yellow, Glow::Yellow, Glow::Red };
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 6; ++i)
            {
                // Six LEDs 72 pixels apart, centred around the section's centre. For the input
                // meter (sectionCx 312), i = 0 gives x 170 and i = 5 gives x 530. The left
                // channel's row is at y 728 and the right channel's at y 782.
                const int cx = sectionCx - 142 + 72 * i, cy = channel == 0 ? 728 : 782;
                auto& row = add ({ side + (channel == 0 ? "-L-" : "-R-") + marks[i] + "-led", centredI (cx, cy, 40, 40),
                                   Kind::Lamp });
                row.glow = colours[i];
                if (channel == 0)
                {
                    // Only the left row carries captions, placed above the LEDs and shared with
                    // the right row: "-24", "-18", "-12", "-6", "-3", and a plain "0" for the last
                    // mark.
                    row.caption = i == 5 ? String ("0") : "-" + String (marks[i]);
                    row.side = Row::Side::Above;
                }
            }
    };
    // The face x and the section centre are given separately; both meters use the same LED layout
    // relative to sectionCx.
    meterBlock ("input", 82, 312);
    meterBlock ("output", 2220, 2450);

    // Knobs: square elements, pivot in the middle, pointer drawn at 12 o'clock.
    const auto knob = [&] (const String& id, int cx, int cy, int size, const String& name, std::vector<String> scale)
    {
        // Knob rows get their label and scale strings after add returns, because the Row
        // initialiser only takes the id, rectangle, kind and pivot.
        auto& row = add ({ id, centredI (cx, cy, size, size), Kind::Knob, 0.5f, 0.5f });
        row.label = name;
        row.scale = std::move (scale);
    };
    knob ("input-gain-knob", 260, 1020, 210, "GAIN dB", { "-12", "-6", "0", "+6", "+12" });
    knob ("output-gain-knob", 2348, 1020, 210, "GAIN dB", { "-12", "-6", "0", "+6", "+12" });
    knob ("inputtransformer-drive-knob", 1275, 1105, 190, "DRIVE %", { "0", "50", "100", "150", "200" });
    knob ("width-width-knob", 1928, 870, 190, "WIDTH %", { "-100", "-50", "0", "+50", "+100" });

    // Selectors: sprite size = element size, pivot in the middle, pointer up.
    {
        auto& circuit = add ({ "input-circuit-selector", { 755, 410, 190, 190 }, Kind::Selector, 0.5f, 0.5f });
        // Each detent pairs a value with the label shown at that position; the circuit selector
        // uses -50, 0 and 50.
        circuit.detents = { { -50.0f, "SLL" }, { 0.0f, "NEVY" }, { 50.0f, "AMOK" } };
        auto& tx = add ({ "tx-selector-switch", { 1319, 730, 170, 170 }, Kind::Selector, 0.5f, 0.5f });
        tx.detents = {
            { 0.0f, "M1166" }, { 57.0f, "C9049" }, { -57.0f, "K1166" }, { 107.0f, "L1544" }, { -107.0f, "A2503" }
        };
    }

    // Transformer heat overlays: one bay, a picture per model, three heats each.
    {
        // Four models × three heats give twelve overlay rows, all on the same rectangle. model and
        // heat store the loop indices (0-3 and 0-2) in the order of these arrays.
        const char* models[] = { "m1166", "c9049", "k1166", "l1544" };
        const char* heats[] = { "cold", "warm", "hot" };
        for (int m = 0; m < 4; ++m)
            for (int h = 0; h < 3; ++h)
            {
                auto& row = add ({ String ("inputtransformer-") + models[m] + "-" + heats[h] + "-visual",
                                   { 1264, 344, 280, 250 },
                                   Kind::Overlay });
                row.model = m;
                row.heat = h;
            }
    }

    // Illuminated buttons (LEDs; the circuit and TrueRail ones are also their own hotspots).
    const auto cap = [&] (const String& id, RectI r, const String& label, Glow glow, const String& caption = {})
    {
        auto& row = add ({ id, r, Kind::Cap });
        row.label = label;
        row.glow = glow;
        row.caption = caption;
    };
    {
        const char* ids[] = { "sll", "nevy", "amok", "apy" };
        const char* names[] = { "SLL", "NEVY", "AMOK", "APY" };
        // The buttons are 104 wide on a 112 pitch, leaving 8-pixel gaps; the last one starts at x
        // 966.
        for (int i = 0; i < 4; ++i)
            cap (String ("circuit-") + ids[i] + "-button", { 630 + 112 * i, 700, 104, 58 }, names[i], Glow::Amber);
        const char* tiers[] = { "a", "b", "c" };
        for (int i = 0; i < 3; ++i)
            cap (String ("truerail-") + tiers[i] + "-button", { 660 + 130 * i, 910, 118, 58 },
                 String (tiers[i]).toUpperCase(), Glow::Amber);
    }
    // The fifth argument becomes the caption, shown in addition to the label on the cap.
    cap ("main-enable-led", { 2540, 1050, 130, 60 }, "ON", Glow::Red, "POWER");
    cap ("meter-selector-button", { 430, 1060, 124, 58 }, "OUT", Glow::Blue, "METER TAP");
    cap ("tx-enable-led", { 1500, 1010, 140, 60 }, "IN", Glow::Amber, "TRANSFORMER");
    cap ("width-enable-led", { 1790, 1110, 140, 60 }, "IN", Glow::Amber, "WIDTH");

    // Oversampling figures with their LEDs, and the arrows that step them.
    {
        const char* factors[] = { "2x", "4x", "8x", "16x" };
        for (int i = 0; i < 4; ++i)
        {
            // The four LED centres are at x 760, 834, 908 and 982. The down arrow (x 640) and the
            // up arrow (x 1016) sit on either side of them.
            auto& row = add ({ String ("oversampling-") + factors[i] + "-visual", centredI (760 + 74 * i, 1150, 40, 40),
                               Kind::Lamp });
            row.glow = Glow::Green;
            row.caption = factors[i];
        }
        auto& down = add ({ "oversampling-down-arrow", { 640, 1122, 60, 56 }, Kind::Hotspot });
        down.face = Face::ArrowDown;
        auto& up = add ({ "oversampling-up-arrow", { 1016, 1122, 60, 56 }, Kind::Hotspot });
        up.face = Face::ArrowUp;
    }

    // Link: all, group arm, group letters A-H with their arrows (header strip).
    {
        auto& all = add ({ "all-button", { 1010, 198, 120, 56 }, Kind::Cap });
        all.label = "ALL";
        all.glow = Glow::Blue;
        auto& group = add ({ "group-button", { 1142, 198, 150, 56 }, Kind::Cap });
        group.label = "GROUP";
        group.glow = Glow::Blue;
        auto& down = add ({ "group-down-arrow", { 1312, 200, 52, 52 }, Kind::Hotspot });
        down.face = Face::ArrowDown;
        for (int i = 0; i < 8; ++i)
        {
            // i from 0 to 7 gives the letters A to H. The lamps sit 58 pixels apart from x 1380,
            // so H ends at 1820, just before the up arrow at 1852.
            const String letter = String::charToString ((juce::juce_wchar) ('A' + i));
            auto& row = add ({ "group-" + letter + "-visual", { 1380 + 58 * i, 209, 34, 34 }, Kind::Lamp });
            row.glow = Glow::Blue;
            row.caption = letter;
            row.side = Row::Side::Right;
        }
        auto& up = add ({ "group-up-arrow", { 1852, 200, 52, 52 }, Kind::Hotspot });
        up.face = Face::ArrowUp;
    }

    // Clip LEDs.
    const auto clip = [&] (const String& id, int cx, int cy)
    {
        auto& row = add ({ id, centredI (cx, cy, 44, 44), Kind::Lamp });
        row.glow = Glow::Red;
        row.caption = "CLIP";
    };
    clip ("input-clip-led", 502, 952);
    clip ("inputtransformer-clip-led", 1570, 1160);
    clip ("width-clip-led", 2062, 1132);
    clip ("output-clip-led", 2600, 952);

    // Width: phase ladder on an arc (0 degrees left, 180 right) and the mono banner.
    {
        const char* ids[] = { "0", "22-5", "45", "67half", "90", "112half", "135", "157half", "180" };
        const Glow colours[] = { Glow::Green,  Glow::Green, Glow::Green, Glow::Yellow, Glow::Yellow,
                                 Glow::Yellow, Glow::Red,   Glow::Red,   Glow::Red };
        for (int k = 0; k < 9; ++k)
        {
            // Step k is k × 22.5 degrees, in radians. Because screen y grows downward, subtracting
            // the sine places the ladder on the upper half of a 150-pixel circle around (1928,
            // 640). k = 0 gives (1778, 640), k = 4 gives (1928, 490) and k = 8 gives (2078, 640).
            // The same x of 1928 is the width knob's centre.
            const auto a = (float) k * 22.5f * kPi / 180.0f;
            const auto cx = 1928.0f - 150.0f * std::cos (a), cy = 640.0f - 150.0f * std::sin (a);
            auto& row = add ({ String ("width-") + ids[k] + "-led",
                               centredI (juce::roundToInt (cx), juce::roundToInt (cy), 38, 38), Kind::Lamp });
            row.glow = colours[k];
        }
        auto& mono = add ({ "mono-visual", { 1748, 344, 360, 60 }, Kind::Banner });
        mono.label = "MONO SOURCE";
    }

    // Hotspots.
    const auto hotspot = [&] (const String& id, RectI r, Face face = Face::None, const String& label = {})
    {
        auto& row = add ({ id, r, Kind::Hotspot });
        row.face = face;
        row.label = label;
    };
    // The face defaults to None, which leaves a bare click area. The two enable hotspots below
    // enclose the tx and width enable LEDs above, with a 10-pixel margin at the sides and 8 at the
    // top.
    hotspot ("skin-switch-button", { 2540, 194, 200, 60 }, Face::SkinSwitch);
    hotspot ("guide-button", { 2250, 198, 150, 56 }, Face::TextButton, "GUIDE");
    hotspot ("tx-enable-button", { 1490, 1002, 160, 112 });
    hotspot ("width-enable-button", { 1780, 1102, 160, 112 });
    {
        const char* ids[] = { "m1166", "c9049", "k1166", "l1544", "a2503" };
        // The five transformer buttons are 108 wide on a 116 pitch along y 612, running from x
        // 1118 to 1690 inside the INPUT TRANSFORMER section.
        for (int i = 0; i < 5; ++i)
            hotspot (String ("tx-") + ids[i] + "-button", { 1118 + 116 * i, 612, 108, 52 }, Face::TextButton,
                     String (ids[i]).toUpperCase());
    }
    return t;
}

// Amber, and any value that none of the cases matches, falls through to the return after the
// switch and yields the style's amber colour.
Colour glowColour (const Style& s, Glow g)
{
    switch (g)
    {
        case Glow::Green: return s.green;
        case Glow::Yellow: return s.yellow;
        case Glow::Red: return s.red;
        case Glow::Blue: return s.blue;
        case Glow::Amber: break;
    }
    return s.amber;
}
} // namespace zantor::skingen
