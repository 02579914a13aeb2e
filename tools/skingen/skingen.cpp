// Draws the two shipped skins, "nevy" (dark) and "amok" (light), from one element table.
//
// Usage: zantor-skingen <output folder>
// Writes <output>/skins/nevy, <output>/skins/amok (gui_layout.json and sprites),
// <output>/configs/gui_controls.json and <output>/skin-probes.json (canvas points of every knob's
// pointer and every LED, for window tests). The same table places each element and draws its
// sprite and its static part on the faceplate, so layout and art cannot drift apart. The output
// is deterministic: fixed seeds, no timestamps, one font file read from disk.
//
// Runs without a display: only JUCE's core, events and graphics modules are used.

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <functional>
#include <vector>

namespace
{
using juce::Colour;
using juce::Graphics;
using juce::Image;
using juce::String;
using RectI = juce::Rectangle<int>;
using RectF = juce::Rectangle<float>;
using PointF = juce::Point<float>;

constexpr int kCanvasWidth = 2776;
constexpr int kCanvasHeight = 1372;
constexpr float kPi = juce::MathConstants<float>::pi;

//==============================================================================
// VU needle mapping shared by the drawn scale and the controls file: the needle sprite points
// straight up; these are its rotations at -20, 0 and +3 VU.
constexpr float kVuMinDeg = -48.0f, kVuZeroDeg = 22.0f, kVuMaxDeg = 48.0f;

float vuAngleDeg (float vu)
{
    vu = juce::jlimit (-20.0f, 3.0f, vu);
    return vu <= 0.0f ? kVuMinDeg + (vu + 20.0f) * (kVuZeroDeg - kVuMinDeg) / 20.0f
                      : kVuZeroDeg + (kVuMaxDeg - kVuZeroDeg) * vu / 3.0f;
}

// Knob pointer angles at the bottom and top of the range (the middle is always 0).
constexpr float kKnobMinDeg = -120.0f, kKnobMaxDeg = 120.0f;

// A point at a clock-wise angle from 12 o'clock.
PointF polar (PointF centre, float radius, float degrees)
{
    const auto a = degrees * kPi / 180.0f;
    return { centre.x + radius * std::sin (a), centre.y - radius * std::cos (a) };
}

//==============================================================================
// Fonts: DejaVu Sans (Debian's fonts-dejavu-core), read from its file so the output does not
// depend on what else is installed.
struct Fonts
{
    juce::Typeface::Ptr bold, regular, condensedBold;

    static juce::Typeface::Ptr load (const char* fileName)
    {
        const juce::File file (String ("/usr/share/fonts/truetype/dejavu/") + fileName);
        juce::MemoryBlock data;
        if (! file.loadFileAsData (data) || data.getSize() == 0)
            return nullptr;
        return juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
    }

    bool load()
    {
        bold = load ("DejaVuSans-Bold.ttf");
        regular = load ("DejaVuSans.ttf");
        condensedBold = load ("DejaVuSansCondensed-Bold.ttf");
        return bold != nullptr && regular != nullptr && condensedBold != nullptr;
    }
};

Fonts fonts;

juce::Font font (const juce::Typeface::Ptr& face, float height, float kerning = 0.0f)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions{}.withTypeface (face).withHeight (height)).withExtraKerningFactor (kerning);
#else
    return juce::Font (face).withHeight (height).withExtraKerningFactor (kerning);
#endif
}

void text (Graphics& g, const String& s, RectF area, juce::Font f, Colour c,
           juce::Justification j = juce::Justification::centred)
{
    g.setColour (c);
    g.setFont (f);
    g.drawText (s, area, j, false);
}

void textAt (Graphics& g, const String& s, PointF centre, juce::Font f, Colour c)
{
    text (g, s, RectF (centre.x - 120.0f, centre.y - f.getHeight(), 240.0f, f.getHeight() * 2.0f), f, c);
}

// A label outside a circle: its nearest edge is `gap` beyond the radius, whatever its width.
void textAround (Graphics& g, const String& s, PointF centre, float radius, float degrees, juce::Font f, Colour c)
{
    const auto a = degrees * kPi / 180.0f;
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (f, s, 0.0f, 0.0f);
    const auto halfW = glyphs.getBoundingBox (0, -1, true).getWidth() * 0.5f, halfH = f.getAscent() * 0.5f;
    const auto reach = halfW * std::abs (std::sin (a)) + halfH * std::abs (std::cos (a));
    textAt (g, s, polar (centre, radius + reach, degrees), f, c);
}

//==============================================================================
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

