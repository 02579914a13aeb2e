// SPDX-License-Identifier: GPL-3.0-or-later
#include "Faceplate.h"

#include "Sprites.h"

namespace zantor::skingen
{
namespace
{
// Paints the panel in layers whose order matters: a vertical gradient, grain written straight into
// those pixels, then the header band, rules, titles, section plates and screws on top. The grain
// reads what the gradient left, so it must follow the fill.
void drawPanel (Graphics& g, const Style& s, juce::Random& random, Image& image)
{
    g.setGradientFill (juce::ColourGradient (s.panelTop, 0, 190, s.panelBottom, 0, (float) kCanvasHeight, false));
    g.fillAll();

    // A fine horizontal grain.
    {
        // The braces end the BitmapData's life with the grain loop, before Graphics draws on the
        // same image again.
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);
        for (int y = 186; y < kCanvasHeight; ++y)
        {
            // Each row gets one random offset and each pixel a further one, which gives streaks
            // along the rows. The draws come in a fixed order, so with the fixed seed the grain
            // repeats exactly. On a dark style the row term spans ±0.0175, so the total stays
            // within about ±0.0275, at most 7 of 255 levels.
            const float line = (random.nextFloat() - 0.5f) * (s.dark ? 0.035f : 0.025f);
            for (int x = 0; x < kCanvasWidth; ++x)
            {
                const float grain = line + (random.nextFloat() - 0.5f) * 0.02f;
                auto c = pixels.getPixelColour (x, y);
                // Scales the offset to 0–255 and clamps it: a grain of 0.02 adds 5 (5.1 truncated)
                // to each channel, and a channel already at 253 stops at 255.
                const auto adjust = [grain] (juce::uint8 v)
                { return (juce::uint8) juce::jlimit (0, 255, (int) v + (int) (grain * 255.0f)); };
                pixels.setPixelColour (x, y, Colour (adjust (c.getRed()), adjust (c.getGreen()), adjust (c.getBlue())));
            }
        }
    }

    // The band the preset bar covers, and the header strip below it.
    g.setColour (s.header);
    // The band covers rows 0 to 185, so the grain, which starts at row 186, never shows under it.
    g.fillRect (0, 0, kCanvasWidth, 186);
    g.setColour (s.dark ? juce::Colours::black : s.sectionEdge);
    // A 3-px rule at rows 184–186 marks the band's lower edge; it is black on dark styles.
    g.fillRect (0, 184, kCanvasWidth, 3);
    // The section-edge rule at 266–267 and the engrave rule below it at 268–269 read together as a
    // groove under the header strip.
    g.setColour (s.engrave);
    g.fillRect (0, 268, kCanvasWidth, 2);
    g.setColour (s.sectionEdge);
    g.fillRect (0, 266, kCanvasWidth, 2);

    // The headings sit in the strip between the band and the groove, at fixed canvas positions.
    text (g, "ZANTOR", { 48, 196, 400, 60 }, font (fonts.bold, 52.0f, 0.12f), s.heading,
          juce::Justification::centredLeft);
    text (g, "VAVOZUZ", { 300, 196, 400, 60 }, font (fonts.regular, 52.0f, 0.12f), s.text,
          juce::Justification::centredLeft);
    text (g, "STEREO CHANNEL", { 610, 202, 300, 50 }, font (fonts.condensedBold, 26.0f, 0.15f), s.textDim,
          juce::Justification::centredLeft);
    text (g, "LINK", { 900, 198, 100, 56 }, font (fonts.bold, 28.0f, 0.12f), s.textDim,
          juce::Justification::centredRight);