Style nevyStyle()
{
    Style s;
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

//==============================================================================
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

enum class Glow { Amber, Green, Yellow, Red, Blue };

enum class Face { None, ArrowUp, ArrowDown, TextButton, SkinSwitch };

struct Row
{
    Row (String i, RectI rect, Kind k, float px = 0.0f, float py = 0.0f)
        : id (std::move (i)), r (rect), kind (k), pivotX (px), pivotY (py) {}

    String id;
    RectI r;
    Kind kind = Kind::Hotspot;
    float pivotX = 0.0f, pivotY = 0.0f;
    String label;                                   // cap text, knob name, button text
    Glow glow = Glow::Amber;
    String caption;                                 // text beside an LED
    enum class Side { Below, Right, Left, Above } side = Side::Below;
    std::vector<String> scale;                      // knob scale figures, bottom to top
    std::vector<std::pair<float, String>> detents;  // selector detents
    int model = 0, heat = 0;                        // overlays
    Face face = Face::None;
};

RectF centred (PointF c, float w, float h) { return { c.x - w / 2, c.y - h / 2, w, h }; }
RectI centredI (int cx, int cy, int w, int h) { return { cx - w / 2, cy - h / 2, w, h }; }

struct Section { String title; RectI r; };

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

constexpr int kVuFaceW = 460, kVuFaceH = 290, kVuPivotFromBottom = 22;

std::vector<Row> elementTable()
{
    std::vector<Row> t;
    const auto add = [&t] (Row row) -> Row& { t.push_back (std::move (row)); return t.back(); };

    add ({ "faceplate", { 0, 0, kCanvasWidth, kCanvasHeight }, Kind::Faceplate });

    // Meters and level LEDs, input (left) and output (right).
    const auto meterBlock = [&] (const String& side, int faceX, int sectionCx)
    {
        const RectI face (faceX, 352, kVuFaceW, kVuFaceH);
        add ({ side + "-vuneedle-meter", face, Kind::Needle, 0.5f,
               (float) (kVuFaceH - kVuPivotFromBottom) / (float) kVuFaceH });
        add ({ side + "-meter-cover", face.expanded (16), Kind::Cover });

        const char* marks[] = { "24", "18", "12", "6", "3", "0" };
        const Glow colours[] = { Glow::Green, Glow::Green, Glow::Green, Glow::Yellow, Glow::Yellow, Glow::Red };
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 6; ++i)
            {
                const int cx = sectionCx - 142 + 72 * i, cy = channel == 0 ? 728 : 782;
                auto& row = add ({ side + (channel == 0 ? "-L-" : "-R-") + marks[i] + "-led", centredI (cx, cy, 40, 40), Kind::Lamp });
                row.glow = colours[i];
                if (channel == 0)
                {
                    row.caption = i == 5 ? String ("0") : "-" + String (marks[i]);
                    row.side = Row::Side::Above;
                }
            }
    };
    meterBlock ("input", 82, 312);
    meterBlock ("output", 2220, 2450);

    // Knobs: square elements, pivot in the middle, pointer drawn at 12 o'clock.
    const auto knob = [&] (const String& id, int cx, int cy, int size, const String& name, std::vector<String> scale)
    {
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
        circuit.detents = { { -50.0f, "SLL" }, { 0.0f, "NEVY" }, { 50.0f, "AMOK" } };
        auto& tx = add ({ "tx-selector-switch", { 1319, 730, 170, 170 }, Kind::Selector, 0.5f, 0.5f });
        tx.detents = { { 0.0f, "M1166" }, { 57.0f, "C9049" }, { -57.0f, "K1166" }, { 107.0f, "L1544" }, { -107.0f, "A2503" } };
    }

    // Transformer heat overlays: one bay, a picture per model, three heats each.
    {
        const char* models[] = { "m1166", "c9049", "k1166", "l1544" };
        const char* heats[] = { "cold", "warm", "hot" };
        for (int m = 0; m < 4; ++m)
            for (int h = 0; h < 3; ++h)
            {
                auto& row = add ({ String ("inputtransformer-") + models[m] + "-" + heats[h] + "-visual",
                                   { 1264, 344, 280, 250 }, Kind::Overlay });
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
        for (int i = 0; i < 4; ++i)
            cap (String ("circuit-") + ids[i] + "-button", { 630 + 112 * i, 700, 104, 58 }, names[i], Glow::Amber);
        const char* tiers[] = { "a", "b", "c" };
        for (int i = 0; i < 3; ++i)
            cap (String ("truerail-") + tiers[i] + "-button", { 660 + 130 * i, 910, 118, 58 },
                 String (tiers[i]).toUpperCase(), Glow::Amber);
    }
    cap ("main-enable-led", { 2540, 1050, 130, 60 }, "ON", Glow::Red, "POWER");
    cap ("meter-selector-button", { 430, 1060, 124, 58 }, "OUT", Glow::Blue, "METER TAP");
    cap ("tx-enable-led", { 1500, 1010, 140, 60 }, "IN", Glow::Amber, "TRANSFORMER");
    cap ("width-enable-led", { 1790, 1110, 140, 60 }, "IN", Glow::Amber, "WIDTH");

    // Oversampling figures with their LEDs, and the arrows that step them.
    {
        const char* factors[] = { "2x", "4x", "8x", "16x" };
        for (int i = 0; i < 4; ++i)
        {
            auto& row = add ({ String ("oversampling-") + factors[i] + "-visual", centredI (760 + 74 * i, 1150, 40, 40), Kind::Lamp });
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
        const Glow colours[] = { Glow::Green, Glow::Green, Glow::Green, Glow::Yellow, Glow::Yellow,
                                 Glow::Yellow, Glow::Red, Glow::Red, Glow::Red };
        for (int k = 0; k < 9; ++k)
        {
            const auto a = (float) k * 22.5f * kPi / 180.0f;
            const auto cx = 1928.0f - 150.0f * std::cos (a), cy = 640.0f - 150.0f * std::sin (a);
            auto& row = add ({ String ("width-") + ids[k] + "-led", centredI (juce::roundToInt (cx), juce::roundToInt (cy), 38, 38), Kind::Lamp });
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
    hotspot ("skin-switch-button", { 2540, 194, 200, 60 }, Face::SkinSwitch);
    hotspot ("guide-button", { 2250, 198, 150, 56 }, Face::TextButton, "GUIDE");
    hotspot ("tx-enable-button", { 1490, 1002, 160, 112 });
    hotspot ("width-enable-button", { 1780, 1102, 160, 112 });
    {
        const char* ids[] = { "m1166", "c9049", "k1166", "l1544", "a2503" };
        for (int i = 0; i < 5; ++i)
            hotspot (String ("tx-") + ids[i] + "-button", { 1118 + 116 * i, 612, 108, 52 }, Face::TextButton,
                     String (ids[i]).toUpperCase());
    }
    return t;
}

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

//==============================================================================
// Sprites. Each is drawn at its element's size (a canvas pixel is a sprite pixel).
Image blank (RectI r) { return Image (Image::ARGB, juce::jmax (1, r.getWidth()), juce::jmax (1, r.getHeight()), true); }

Image lampSprite (const Style& s, const Row& row)
{
    auto image = blank (row.r);
    Graphics g (image);
    const auto b = image.getBounds().toFloat();
    const auto c = b.getCentre();
    const auto colour = glowColour (s, row.glow);
    const auto lens = b.getWidth() * 0.30f;

    // Halo, then the lens: a hot white core in the LED's colour.
    g.setGradientFill (juce::ColourGradient (colour.withAlpha (0.75f), c, colour.withAlpha (0.0f), { c.x + b.getWidth() * 0.5f, c.y }, true));
    g.fillEllipse (b);
    juce::ColourGradient core (Colour (0xffffffff).interpolatedWith (colour, 0.25f), c.translated (-lens * 0.2f, -lens * 0.25f),
                               colour, { c.x + lens, c.y }, true);
    g.setGradientFill (core);
    g.fillEllipse (centred (c, 2 * lens, 2 * lens));
    g.setColour (juce::Colours::white.withAlpha (0.7f));
    g.fillEllipse (centred (c.translated (-lens * 0.3f, -lens * 0.35f), lens * 0.55f, lens * 0.4f));
    return image;
}

RectF capFace (const Row& row, RectF local) { juce::ignoreUnused (row); return local.reduced (6.0f); }

Image capSprite (const Style& s, const Row& row)
{
    auto image = blank (row.r);
    Graphics g (image);
    const auto b = image.getBounds().toFloat();
    const auto colour = glowColour (s, row.glow);
    const auto face = capFace (row, b);

    // Glow spilling around the cap.
    for (int i = 6; i >= 1; --i)
    {
        g.setColour (colour.withAlpha (0.07f * (float) (7 - i)));
        g.fillRoundedRectangle (face.expanded ((float) i), 10.0f + (float) i);
    }
    juce::ColourGradient fill (colour.brighter (0.6f), face.getX(), face.getY(), colour, face.getX(), face.getBottom(), false);
    fill.addColour (0.45, colour.brighter (0.25f));
    g.setGradientFill (fill);
    g.fillRoundedRectangle (face, 8.0f);
    g.setColour (juce::Colours::white.withAlpha (0.35f));
    g.fillRoundedRectangle (face.reduced (5.0f).withHeight (face.getHeight() * 0.28f), 5.0f);
    g.setColour (colour.darker (0.6f));
    g.drawRoundedRectangle (face, 8.0f, 2.5f);
    text (g, row.label, face, font (fonts.bold, face.getHeight() * 0.46f, 0.04f), s.capLitText);
    return image;
}

// The knob cap, pointer at 12 o'clock; radially shaded so it looks right at every angle.
Image knobSprite (const Style& s, const Row& row)
{
    auto image = blank (row.r);
    Graphics g (image);
    const auto b = image.getBounds().toFloat();
    const auto c = b.getCentre();
    const auto r = b.getWidth() * 0.47f;

    // Edge: knurls (nevy) or flutes (amok).
    juce::Path edge;
    const int teeth = s.fluted ? 18 : 48;
    for (int i = 0; i < teeth * 2; ++i)
    {
        const auto a = (float) i / (float) (teeth * 2) * 360.0f;
        const auto radius = s.fluted ? (i % 2 == 0 ? r : r * 0.955f) : (i % 2 == 0 ? r : r * 0.975f);
        const auto p = polar (c, radius, a);
        if (i == 0) edge.startNewSubPath (p); else edge.lineTo (p);
    }
    edge.closeSubPath();
    if (s.fluted)
        edge = edge.createPathWithRoundedCorners (6.0f);
    g.setGradientFill (juce::ColourGradient (s.knobRim.brighter (0.3f), c, s.knobRim.darker (0.5f), { c.x + r, c.y }, true));
    g.fillPath (edge);

    // Body and the slightly domed top.
    const auto body = r * (s.fluted ? 0.86f : 0.88f);
    g.setGradientFill (juce::ColourGradient (s.knobBody.brighter (0.25f), c, s.knobBody.darker (0.35f), { c.x + body, c.y }, true));
    g.fillEllipse (centred (c, 2 * body, 2 * body));
    g.setColour (s.dark ? juce::Colours::white.withAlpha (0.10f) : juce::Colours::black.withAlpha (0.18f));
    g.drawEllipse (centred (c, 2 * body, 2 * body), 2.0f);
    const auto top = body * 0.78f;
    g.setGradientFill (juce::ColourGradient (s.knobBody.brighter (s.dark ? 0.45f : 0.15f), c,
                                             s.knobBody.darker (s.dark ? 0.1f : 0.12f), { c.x + top, c.y }, true));
    g.fillEllipse (centred (c, 2 * top, 2 * top));

    // Pointer: a bold line from near the middle to the edge, with a dark outline so it reads on
    // any face.
    const auto w = juce::jmax (7.0f, b.getWidth() * 0.045f);
    const juce::Line<float> line (polar (c, body * 0.25f, 0.0f), polar (c, r * 0.97f, 0.0f));
    g.setColour (s.dark ? juce::Colours::black.withAlpha (0.55f) : juce::Colours::white.withAlpha (0.6f));
    g.drawLine (line, w + 5.0f);
    g.setColour (s.knobPointer);
    g.drawLine (line, w);
    return image;
}

// Rotary switch: a round base with a pointer bar, pointer up.
Image selectorSprite (const Style& s, const Row& row)
{
    auto image = blank (row.r);
    Graphics g (image);
    const auto b = image.getBounds().toFloat();
    const auto c = b.getCentre();
    const auto r = b.getWidth() * 0.40f;

    g.setGradientFill (juce::ColourGradient (s.knobRim.brighter (0.2f), c, s.knobRim.darker (0.6f), { c.x + r, c.y }, true));
    g.fillEllipse (centred (c, 2 * r, 2 * r));

    // Pointer bar with an arrow tip at the top.
    const auto barW = b.getWidth() * 0.26f, top = b.getY() + b.getHeight() * 0.03f, bottom = b.getBottom() - b.getHeight() * 0.10f;
    juce::Path bar;
    bar.startNewSubPath (c.x, top);
    bar.lineTo (c.x + barW / 2, top + barW * 0.8f);
    bar.lineTo (c.x + barW / 2, bottom - barW * 0.3f);
    bar.quadraticTo (c.x + barW / 2, bottom, c.x, bottom);
    bar.quadraticTo (c.x - barW / 2, bottom, c.x - barW / 2, bottom - barW * 0.3f);
    bar.lineTo (c.x - barW / 2, top + barW * 0.8f);
    bar.closeSubPath();
    g.setColour (juce::Colours::black.withAlpha (0.45f));
    g.strokePath (bar, juce::PathStrokeType (5.0f));
    g.setGradientFill (juce::ColourGradient (s.knobBody.brighter (0.35f), c.x - barW / 2, c.y, s.knobBody.darker (0.2f), c.x + barW / 2, c.y, false));
    g.fillPath (bar);
    g.setColour (s.knobPointer);
    g.drawLine (c.x, top + 10.0f, c.x, c.y - r * 0.15f, 6.0f);
    return image;
}

Image needleSprite (const Style& s, const Row& row)
{
    auto image = blank (row.r);
    Graphics g (image);
    const PointF pivot (row.pivotX * (float) row.r.getWidth(), row.pivotY * (float) row.r.getHeight());
    const auto length = pivot.y - 38.0f;
    g.setColour (juce::Colours::black.withAlpha (0.18f)); // a faint shadow on the face
    g.drawLine (pivot.x + 5.0f, pivot.y, pivot.x + 5.0f, pivot.y - length + 4.0f, 4.0f);
    g.setColour (s.dark ? Colour (0xff141414) : s.vuRed.darker (0.3f));
    g.drawLine (pivot.x, pivot.y, pivot.x, pivot.y - length * 0.75f, 4.5f);
    g.drawLine (pivot.x, pivot.y - length * 0.75f, pivot.x, pivot.y - length, 3.0f);
    return image;
}

// The meter's bezel, glass and the shroud over the needle's pivot; the face stays clear.
Image coverSprite (const Style& s, const Row& row)
{
    auto image = blank (row.r);
    Graphics g (image);
    const auto b = image.getBounds().toFloat();
    const auto window = b.reduced (16.0f);

    juce::Path frame;
    frame.addRoundedRectangle (b, 14.0f);
    frame.addRoundedRectangle (window, 6.0f);
    frame.setUsingNonZeroWinding (false);
    g.setGradientFill (juce::ColourGradient (s.bezelLight, b.getX(), b.getY(), s.bezel, b.getX(), b.getBottom(), false));
    g.fillPath (frame);
    g.setColour (juce::Colours::black.withAlpha (0.5f));
    g.drawRoundedRectangle (window, 6.0f, 2.5f);

    // Shroud over the pivot.
    const auto shroud = RectF (window.getX(), window.getBottom() - 46.0f, window.getWidth(), 46.0f);
    juce::Path p;
    p.addRoundedRectangle (shroud.getX(), shroud.getY(), shroud.getWidth(), shroud.getHeight(), 18.0f, 18.0f, true, true, false, false);
    g.setGradientFill (juce::ColourGradient (s.bezel.brighter (0.35f), 0, shroud.getY(), s.bezel, 0, shroud.getBottom(), false));
    g.fillPath (p);

    // Glass: a soft diagonal sheen.
    juce::Path sheen;
    sheen.startNewSubPath (window.getX(), window.getY());
    sheen.lineTo (window.getX() + window.getWidth() * 0.55f, window.getY());
    sheen.lineTo (window.getX() + window.getWidth() * 0.25f, window.getBottom() - 46.0f);
    sheen.lineTo (window.getX(), window.getBottom() - 46.0f);
    sheen.closeSubPath();
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.16f), window.getX(), window.getY(),
                                             juce::Colours::white.withAlpha (0.0f), window.getCentreX(), window.getCentreY(), false));
    g.fillPath (sheen);
    return image;
}

// A transformer picture inside its bay: model 0-3 or the neutral one (-1), coloured by heat.
void drawTransformer (Graphics& g, const Style& s, RectF bay, int model, int heat, const String& label)
{
    const Colour heatColour = heat == 2 ? Colour (0xffff3a1c) : Colour (0xffffa326);
    const auto metal = heat == 0 ? (s.dark ? Colour (0xff7d848c) : Colour (0xff8a9097))
                                 : (heat == 1 ? Colour (0xffc98b3a) : Colour (0xffd8452a));

    g.setColour (s.bay);
    g.fillRoundedRectangle (bay, 12.0f);
    if (heat > 0)
    {
        const auto c = bay.getCentre().translated (0.0f, -14.0f);
        g.setGradientFill (juce::ColourGradient (heatColour.withAlpha (heat == 2 ? 0.75f : 0.55f), c,
                                                 heatColour.withAlpha (0.0f), { c.x + bay.getWidth() * 0.55f, c.y }, true));
        g.fillRoundedRectangle (bay, 12.0f);
    }
    g.setColour (juce::Colours::black.withAlpha (0.35f));
    g.drawRoundedRectangle (bay, 12.0f, 3.0f);

    const auto area = bay.reduced (40.0f, 26.0f).withTrimmedBottom (40.0f);
    const auto c = area.getCentre();
    const juce::ColourGradient shade (metal.brighter (0.45f), area.getX(), area.getY(), metal.darker (0.55f), area.getRight(), area.getBottom(), false);
    const auto outline = juce::Colours::black.withAlpha (0.6f);

    switch (model)
    {
        case 0: // a tall round can with a seam band
        {
            const auto can = centred (c, area.getWidth() * 0.62f, area.getHeight());
            juce::ColourGradient body (metal.darker (0.4f), can.getX(), 0, metal.darker (0.4f), can.getRight(), 0, false);
            body.addColour (0.35, metal.brighter (0.6f));
            g.setGradientFill (body);
            g.fillRoundedRectangle (can, 14.0f);
            g.setColour (outline);
            g.drawRoundedRectangle (can, 14.0f, 3.0f);
            g.drawLine (can.getX(), can.getY() + can.getHeight() * 0.2f, can.getRight(), can.getY() + can.getHeight() * 0.2f, 3.0f);
            g.drawLine (can.getX(), can.getY() + can.getHeight() * 0.8f, can.getRight(), can.getY() + can.getHeight() * 0.8f, 3.0f);
            break;
        }
        case 1: // laminated core with a winding
        {
            const auto core = centred (c, area.getWidth(), area.getHeight() * 0.86f);
            g.setGradientFill (shade);
            g.fillRect (core);
            g.setColour (outline);
            for (int i = 1; i < 12; ++i)
                g.drawHorizontalLine ((int) (core.getY() + core.getHeight() * (float) i / 12.0f), core.getX(), core.getRight());
            g.drawRect (core, 3.0f);
            const auto coil = centred (c, core.getWidth() * 0.42f, core.getHeight() * 1.08f);
            juce::ColourGradient copper (Colour (0xff8a4a1c), coil.getX(), 0, Colour (0xff8a4a1c), coil.getRight(), 0, false);
            copper.addColour (0.4, Colour (0xffe4a060));
            g.setGradientFill (copper);
            g.fillRoundedRectangle (coil, 10.0f);
            g.setColour (outline);
            g.drawRoundedRectangle (coil, 10.0f, 3.0f);
            if (heat > 0)
            {
                g.setColour (heatColour.withAlpha (0.45f));
                g.fillRoundedRectangle (coil, 10.0f);
            }
            break;
        }
        case 2: // toroid
        {
            const auto d = juce::jmin (area.getWidth(), area.getHeight());
            const auto outer = centred (c, d, d);
            g.setGradientFill (juce::ColourGradient (metal.brighter (0.5f), c, metal.darker (0.5f), { c.x + d * 0.5f, c.y }, true));
            g.fillEllipse (outer);
            g.setColour (s.bay);
            g.fillEllipse (centred (c, d * 0.42f, d * 0.42f));
            if (heat > 0)
            {
                g.setColour (heatColour.withAlpha (0.3f));
                g.fillEllipse (centred (c, d * 0.42f, d * 0.42f));
            }
            g.setColour (outline);
            for (int i = 0; i < 36; ++i)
                g.drawLine (juce::Line<float> (polar (c, d * 0.21f, (float) i * 10.0f), polar (c, d * 0.5f, (float) i * 10.0f)), 2.0f);
            g.drawEllipse (outer, 3.0f);
            break;
        }
        case 3: // square shielded box with mounting ears
        {
            const auto box = centred (c, area.getWidth() * 0.72f, area.getHeight() * 0.8f);
            g.setColour (metal.darker (0.3f));
            g.fillRect (box.expanded (28.0f, 0.0f).withSizeKeepingCentre (box.getWidth() + 56.0f, 22.0f).translated (0, box.getHeight() * 0.38f));
            g.setGradientFill (shade);
            g.fillRoundedRectangle (box, 6.0f);
            g.setColour (outline);
            g.drawRoundedRectangle (box, 6.0f, 3.0f);
            g.drawRect (box.reduced (14.0f), 2.0f);
            for (const auto x : { box.getX() - 16.0f, box.getRight() + 16.0f })
                g.fillEllipse (centred ({ x, box.getY() + box.getHeight() * 0.88f }, 10.0f, 10.0f));
            break;
        }
        default: // the neutral picture: a squat can on a base plate
        {
            const auto plate = RectF (area.getX(), area.getBottom() - 24.0f, area.getWidth(), 24.0f);
            g.setColour (metal.darker (0.4f));
            g.fillRoundedRectangle (plate, 4.0f);
            const auto can = RectF (c.x - area.getWidth() * 0.36f, area.getY() + 10.0f, area.getWidth() * 0.72f, area.getHeight() - 34.0f);
            juce::ColourGradient body (metal.darker (0.45f), can.getX(), 0, metal.darker (0.45f), can.getRight(), 0, false);
            body.addColour (0.3, metal.brighter (0.5f));
            g.setGradientFill (body);
            g.fillRoundedRectangle (can, 20.0f);
            g.setColour (outline);
            g.drawRoundedRectangle (can, 20.0f, 3.0f);
            break;
        }
    }

    const auto labelColour = heat == 0 ? s.textDim
                                       : (s.dark ? heatColour.brighter (heat == 2 ? 0.2f : 0.4f) : heatColour.darker (heat == 2 ? 0.6f : 0.9f));
    text (g, label, bay.removeFromBottom (48.0f), font (fonts.bold, 30.0f, 0.08f), labelColour);
}

Image overlaySprite (const Style& s, const Row& row)
{
    auto image = blank (row.r);
    Graphics g (image);
    const char* labels[] = { "M1166", "C9049", "K1166", "L1544" };
    drawTransformer (g, s, image.getBounds().toFloat(), row.model, row.heat, labels[row.model]);
    return image;
}

Image bannerSprite (const Style& s, const Row& row)
{
    auto image = blank (row.r);
    Graphics g (image);
    const auto b = image.getBounds().toFloat().reduced (2.0f);
    g.setGradientFill (juce::ColourGradient (s.amber.brighter (0.3f), 0, b.getY(), s.amber.darker (0.2f), 0, b.getBottom(), false));
    g.fillRoundedRectangle (b, 10.0f);
    g.setColour (juce::Colours::black.withAlpha (0.55f));
    g.drawRoundedRectangle (b, 10.0f, 3.0f);
    text (g, row.label, b, font (fonts.bold, 32.0f, 0.12f), Colour (0xff1a1208));
    return image;
}

//==============================================================================
// The faceplate.
void drawPanel (Graphics& g, const Style& s, juce::Random& random, Image& image)
{
    g.setGradientFill (juce::ColourGradient (s.panelTop, 0, 190, s.panelBottom, 0, (float) kCanvasHeight, false));
    g.fillAll();

    // A fine horizontal grain.
    {
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);
        for (int y = 186; y < kCanvasHeight; ++y)
        {
            const float line = (random.nextFloat() - 0.5f) * (s.dark ? 0.035f : 0.025f);
            for (int x = 0; x < kCanvasWidth; ++x)
            {
                const float grain = line + (random.nextFloat() - 0.5f) * 0.02f;
                auto c = pixels.getPixelColour (x, y);
                const auto adjust = [grain] (juce::uint8 v) { return (juce::uint8) juce::jlimit (0, 255, (int) v + (int) (grain * 255.0f)); };
                pixels.setPixelColour (x, y, Colour (adjust (c.getRed()), adjust (c.getGreen()), adjust (c.getBlue())));
            }
        }
    }

    // The band the preset bar covers, and the header strip below it.
    g.setColour (s.header);
    g.fillRect (0, 0, kCanvasWidth, 186);
    g.setColour (s.dark ? juce::Colours::black : s.sectionEdge);
    g.fillRect (0, 184, kCanvasWidth, 3);
    g.setColour (s.engrave);
    g.fillRect (0, 268, kCanvasWidth, 2);
    g.setColour (s.sectionEdge);
    g.fillRect (0, 266, kCanvasWidth, 2);

    text (g, "ZANTOR", { 48, 196, 400, 60 }, font (fonts.bold, 52.0f, 0.12f), s.heading, juce::Justification::centredLeft);
    text (g, "VAVOZUZ", { 300, 196, 400, 60 }, font (fonts.regular, 52.0f, 0.12f), s.text, juce::Justification::centredLeft);
    text (g, "STEREO CHANNEL", { 610, 202, 300, 50 }, font (fonts.condensedBold, 26.0f, 0.15f), s.textDim, juce::Justification::centredLeft);
    text (g, "LINK", { 900, 198, 100, 56 }, font (fonts.bold, 28.0f, 0.12f), s.textDim, juce::Justification::centredRight);

    // Sections: a slightly raised plate, an engraved edge and the title.
    for (const auto& section : sections())
    {
        const auto r = section.r.toFloat();
        g.setColour (s.section.withAlpha (0.65f));
        g.fillRoundedRectangle (r, 14.0f);
        g.setColour (s.engrave);
        g.drawRoundedRectangle (r.translated (1.5f, 1.5f), 14.0f, 2.5f);
        g.setColour (s.sectionEdge);
        g.drawRoundedRectangle (r, 14.0f, 2.5f);
        text (g, section.title, { r.getX(), r.getY() + 8.0f, r.getWidth(), 44.0f }, font (fonts.bold, 34.0f, 0.14f), s.heading);
    }

    // Screws in the corners of the panel.
    for (const auto p : { PointF (14, 200), PointF (14, 1358), PointF (2762, 200) })
    {
        g.setGradientFill (juce::ColourGradient (s.bezelLight, p.translated (-4, -4), s.bezel, p.translated (8, 8), true));
        g.fillEllipse (centred (p, 18, 18));
        g.setColour (juce::Colours::black.withAlpha (0.6f));
        g.drawLine (p.x - 6, p.y - 6, p.x + 6, p.y + 6, 2.5f);
    }
}

void drawVuFace (Graphics& g, const Style& s, const Row& needle)
{
    const auto face = needle.r.toFloat();
    g.setColour (s.vuFace);
    g.fillRoundedRectangle (face, 6.0f);
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.0f), face.getCentreX(), face.getCentreY(),
                                             Colour (0x30806030), face.getX(), face.getY(), true));
    g.fillRoundedRectangle (face, 6.0f);

    const PointF pivot (face.getX() + needle.pivotX * face.getWidth(), face.getY() + needle.pivotY * face.getHeight());
    const auto arc = pivot.y - face.getY() - 70.0f; // radius of the scale's inner edge

    // The scale: black up to 0 VU, red above, marks where the needle points.
    juce::Path black, red;
    black.addCentredArc (pivot.x, pivot.y, arc, arc, 0.0f, vuAngleDeg (-20) * kPi / 180, vuAngleDeg (0) * kPi / 180, true);
    red.addCentredArc (pivot.x, pivot.y, arc + 6, arc + 6, 0.0f, vuAngleDeg (0) * kPi / 180, vuAngleDeg (3) * kPi / 180, true);
    g.setColour (s.vuInk);
    g.strokePath (black, juce::PathStrokeType (3.5f));
    g.setColour (s.vuRed);
    g.strokePath (red, juce::PathStrokeType (14.0f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));

    const struct { float vu; const char* label; bool major; } marks[] = {
        { -20, "20", true }, { -15, nullptr, false }, { -10, "10", true }, { -7, "7", true }, { -5, "5", true },
        { -3, "3", true }, { -2, nullptr, false }, { -1, nullptr, false }, { 0, "0", true },
        { 1, "1", true }, { 2, "2", true }, { 3, "3", true },
    };
    for (const auto& m : marks)
    {
        const auto a = vuAngleDeg (m.vu);
        const auto ink = m.vu > 0 ? s.vuRed : s.vuInk;
        g.setColour (ink);
        g.drawLine (juce::Line<float> (polar (pivot, arc, a), polar (pivot, arc + (m.major ? 26.0f : 16.0f), a)), m.major ? 4.0f : 3.0f);
        if (m.label != nullptr)
            textAt (g, m.label, polar (pivot, arc + 46.0f, a), font (fonts.bold, 28.0f), ink);
    }
    textAt (g, "-", polar (pivot, arc + 46.0f, vuAngleDeg (-20)).translated (-30, 0), font (fonts.bold, 30.0f), s.vuInk);
    textAt (g, "+", polar (pivot, arc + 46.0f, vuAngleDeg (3)).translated (24, 0), font (fonts.bold, 30.0f), s.vuRed);

    text (g, "VU", centred ({ pivot.x, pivot.y - arc * 0.45f }, 120, 50), font (fonts.bold, 40.0f, 0.1f), s.vuInk.withAlpha (0.85f));
}