    // Sections: a slightly raised plate, an engraved edge and the title.
    for (const auto& section : sections())
    {
        // The plate is filled at 65% alpha so the grain shows through. The engrave stroke, offset
        // 1.5 px down and right, goes on before the edge stroke, so only a sliver of it shows as a
        // shadow. The title sits in a 44-px band 8 px below the plate's top.
        const auto r = section.r.toFloat();
        g.setColour (s.section.withAlpha (0.65f));
        g.fillRoundedRectangle (r, 14.0f);
        g.setColour (s.engrave);
        g.drawRoundedRectangle (r.translated (1.5f, 1.5f), 14.0f, 2.5f);
        g.setColour (s.sectionEdge);
        g.drawRoundedRectangle (r, 14.0f, 2.5f);
        text (g, section.title, { r.getX(), r.getY() + 8.0f, r.getWidth(), 44.0f }, font (fonts.bold, 34.0f, 0.14f),
              s.heading);
    }

    // Screws in the corners of the panel.
    for (const auto p : { PointF (14, 200), PointF (14, 1358), PointF (2762, 200) })
    {
        // The radial gradient is centred 4 px up-left of the screw and reaches 8 px down-right;
        // the slot is a 12-px diagonal.
        g.setGradientFill (
            juce::ColourGradient (s.bezelLight, p.translated (-4, -4), s.bezel, p.translated (8, 8), true));
        g.fillEllipse (centred (p, 18, 18));
        g.setColour (juce::Colours::black.withAlpha (0.6f));
        g.drawLine (p.x - 6, p.y - 6, p.x + 6, p.y + 6, 2.5f);
    }
}

// Draws the meter face in the needle row's rectangle. Its pivot comes from the row's fractional
// pivotX/pivotY over the row's size, as in needleSprite, and its marks use vuAngleDeg, the mapping
// the needle follows.
void drawVuFace (Graphics& g, const Style& s, const Row& needle)
{
    const auto face = needle.r.toFloat();
    g.setColour (s.vuFace);
    g.fillRoundedRectangle (face, 6.0f);
    // A radial gradient, clear at the centre, darkens the face toward its edges.
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.0f), face.getCentreX(),
                                             face.getCentreY(), Colour (0x30806030), face.getX(), face.getY(), true));
    g.fillRoundedRectangle (face, 6.0f);

    const PointF pivot (face.getX() + needle.pivotX * face.getWidth(), face.getY() + needle.pivotY * face.getHeight());
    // Leaves 70 px between the arc and the top of the face: a pivot 268 px below the face top
    // gives an arc of 198.
    const auto arc = pivot.y - face.getY() - 70.0f; // radius of the scale's inner edge

    // The scale: black up to 0 VU, red above, marks where the needle points.
    juce::Path black, red;
    // addCentredArc takes radians clockwise from 12 o'clock, as polar does in degrees, so arcs and
    // marks line up. The red band is centred 6 px outside the black line. It is 14 px wide, with
    // butt ends so it stops at 0 and +3.
    black.addCentredArc (pivot.x, pivot.y, arc, arc, 0.0f, vuAngleDeg (-20) * kPi / 180, vuAngleDeg (0) * kPi / 180,
                         true);
    red.addCentredArc (pivot.x, pivot.y, arc + 6, arc + 6, 0.0f, vuAngleDeg (0) * kPi / 180, vuAngleDeg (3) * kPi / 180,
                       true);
    g.setColour (s.vuInk);
    g.strokePath (black, juce::PathStrokeType (3.5f));
    g.setColour (s.vuRed);
    g.strokePath (red, juce::PathStrokeType (14.0f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));

    const struct
    {
        float vu;
        const char* label;
        bool major;
    } marks[] = {
        { -20, "20", true }, { -15, nullptr, false }, { -10, "10", true },    { -7, "7", true },
        { -5, "5", true },   { -3, "3", true },       { -2, nullptr, false }, { -1, nullptr, false },
        { 0, "0", true },    { 1, "1", true },        { 2, "2", true },       { 3, "3", true },
    };
    // Major marks run 26 px out from the arc and minor ones 16 px; labels sit 46 px out. Only
    // marks above 0 take the red ink, so 0 stays black.
    for (const auto& m : marks)
    {
        const auto a = vuAngleDeg (m.vu);
        const auto ink = m.vu > 0 ? s.vuRed : s.vuInk;
        g.setColour (ink);
        g.drawLine (juce::Line<float> (polar (pivot, arc, a), polar (pivot, arc + (m.major ? 26.0f : 16.0f), a)),
                    m.major ? 4.0f : 3.0f);
        if (m.label != nullptr)
            textAt (g, m.label, polar (pivot, arc + 46.0f, a), font (fonts.bold, 28.0f), ink);
    }
    // The signs sit beside the end figures, 30 px left of the 20 and 24 px right of the 3.
    textAt (g, "-", polar (pivot, arc + 46.0f, vuAngleDeg (-20)).translated (-30, 0), font (fonts.bold, 30.0f),
            s.vuInk);
    textAt (g, "+", polar (pivot, arc + 46.0f, vuAngleDeg (3)).translated (24, 0), font (fonts.bold, 30.0f), s.vuRed);

    // The VU legend is centred above the pivot, at 45% of the arc radius.
    text (g, "VU", centred ({ pivot.x, pivot.y - arc * 0.45f }, 120, 50), font (fonts.bold, 40.0f, 0.1f),
          s.vuInk.withAlpha (0.85f));
}

// Draws a knob's static parts: a shadow, eleven ticks across the pointer range, the figures and
// the name. The row's width is taken as the cap's diameter.
void drawKnobScale (Graphics& g, const Style& s, const Row& row)
{
    const auto c = row.r.toFloat().getCentre();
    const auto r = (float) row.r.getWidth() * 0.5f;

    // Shadow under the cap.
    g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (s.dark ? 0.7f : 0.35f),
                                             c.translated (0, 6), juce::Colours::black.withAlpha (0.0f),
                                             { c.x + r * 1.12f, c.y + 6 }, true));
    // The shadow is 2.24 radii wide and 6 px low, so it shows as a dark rim below the cap sprite.
    g.fillEllipse (centred (c.translated (0, 6), r * 2.24f, r * 2.24f));

    // Ticks every tenth of the range, long at the labelled ones; figures outside.
    const int steps = 10;
    for (int i = 0; i <= steps; ++i)
    {
        const auto a = kKnobMinDeg + (kKnobMaxDeg - kKnobMinDeg) * (float) i / (float) steps;
        // A tick is long where a figure falls: with n figures, every (10 / (n − 1))th tick is
        // long. So 3 figures make ticks 0, 5 and 10 long, and 6 figures every second one; figures
        // land on long ticks when n − 1 divides 10.
        const bool major = i % (steps / ((int) row.scale.size() - 1)) == 0;
        g.setColour (major ? s.text : s.textDim);
        g.drawLine (juce::Line<float> (polar (c, r + 8.0f, a), polar (c, r + (major ? 30.0f : 20.0f), a)),
                    major ? 5.0f : 3.0f);
    }
    // Figures are spaced evenly from −120° (lower left) to +120°. textAround places each one's
    // nearest edge at r + 36, 6 px beyond the long ticks' reach.
    for (size_t i = 0; i < row.scale.size(); ++i)
    {
        const auto a = kKnobMinDeg + (kKnobMaxDeg - kKnobMinDeg) * (float) i / (float) (row.scale.size() - 1);
        textAround (g, row.scale[i], c, r + 36.0f, a, font (fonts.bold, 28.0f), s.text);
    }
    // The knob's name goes in a 260×40 box centred 64 px below the circle's bottom.
    text (g, row.label, centred ({ c.x, c.y + r + 64.0f }, 260, 40), font (fonts.bold, 32.0f, 0.12f), s.heading);
}