void drawKnobScale (Graphics& g, const Style& s, const Row& row)
{
    const auto c = row.r.toFloat().getCentre();
    const auto r = (float) row.r.getWidth() * 0.5f;

    // Shadow under the cap.
    g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (s.dark ? 0.7f : 0.35f), c.translated (0, 6),
                                             juce::Colours::black.withAlpha (0.0f), { c.x + r * 1.12f, c.y + 6 }, true));
    g.fillEllipse (centred (c.translated (0, 6), r * 2.24f, r * 2.24f));

    // Ticks every tenth of the range, long at the labelled ones; figures outside.
    const int steps = 10;
    for (int i = 0; i <= steps; ++i)
    {
        const auto a = kKnobMinDeg + (kKnobMaxDeg - kKnobMinDeg) * (float) i / (float) steps;
        const bool major = i % (steps / ((int) row.scale.size() - 1)) == 0;
        g.setColour (major ? s.text : s.textDim);
        g.drawLine (juce::Line<float> (polar (c, r + 8.0f, a), polar (c, r + (major ? 30.0f : 20.0f), a)), major ? 5.0f : 3.0f);
    }
    for (size_t i = 0; i < row.scale.size(); ++i)
    {
        const auto a = kKnobMinDeg + (kKnobMaxDeg - kKnobMinDeg) * (float) i / (float) (row.scale.size() - 1);
        textAround (g, row.scale[i], c, r + 36.0f, a, font (fonts.bold, 28.0f), s.text);
    }
    text (g, row.label, centred ({ c.x, c.y + r + 64.0f }, 260, 40), font (fonts.bold, 32.0f, 0.12f), s.heading);
}