// Draws a rotary switch's static parts: a shadow, a ring at 0.86 of the radius, and a tick and
// label per detent. Each detent angle is in degrees clockwise from 12 o'clock, as polar takes it.
void drawSelectorScale (Graphics& g, const Style& s, const Row& row)
{
    const auto c = row.r.toFloat().getCentre();
    const auto r = (float) row.r.getWidth() * 0.5f;
    g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (s.dark ? 0.7f : 0.35f),
                                             c.translated (0, 5), juce::Colours::black.withAlpha (0.0f),
                                             { c.x + r, c.y + 5 }, true));
    g.fillEllipse (centred (c.translated (0, 5), r * 2.0f, r * 2.0f));
    g.setColour (s.sectionEdge);
    g.drawEllipse (centred (c, r * 1.72f, r * 1.72f), 3.0f);
    for (const auto& d : row.detents)
    {
        g.setColour (s.text);
        g.drawLine (juce::Line<float> (polar (c, r * 0.95f, d.first), polar (c, r * 1.18f, d.first)), 5.0f);
        // Ticks run from 0.95 to 1.18 of the radius and labels start at 1.24; selectors wider than
        // 180 px get the larger 30-px type.
        textAround (g, d.second, c, r * 1.24f, d.first, font (fonts.bold, r > 90 ? 30.0f : 26.0f, 0.04f), s.text);
    }
}

// Draws the lamp switched off. lampSprite uses the same lens radius (0.30 of the row width) and
// highlight ellipse, so the lit lens coincides with this one when the sprite fills the row. The
// bezel ring is 5 px wider than the lens all round.
void drawUnlitLamp (Graphics& g, const Style& s, const Row& row)
{
    const auto b = row.r.toFloat();
    const auto c = b.getCentre();
    const auto lens = b.getWidth() * 0.30f;
    const auto colour = glowColour (s, row.glow);
    g.setColour (s.lampBezel);
    g.fillEllipse (centred (c, 2 * lens + 10, 2 * lens + 10));
    // The lens is the glow colour darkened and desaturated, more so on dark styles, and lightest
    // toward the upper left where the highlight sits.
    g.setGradientFill (juce::ColourGradient (colour.darker (s.dark ? 2.2f : 1.6f).withMultipliedSaturation (0.6f),
                                             c.translated (-lens * 0.3f, -lens * 0.3f),
                                             colour.darker (3.5f).withMultipliedSaturation (0.5f), { c.x + lens, c.y },
                                             true));
    g.fillEllipse (centred (c, 2 * lens, 2 * lens));
    g.setColour (juce::Colours::white.withAlpha (0.22f));
    g.fillEllipse (centred (c.translated (-lens * 0.3f, -lens * 0.35f), lens * 0.55f, lens * 0.4f));

    if (row.caption.isNotEmpty())
    {
        const auto f = font (fonts.bold, 26.0f, 0.04f);
        // Above and Below get centred boxes wider than the lamp. Right and Left get narrow 30- and
        // 56-px boxes justified toward the lamp.
        switch (row.side)
        {
            case Row::Side::Above:
                text (g, row.caption, { b.getX() - 20, b.getY() - 36, b.getWidth() + 40, 32 }, f, s.text);
                break;
            case Row::Side::Right:
                text (g, row.caption, { b.getRight() + 2, b.getY(), 30, b.getHeight() }, f, s.text,
                      juce::Justification::centredLeft);
                break;
            case Row::Side::Left:
                text (g, row.caption, { b.getX() - 60, b.getY(), 56, b.getHeight() }, f, s.text,
                      juce::Justification::centredRight);
                break;
            case Row::Side::Below:
                text (g, row.caption, { b.getX() - 40, b.getBottom() + 2, b.getWidth() + 80, 30 }, f, s.text);
                break;
        }
    }
}

// Draws the cap switched off. capFace gives the same rectangle capSprite lights, so the lit face
// covers this one. A 4-px-low shadow and a gradient go down first, then a 16% wash of the glow
// colour hints at the lit colour.
void drawUnlitCap (Graphics& g, const Style& s, const Row& row)
{
    const auto face = capFace (row, row.r.toFloat());
    g.setColour (juce::Colours::black.withAlpha (s.dark ? 0.6f : 0.25f));
    g.fillRoundedRectangle (face.translated (0, 4).expanded (2), 10.0f);
    g.setGradientFill (juce::ColourGradient (s.capUnlit.brighter (0.12f), 0, face.getY(), s.capUnlit.darker (0.12f), 0,
                                             face.getBottom(), false));
    g.fillRoundedRectangle (face, 8.0f);
    g.setColour (glowColour (s, row.glow).withAlpha (0.16f));
    g.fillRoundedRectangle (face, 8.0f);
    g.setColour (juce::Colours::black.withAlpha (0.5f));
    g.drawRoundedRectangle (face, 8.0f, 2.5f);
    // The label is 46% of the face height, as on the lit sprite, so the text stays put when the
    // cap lights.
    text (g, row.label, face, font (fonts.bold, face.getHeight() * 0.46f, 0.04f), s.capUnlitText);
    // The caption goes in a 300-px box centred 6 px below the face.
    if (row.caption.isNotEmpty())
        text (g, row.caption, { face.getCentreX() - 150, face.getBottom() + 6, 300, 32 },
              font (fonts.bold, 26.0f, 0.08f), s.text);
}

// The banner's plate when it is not shown: dark glass with the legend barely visible.
void drawUnlitBanner (Graphics& g, const Style& s, const Row& row)
{
    // Inset 2 px, like bannerSprite, so the lit banner lands on the same plate.
    const auto b = row.r.toFloat().reduced (2.0f);
    g.setColour (s.dark ? Colour (0xff1a1c1f) : Colour (0xff4d4841));
    g.fillRoundedRectangle (b, 10.0f);
    g.setColour (juce::Colours::black.withAlpha (0.55f));
    g.drawRoundedRectangle (b, 10.0f, 3.0f);
    text (g, row.label, b, font (fonts.bold, 32.0f, 0.12f), s.amber.withAlpha (0.22f));
}

// The plate shared by the arrow, text and skin-switch faces: a 3-px-low shadow, a top-to-bottom
// gradient, then an outline.
void drawButtonFace (Graphics& g, const Style& s, RectF r)
{
    g.setColour (juce::Colours::black.withAlpha (s.dark ? 0.55f : 0.22f));
    g.fillRoundedRectangle (r.translated (0, 3), 8.0f);
    g.setGradientFill (
        juce::ColourGradient (s.button.brighter (0.15f), 0, r.getY(), s.button.darker (0.1f), 0, r.getBottom(), false));
    g.fillRoundedRectangle (r, 8.0f);
    g.setColour (juce::Colours::black.withAlpha (0.45f));
    g.drawRoundedRectangle (r, 8.0f, 2.0f);
}

void drawHotspotFace (Graphics& g, const Style& s, const Row& row)
{
    // Inset 3 px so the shadow stays within the hotspot; Face::None leaves the hotspot blank.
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
            // d flips the triangle. For ArrowUp (d = −1) the base lies 8 px below the centre and
            // the tip 11 px above; ArrowDown mirrors it.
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
            // The face splits into halves, and the current style's half is filled with the heading
            // colour. A style named "nevy" highlights the left half; any other name highlights the
            // right.
            auto left = r.reduced (6.0f), right = left.removeFromRight (left.getWidth() / 2);
            auto& current = s.name == "nevy" ? left : right;
            g.setColour (s.heading.withAlpha (0.9f));
            g.fillRoundedRectangle (current, 6.0f);
            text (g, "NEVY", left, font (fonts.bold, 24.0f, 0.06f),
                  s.name == "nevy" ? Colour (0xff16130e) : s.buttonText);
            text (g, "AMOK", right, font (fonts.bold, 24.0f, 0.06f),
                  s.name == "amok" ? Colour (0xfff8f2e4) : s.buttonText);
            // The "SKIN" caption sits outside the button, in a 90-px box ending 10 px to its left.
            text (g, "SKIN", { r.getX() - 100, r.getY(), 90, r.getHeight() }, font (fonts.bold, 26.0f, 0.1f), s.textDim,
                  juce::Justification::centredRight);
            break;
        }
    }
}
} // namespace