void drawSelectorScale (Graphics& g, const Style& s, const Row& row)
{
    const auto c = row.r.toFloat().getCentre();
    const auto r = (float) row.r.getWidth() * 0.5f;
    g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (s.dark ? 0.7f : 0.35f), c.translated (0, 5),
                                             juce::Colours::black.withAlpha (0.0f), { c.x + r, c.y + 5 }, true));
    g.fillEllipse (centred (c.translated (0, 5), r * 2.0f, r * 2.0f));
    g.setColour (s.sectionEdge);
    g.drawEllipse (centred (c, r * 1.72f, r * 1.72f), 3.0f);
    for (const auto& d : row.detents)
    {
        g.setColour (s.text);
        g.drawLine (juce::Line<float> (polar (c, r * 0.95f, d.first), polar (c, r * 1.18f, d.first)), 5.0f);
        textAround (g, d.second, c, r * 1.24f, d.first, font (fonts.bold, r > 90 ? 30.0f : 26.0f, 0.04f), s.text);
    }
}

void drawUnlitLamp (Graphics& g, const Style& s, const Row& row)
{
    const auto b = row.r.toFloat();
    const auto c = b.getCentre();
    const auto lens = b.getWidth() * 0.30f;
    const auto colour = glowColour (s, row.glow);
    g.setColour (s.lampBezel);
    g.fillEllipse (centred (c, 2 * lens + 10, 2 * lens + 10));
    g.setGradientFill (juce::ColourGradient (colour.darker (s.dark ? 2.2f : 1.6f).withMultipliedSaturation (0.6f), c.translated (-lens * 0.3f, -lens * 0.3f),
                                             colour.darker (3.5f).withMultipliedSaturation (0.5f), { c.x + lens, c.y }, true));
    g.fillEllipse (centred (c, 2 * lens, 2 * lens));
    g.setColour (juce::Colours::white.withAlpha (0.22f));
    g.fillEllipse (centred (c.translated (-lens * 0.3f, -lens * 0.35f), lens * 0.55f, lens * 0.4f));

    if (row.caption.isNotEmpty())
    {
        const auto f = font (fonts.bold, 26.0f, 0.04f);
        switch (row.side)
        {
            case Row::Side::Above: text (g, row.caption, { b.getX() - 20, b.getY() - 36, b.getWidth() + 40, 32 }, f, s.text); break;
            case Row::Side::Right: text (g, row.caption, { b.getRight() + 2, b.getY(), 30, b.getHeight() }, f, s.text, juce::Justification::centredLeft); break;
            case Row::Side::Left: text (g, row.caption, { b.getX() - 60, b.getY(), 56, b.getHeight() }, f, s.text, juce::Justification::centredRight); break;
            case Row::Side::Below: text (g, row.caption, { b.getX() - 40, b.getBottom() + 2, b.getWidth() + 80, 30 }, f, s.text); break;
        }
    }
}

void drawUnlitCap (Graphics& g, const Style& s, const Row& row)
{
    const auto face = capFace (row, row.r.toFloat());
    g.setColour (juce::Colours::black.withAlpha (s.dark ? 0.6f : 0.25f));
    g.fillRoundedRectangle (face.translated (0, 4).expanded (2), 10.0f);
    g.setGradientFill (juce::ColourGradient (s.capUnlit.brighter (0.12f), 0, face.getY(), s.capUnlit.darker (0.12f), 0, face.getBottom(), false));
    g.fillRoundedRectangle (face, 8.0f);
    g.setColour (glowColour (s, row.glow).withAlpha (0.16f));
    g.fillRoundedRectangle (face, 8.0f);
    g.setColour (juce::Colours::black.withAlpha (0.5f));
    g.drawRoundedRectangle (face, 8.0f, 2.5f);
    text (g, row.label, face, font (fonts.bold, face.getHeight() * 0.46f, 0.04f), s.capUnlitText);
    if (row.caption.isNotEmpty())
        text (g, row.caption, { face.getCentreX() - 150, face.getBottom() + 6, 300, 32 }, font (fonts.bold, 26.0f, 0.08f), s.text);
}

// The banner's plate when it is not shown: dark glass with the legend barely visible.
void drawUnlitBanner (Graphics& g, const Style& s, const Row& row)
{
    const auto b = row.r.toFloat().reduced (2.0f);
    g.setColour (s.dark ? Colour (0xff1a1c1f) : Colour (0xff4d4841));
    g.fillRoundedRectangle (b, 10.0f);
    g.setColour (juce::Colours::black.withAlpha (0.55f));
    g.drawRoundedRectangle (b, 10.0f, 3.0f);
    text (g, row.label, b, font (fonts.bold, 32.0f, 0.12f), s.amber.withAlpha (0.22f));
}