// Builds the image in this order: panel, meter faces with their channel legends, fixed group
// captions, the phase scale, then each row's static part. The image is RGB without alpha and
// starts cleared. The seed depends only on whether the style is dark.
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
            // The meter's side is its id up to the first "-"; the LED row ids for that side are
            // built from it.
            const auto side = row.id.upToFirstOccurrenceOf ("-", false, false);
            const auto l =
                table.end()
                != std::find_if (table.begin(), table.end(), [&] (const Row& r) { return r.id == side + "-L-24-led"; });
            // The legend is drawn only when the left LED row exists; the right row is then taken
            // as present too.
            if (l)
            {
                const auto& first = *std::find_if (table.begin(), table.end(),
                                                   [&] (const Row& r) { return r.id == side + "-L-24-led"; });
                const auto& second = *std::find_if (table.begin(), table.end(),
                                                    [&] (const Row& r) { return r.id == side + "-R-24-led"; });
                const auto f = font (fonts.bold, 28.0f);
                // "L" and "R" go in 40-px boxes 56 px left of each LED row, and "dB" goes above
                // the left one.
                text (g, "L", { (float) first.r.getX() - 56, (float) first.r.getY(), 40, (float) first.r.getHeight() },
                      f, s.text);
                text (g, "R",
                      { (float) second.r.getX() - 56, (float) second.r.getY(), 40, (float) second.r.getHeight() }, f,
                      s.text);
                text (g, "dB", { (float) first.r.getX() - 60, (float) first.r.getY() - 36, 48, 32 },
                      font (fonts.bold, 26.0f), s.textDim);
            }
        }

    // Captions that belong to groups of elements.
    text (g, "TRUERAIL SUPPLY", { 610, 862, 480, 40 }, font (fonts.bold, 28.0f, 0.12f), s.textDim);
    text (g, "OVERSAMPLING", { 610, 1066, 480, 40 }, font (fonts.bold, 28.0f, 0.12f), s.textDim);
    text (g, "PHASE", { 1828, 596, 200, 40 }, font (fonts.bold, 26.0f, 0.12f), s.textDim);
    {
        // The figures lie on a 198-px half circle above (1928, 640). Angles here run clockwise
        // from 9 o'clock, not from 12 as in polar. So 0° lands at (1730, 640), 90° at (1928, 442)
        // and 180° at (2126, 640); each figure gets a degree sign.
        const auto c = PointF (1928, 640);
        for (const auto& p : { std::pair<float, const char*> { 0.0f, "0" },
                               { 45.0f, "45" },
                               { 90.0f, "90" },
                               { 135.0f, "135" },
                               { 180.0f, "180" } })
        {
            const auto a = p.first * kPi / 180.0f;
            textAt (g, String (p.second) + juce::String::charToString ((juce::juce_wchar) 0x00b0),
                    { c.x - 198.0f * std::cos (a), c.y - 198.0f * std::sin (a) }, font (fonts.bold, 26.0f), s.text);
        }
    }

    // The rows draw in table order, so later rows cover earlier ones and all of them cover the
    // panel and captions.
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
                // Model −1 falls to drawTransformer's default case, the squat can; overlay rows
                // otherwise show only through their sprites.
                if (row.model == 0 && row.heat == 0) // the neutral picture under every overlay
                    drawTransformer (g, s, row.r.toFloat(), -1, 0, "A2503");
                break;
            case Kind::Banner: drawUnlitBanner (g, s, row); break;
            // These kinds add nothing here; the needle's face was drawn in the first loop.
            case Kind::Faceplate:
            case Kind::Needle:
            case Kind::Cover: break;
        }
    }
    return image;
}
} // namespace zantor::skingen