void drawButtonFace (Graphics& g, const Style& s, RectF r)
{
    g.setColour (juce::Colours::black.withAlpha (s.dark ? 0.55f : 0.22f));
    g.fillRoundedRectangle (r.translated (0, 3), 8.0f);
    g.setGradientFill (juce::ColourGradient (s.button.brighter (0.15f), 0, r.getY(), s.button.darker (0.1f), 0, r.getBottom(), false));
    g.fillRoundedRectangle (r, 8.0f);
    g.setColour (juce::Colours::black.withAlpha (0.45f));
    g.drawRoundedRectangle (r, 8.0f, 2.0f);
}

void drawHotspotFace (Graphics& g, const Style& s, const Row& row)
{
    const auto r = row.r.toFloat().reduced (3.0f);
    switch (row.face)
    {
        case Face::None: break;
        case Face::ArrowUp:
        case Face::ArrowDown:
        {
            drawButtonFace (g, s, r);
            juce::Path arrow;
            const auto c = r.getCentre();
            const float d = row.face == Face::ArrowUp ? -1.0f : 1.0f;
            arrow.addTriangle (c.x - 13, c.y - 8 * d, c.x + 13, c.y - 8 * d, c.x, c.y + 11 * d);
            g.setColour (s.buttonText);
            g.fillPath (arrow);
            break;
        }
        case Face::TextButton:
            drawButtonFace (g, s, r);
            text (g, row.label, r, font (fonts.bold, juce::jmin (28.0f, r.getHeight() * 0.5f), 0.04f), s.buttonText);
            break;
        case Face::SkinSwitch:
        {
            drawButtonFace (g, s, r);
            auto left = r.reduced (6.0f), right = left.removeFromRight (left.getWidth() / 2);
            auto& current = s.name == "nevy" ? left : right;
            g.setColour (s.heading.withAlpha (0.9f));
            g.fillRoundedRectangle (current, 6.0f);
            text (g, "NEVY", left, font (fonts.bold, 24.0f, 0.06f), s.name == "nevy" ? Colour (0xff16130e) : s.buttonText);
            text (g, "AMOK", right, font (fonts.bold, 24.0f, 0.06f), s.name == "amok" ? Colour (0xfff8f2e4) : s.buttonText);
            text (g, "SKIN", { r.getX() - 100, r.getY(), 90, r.getHeight() }, font (fonts.bold, 26.0f, 0.1f), s.textDim, juce::Justification::centredRight);
            break;
        }
    }
}

Image faceplate (const Style& s, const std::vector<Row>& table)
{
    Image image (Image::RGB, kCanvasWidth, kCanvasHeight, true);
    juce::Random random (s.dark ? 0x6e657679 : 0x616d6f6b); // fixed seeds: the same bytes every run
    Graphics g (image);
    drawPanel (g, s, random, image);

    // The level-meter legend, once per meter.
    for (const auto& row : table)
        if (row.kind == Kind::Needle)
        {
            drawVuFace (g, s, row);
            const auto side = row.id.upToFirstOccurrenceOf ("-", false, false);
            const auto l = table.end() != std::find_if (table.begin(), table.end(), [&] (const Row& r) { return r.id == side + "-L-24-led"; });
            if (l)
            {
                const auto& first = *std::find_if (table.begin(), table.end(), [&] (const Row& r) { return r.id == side + "-L-24-led"; });
                const auto& second = *std::find_if (table.begin(), table.end(), [&] (const Row& r) { return r.id == side + "-R-24-led"; });
                const auto f = font (fonts.bold, 28.0f);
                text (g, "L", { (float) first.r.getX() - 56, (float) first.r.getY(), 40, (float) first.r.getHeight() }, f, s.text);
                text (g, "R", { (float) second.r.getX() - 56, (float) second.r.getY(), 40, (float) second.r.getHeight() }, f, s.text);
                text (g, "dB", { (float) first.r.getX() - 60, (float) first.r.getY() - 36, 48, 32 }, font (fonts.bold, 26.0f), s.textDim);
            }
        }

    // Captions that belong to groups of elements.
    text (g, "TRUERAIL SUPPLY", { 610, 862, 480, 40 }, font (fonts.bold, 28.0f, 0.12f), s.textDim);
    text (g, "OVERSAMPLING", { 610, 1066, 480, 40 }, font (fonts.bold, 28.0f, 0.12f), s.textDim);
    text (g, "PHASE", { 1828, 596, 200, 40 }, font (fonts.bold, 26.0f, 0.12f), s.textDim);
    {
        const auto c = PointF (1928, 640);
        for (const auto& p : { std::pair<float, const char*> { 0.0f, "0" }, { 45.0f, "45" }, { 90.0f, "90" }, { 135.0f, "135" }, { 180.0f, "180" } })
        {
            const auto a = p.first * kPi / 180.0f;
            textAt (g, String (p.second) + juce::String::charToString ((juce::juce_wchar) 0x00b0),
                    { c.x - 198.0f * std::cos (a), c.y - 198.0f * std::sin (a) }, font (fonts.bold, 26.0f), s.text);
        }
    }

    for (const auto& row : table)
    {
        switch (row.kind)
        {
            case Kind::Knob: drawKnobScale (g, s, row); break;
            case Kind::Selector: drawSelectorScale (g, s, row); break;
            case Kind::Lamp: drawUnlitLamp (g, s, row); break;
            case Kind::Cap: drawUnlitCap (g, s, row); break;
            case Kind::Hotspot: drawHotspotFace (g, s, row); break;
            case Kind::Overlay:
                if (row.model == 0 && row.heat == 0) // the neutral picture under every overlay
                    drawTransformer (g, s, row.r.toFloat(), -1, 0, "A2503");
                break;
            case Kind::Banner: drawUnlitBanner (g, s, row); break;
            case Kind::Faceplate: case Kind::Needle: case Kind::Cover: break;
        }
    }
    return image;
}

//==============================================================================
Image spriteFor (const Style& s, const Row& row, const std::vector<Row>& table)
{
    switch (row.kind)
    {
        case Kind::Faceplate: return faceplate (s, table);
        case Kind::Needle: return needleSprite (s, row);
        case Kind::Cover: return coverSprite (s, row);
        case Kind::Knob: return knobSprite (s, row);
        case Kind::Selector: return selectorSprite (s, row);
        case Kind::Overlay: return overlaySprite (s, row);
        case Kind::Lamp: return lampSprite (s, row);
        case Kind::Cap: return capSprite (s, row);
        case Kind::Banner: return bannerSprite (s, row);
        case Kind::Hotspot: break;
    }
    return {};
}

const char* typeOf (Kind k)
{
    switch (k)
    {
        case Kind::Faceplate: return "background";
        case Kind::Needle: return "needle";
        case Kind::Cover: return "cover";
        case Kind::Knob: return "knob";
        case Kind::Selector: return "selector";
        case Kind::Overlay: return "overlay";
        case Kind::Lamp: case Kind::Cap: return "led";
        case Kind::Banner: return "banner";
        case Kind::Hotspot: return "hotspot";
    }
    return "sprite";
}

bool writeImage (const Image& image, const juce::File& file, bool jpeg)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (! out.openedOk())
        return false;
    if (jpeg)
    {
        juce::JPEGImageFormat format;
        format.setQuality (0.92f);
        return format.writeImageToStream (image, out);
    }
    juce::PNGImageFormat format;
    return format.writeImageToStream (image, out);
}

double round4 (double v) { return std::round (v * 10000.0) / 10000.0; }

bool writeSkin (const Style& s, const std::vector<Row>& table, const juce::File& folder)
{
    folder.deleteRecursively();
    if (! folder.createDirectory())
        return false;

    juce::Array<juce::var> elements;
    for (const auto& row : table)
    {
        const auto name = s.name + "-" + row.id; // the reader strips the skin's prefix again
        auto* e = new juce::DynamicObject();
        e->setProperty ("name", name);
        e->setProperty ("x", row.r.getX());
        e->setProperty ("y", row.r.getY());
        e->setProperty ("width", row.r.getWidth());
        e->setProperty ("height", row.r.getHeight());
        if (row.pivotX > 0.0f || row.pivotY > 0.0f)
        {
            e->setProperty ("pivotX", round4 (row.pivotX));
            e->setProperty ("pivotY", round4 (row.pivotY));
        }
        e->setProperty ("type", typeOf (row.kind));
        elements.add (juce::var (e));

        const auto image = spriteFor (s, row, table);
        if (image.isValid())
        {
            const bool jpeg = row.kind == Kind::Faceplate;
            if (! writeImage (image, folder.getChildFile (name + (jpeg ? "_art.jpg" : "_art.png")), jpeg))
                return false;
        }
    }

    auto* canvas = new juce::DynamicObject();
    canvas->setProperty ("width", kCanvasWidth);
    canvas->setProperty ("height", kCanvasHeight);
    auto* root = new juce::DynamicObject();
    root->setProperty ("skin", s.name);
    root->setProperty ("canvas", juce::var (canvas));
    root->setProperty ("elements", juce::var (elements));
    return folder.getChildFile ("gui_layout.json").replaceWithText (juce::JSON::toString (juce::var (root)) + "\n");
}

juce::var point (PointF p)
{
    return juce::Array<juce::var> { round4 (p.x), round4 (p.y) };
}

// Where window tests can find a knob's pointer and an LED's lens on the canvas.
juce::var probes (const std::vector<Row>& table)
{
    auto* knobs = new juce::DynamicObject();
    auto* leds = new juce::DynamicObject();
    for (const auto& row : table)
    {
        const auto c = row.r.toFloat().getCentre();
        if (row.kind == Kind::Knob)
        {
            // On the pointer line, between the cap's middle and its edge.
            const auto radius = (float) row.r.getWidth() * 0.47f * 0.72f;
            auto* k = new juce::DynamicObject();
            for (const auto a : { -120, 0, 120 })
                k->setProperty (String (a), point (polar (c, radius, (float) a)));
            knobs->setProperty (row.id, juce::var (k));
        }
        else if (row.kind == Kind::Lamp)
        {
            leds->setProperty (row.id, point (c));
        }
        else if (row.kind == Kind::Cap) // a lit button's glow, above its label
        {
            leds->setProperty (row.id, point ({ c.x, capFace (row, row.r.toFloat()).getY() + 8.0f }));
        }
    }
    auto* root = new juce::DynamicObject();
    root->setProperty ("note", "Canvas points. knobPointerAtDegrees: a point on each knob's pointer when it is turned "
                               "to -120, 0 or +120 degrees. ledCentres: the centre of each round LED; for a lit "
                               "button, a point of its glow above the label.");
    root->setProperty ("canvas", juce::Array<juce::var> { kCanvasWidth, kCanvasHeight });
    root->setProperty ("knobPointerAtDegrees", juce::var (knobs));
    root->setProperty ("ledCentres", juce::var (leds));
    return juce::var (root);
}

juce::var controls (const std::vector<Style>& styles)
{
    auto* knobs = new juce::DynamicObject();
    for (const auto* key : { "input-gain", "output-gain", "inputtransformer-drive", "width-width" })
    {
        auto* k = new juce::DynamicObject();
        k->setProperty ("imageAngleDeg", 0.0);
        k->setProperty ("minAngleDeg", (double) kKnobMinDeg);
        k->setProperty ("maxAngleDeg", (double) kKnobMaxDeg);
        knobs->setProperty (key, juce::var (k));
    }
    auto* vu = new juce::DynamicObject();
    for (const auto& s : styles)
    {
        auto* v = new juce::DynamicObject();
        v->setProperty ("minAngleDeg", (double) kVuMinDeg);
        v->setProperty ("zeroAngleDeg", (double) kVuZeroDeg);
        v->setProperty ("maxAngleDeg", (double) kVuMaxDeg);
        vu->setProperty (s.name, juce::var (v));
    }
    auto* root = new juce::DynamicObject();
    root->setProperty ("knobs", juce::var (knobs));
    root->setProperty ("vu_per_skin", juce::var (vu));
    return juce::var (root);
}

int run (const juce::File& out)
{
    if (! fonts.load())
    {
        std::fprintf (stderr, "zantor-skingen: DejaVu Sans not found under /usr/share/fonts/truetype/dejavu (fonts-dejavu-core)\n");
        return 1;
    }

    const auto table = elementTable();
    const std::vector<Style> styles { nevyStyle(), amokStyle() };
    for (const auto& s : styles)
        if (! writeSkin (s, table, out.getChildFile ("skins").getChildFile (s.name)))
        {
            std::fprintf (stderr, "zantor-skingen: could not write the skin %s\n", s.name.toRawUTF8());
            return 1;
        }

    const auto configs = out.getChildFile ("configs");
    configs.createDirectory();
    if (! configs.getChildFile ("gui_controls.json").replaceWithText (juce::JSON::toString (controls (styles)) + "\n")
        || ! out.getChildFile ("skin-probes.json").replaceWithText (juce::JSON::toString (probes (table)) + "\n"))
    {
        std::fprintf (stderr, "zantor-skingen: could not write the configs\n");
        return 1;
    }
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: zantor-skingen <output folder>\n");
        return 2;
    }
    const auto result = run (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    fonts = {};
    juce::DeletedAtShutdown::deleteAll();
    return result;
}
