// SPDX-License-Identifier: GPL-3.0-or-later
#include "Sprites.h"

#include "Faceplate.h"

namespace zantor::skingen
{
// Sprites. Each is drawn at its element's size (a canvas pixel is a sprite pixel).
namespace
{
// Each sprite starts as a cleared ARGB image the size of its row; the 1-px minimum keeps a
// zero-sized row from giving an empty image.
Image blank (RectI r) { return Image (Image::ARGB, juce::jmax (1, r.getWidth()), juce::jmax (1, r.getHeight()), true); }

// The lit lamp: a halo that fills the row box and fades to clear at half its width. Then comes the
// lens, with the same radius and highlight position as drawUnlitLamp but a near-white core and a
// stronger highlight.
Image lampSprite (const Style& s, const Row& row)
{
    auto image = blank (row.r);
    Graphics g (image);
    const auto b = image.getBounds().toFloat();
    const auto c = b.getCentre();
    const auto colour = glowColour (s, row.glow);
    const auto lens = b.getWidth() * 0.30f;

    // Halo, then the lens: a hot white core in the LED's colour.
    g.setGradientFill (juce::ColourGradient (colour.withAlpha (0.75f), c, colour.withAlpha (0.0f),
                                             { c.x + b.getWidth() * 0.5f, c.y }, true));
    g.fillEllipse (b);
    // The core's bright point sits slightly up-left, in line with the highlight.
    juce::ColourGradient core (Colour (0xffffffff).interpolatedWith (colour, 0.25f),
                               c.translated (-lens * 0.2f, -lens * 0.25f), colour, { c.x + lens, c.y }, true);
    g.setGradientFill (core);
    g.fillEllipse (centred (c, 2 * lens, 2 * lens));
    g.setColour (juce::Colours::white.withAlpha (0.7f));
    g.fillEllipse (centred (c.translated (-lens * 0.3f, -lens * 0.35f), lens * 0.55f, lens * 0.4f));
    return image;
}
} // namespace

// Shared by capSprite and drawUnlitCap so the lit and unlit faces coincide: the given rectangle
// inset 6 px, whatever the row.
RectF capFace (const Row& row, RectF local)
{
    juce::ignoreUnused (row);
    return local.reduced (6.0f);
}

namespace
{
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
        // Six rings, outermost first, each 1 px tighter: alpha 0.07 at 6 px out, rising to 0.42 at
        // 1 px. Stacked, they make the glow strongest next to the face.
        g.setColour (colour.withAlpha (0.07f * (float) (7 - i)));
        g.fillRoundedRectangle (face.expanded ((float) i), 10.0f + (float) i);
    }
    // A vertical fill, brightest at the top with a middle stop at 45%, then a white highlight over
    // the top 28% of the face, inset 5 px.
    juce::ColourGradient fill (colour.brighter (0.6f), face.getX(), face.getY(), colour, face.getX(), face.getBottom(),
                               false);
    fill.addColour (0.45, colour.brighter (0.25f));
    g.setGradientFill (fill);
    g.fillRoundedRectangle (face, 8.0f);
    g.setColour (juce::Colours::white.withAlpha (0.35f));
    g.fillRoundedRectangle (face.reduced (5.0f).withHeight (face.getHeight() * 0.28f), 5.0f);
    g.setColour (colour.darker (0.6f));
    g.drawRoundedRectangle (face, 8.0f, 2.5f);
    // The label has the same size as on drawUnlitCap, in the lit text colour.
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
    // The outer radius is 0.47 of the row width, leaving a small margin round the teeth.
    const auto r = b.getWidth() * 0.47f;

    // Edge: knurls (nevy) or flutes (amok).
    juce::Path edge;
    // The edge polygon alternates full and inset radii at steps of 360 / (2 × teeth) degrees.
    // Fluted styles get 18 teeth, a 10° step and a 4.5% inset, rounded afterwards; others get 48
    // teeth, 3.75° and 2.5%.
    const int teeth = s.fluted ? 18 : 48;
    for (int i = 0; i < teeth * 2; ++i)
    {
        const auto a = (float) i / (float) (teeth * 2) * 360.0f;
        const auto radius = s.fluted ? (i % 2 == 0 ? r : r * 0.955f) : (i % 2 == 0 ? r : r * 0.975f);
        const auto p = polar (c, radius, a);
        if (i == 0)
            edge.startNewSubPath (p);
        else
            edge.lineTo (p);
    }
    edge.closeSubPath();
    if (s.fluted)
        edge = edge.createPathWithRoundedCorners (6.0f);
    g.setGradientFill (
        juce::ColourGradient (s.knobRim.brighter (0.3f), c, s.knobRim.darker (0.5f), { c.x + r, c.y }, true));
    g.fillPath (edge);

    // Body and the slightly domed top.
    const auto body = r * (s.fluted ? 0.86f : 0.88f);
    // The body fills inside the teeth, the thin ring marks its edge, and a domed top at 0.78 of
    // the body radius is brightest at its centre.
    g.setGradientFill (
        juce::ColourGradient (s.knobBody.brighter (0.25f), c, s.knobBody.darker (0.35f), { c.x + body, c.y }, true));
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
    // The pointer lies at 0°, straight up, the middle of the knob range. It runs from a quarter of
    // the body radius to just inside the rim.
    const juce::Line<float> line (polar (c, body * 0.25f, 0.0f), polar (c, r * 0.97f, 0.0f));
    // The outline goes first and 5 px wider, so 2.5 px shows each side of the pointer: dark on
    // dark styles, light on light ones.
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
    // The base is 0.40 of the width. The bar reaches beyond it, its tip 3% below the top and its
    // foot 10% above the bottom.
    const auto r = b.getWidth() * 0.40f;

    g.setGradientFill (
        juce::ColourGradient (s.knobRim.brighter (0.2f), c, s.knobRim.darker (0.6f), { c.x + r, c.y }, true));
    g.fillEllipse (centred (c, 2 * r, 2 * r));

    // Pointer bar with an arrow tip at the top.
    const auto barW = b.getWidth() * 0.26f, top = b.getY() + b.getHeight() * 0.03f,
               bottom = b.getBottom() - b.getHeight() * 0.10f;
    juce::Path bar;
    // The outline runs from the tip at top centre down both sides, with two quadratic curves
    // rounding the foot.
    bar.startNewSubPath (c.x, top);
    bar.lineTo (c.x + barW / 2, top + barW * 0.8f);
    bar.lineTo (c.x + barW / 2, bottom - barW * 0.3f);
    bar.quadraticTo (c.x + barW / 2, bottom, c.x, bottom);
    bar.quadraticTo (c.x - barW / 2, bottom, c.x - barW / 2, bottom - barW * 0.3f);
    bar.lineTo (c.x - barW / 2, top + barW * 0.8f);
    bar.closeSubPath();
    // The stroke goes on before the fill, so the fill hides the inner half of the 5-px outline and
    // 2.5 px stays outside.
    g.setColour (juce::Colours::black.withAlpha (0.45f));
    g.strokePath (bar, juce::PathStrokeType (5.0f));
    g.setGradientFill (juce::ColourGradient (s.knobBody.brighter (0.35f), c.x - barW / 2, c.y, s.knobBody.darker (0.2f),
                                             c.x + barW / 2, c.y, false));
    g.fillPath (bar);
    g.setColour (s.knobPointer);
    // A pointer line runs down the bar from 10 px below the tip to just above the centre.
    g.drawLine (c.x, top + 10.0f, c.x, c.y - r * 0.15f, 6.0f);
    return image;
}

// The needle in sprite-local pixels: the pivot is pivotX/pivotY times the row size, the fractions
// drawVuFace applies to the face. It points straight up, angle 0 in polar's terms, and its tip
// stops 38 px below the sprite's top.
Image needleSprite (const Style& s, const Row& row)
{
    auto image = blank (row.r);
    Graphics g (image);
    const PointF pivot (row.pivotX * (float) row.r.getWidth(), row.pivotY * (float) row.r.getHeight());
    const auto length = pivot.y - 38.0f;
    g.setColour (juce::Colours::black.withAlpha (0.18f)); // a faint shadow on the face
    // The shadow is offset 5 px right and ends 4 px short of the tip.
    g.drawLine (pivot.x + 5.0f, pivot.y, pivot.x + 5.0f, pivot.y - length + 4.0f, 4.0f);
    g.setColour (s.dark ? Colour (0xff141414) : s.vuRed.darker (0.3f));
    // The first three quarters are 4.5 px wide and the tip 3 px. The colour is fixed on dark
    // styles and a darkened vuRed otherwise.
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
    // The window is the box inset 16 px, and the bezel is the ring between them.
    const auto window = b.reduced (16.0f);

    juce::Path frame;
    frame.addRoundedRectangle (b, 14.0f);
    frame.addRoundedRectangle (window, 6.0f);
    // Even-odd filling turns the inner rounded rectangle into a hole, so only the ring is painted
    // and the face shows through.
    frame.setUsingNonZeroWinding (false);
    g.setGradientFill (
        juce::ColourGradient (s.bezelLight, b.getX(), b.getY(), s.bezel, b.getX(), b.getBottom(), false));
    g.fillPath (frame);
    g.setColour (juce::Colours::black.withAlpha (0.5f));
    g.drawRoundedRectangle (window, 6.0f, 2.5f);

    // Shroud over the pivot.
    const auto shroud = RectF (window.getX(), window.getBottom() - 46.0f, window.getWidth(), 46.0f);
    juce::Path p;
    // A 46-px band across the bottom of the window, rounded only at its top corners, hides the
    // pivot.
    p.addRoundedRectangle (shroud.getX(), shroud.getY(), shroud.getWidth(), shroud.getHeight(), 18.0f, 18.0f, true,
                           true, false, false);
    g.setGradientFill (
        juce::ColourGradient (s.bezel.brighter (0.35f), 0, shroud.getY(), s.bezel, 0, shroud.getBottom(), false));
    g.fillPath (p);

    // Glass: a soft diagonal sheen.
    juce::Path sheen;
    // The sheen runs from the window's top-left corner, slants down to the shroud's top edge, and
    // fades toward the window's centre.
    sheen.startNewSubPath (window.getX(), window.getY());
    sheen.lineTo (window.getX() + window.getWidth() * 0.55f, window.getY());
    sheen.lineTo (window.getX() + window.getWidth() * 0.25f, window.getBottom() - 46.0f);
    sheen.lineTo (window.getX(), window.getBottom() - 46.0f);
    sheen.closeSubPath();
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.16f), window.getX(), window.getY(),
                                             juce::Colours::white.withAlpha (0.0f), window.getCentreX(),
                                             window.getCentreY(), false));
    g.fillPath (sheen);
    return image;
}
} // namespace

// One drawing from the back to the front: the bay and its heat glow, the model's body (one case
// of a switch per model, each a few shapes on the same area and shading), the label.
void drawTransformer (Graphics& g, const Style& s, RectF bay, int model, int heat, const String& label)
{
    // Heat 2 has its own glow colour and every other heat shares one. The metal colour has one
    // value per heat, and at heat 0 it depends on whether the style is dark.
    const Colour heatColour = heat == 2 ? Colour (0xffff3a1c) : Colour (0xffffa326);
    const auto metal = heat == 0 ? (s.dark ? Colour (0xff7d848c) : Colour (0xff8a9097))
                                 : (heat == 1 ? Colour (0xffc98b3a) : Colour (0xffd8452a));

    g.setColour (s.bay);
    g.fillRoundedRectangle (bay, 12.0f);
    // Only heat above 0 glows: a radial fill centred 14 px above the bay's centre, at 0.75 alpha
    // for heat 2 and 0.55 for heat 1.
    if (heat > 0)
    {
        const auto c = bay.getCentre().translated (0.0f, -14.0f);
        g.setGradientFill (juce::ColourGradient (heatColour.withAlpha (heat == 2 ? 0.75f : 0.55f), c,
                                                 heatColour.withAlpha (0.0f), { c.x + bay.getWidth() * 0.55f, c.y },
                                                 true));
        g.fillRoundedRectangle (bay, 12.0f);
    }
    g.setColour (juce::Colours::black.withAlpha (0.35f));
    g.drawRoundedRectangle (bay, 12.0f, 3.0f);

    // The model's area is the bay inset 40 px at the sides and 26 px top and bottom, then 40 px
    // more off the bottom. That leaves 66 px below it, room for the 48-px label band.
    const auto area = bay.reduced (40.0f, 26.0f).withTrimmedBottom (40.0f);
    const auto c = area.getCentre();
    const juce::ColourGradient shade (metal.brighter (0.45f), area.getX(), area.getY(), metal.darker (0.55f),
                                      area.getRight(), area.getBottom(), false);
    const auto outline = juce::Colours::black.withAlpha (0.6f);

    // Any model outside 0–3, such as the −1 the faceplate passes, falls to the default picture.
    switch (model)
    {
        case 0: // a tall round can with a seam band
        {
            const auto can = centred (c, area.getWidth() * 0.62f, area.getHeight());
            juce::ColourGradient body (metal.darker (0.4f), can.getX(), 0, metal.darker (0.4f), can.getRight(), 0,
                                       false);
            body.addColour (0.35, metal.brighter (0.6f));
            g.setGradientFill (body);
            g.fillRoundedRectangle (can, 14.0f);
            g.setColour (outline);
            g.drawRoundedRectangle (can, 14.0f, 3.0f);
            g.drawLine (can.getX(), can.getY() + can.getHeight() * 0.2f, can.getRight(),
                        can.getY() + can.getHeight() * 0.2f, 3.0f);
            g.drawLine (can.getX(), can.getY() + can.getHeight() * 0.8f, can.getRight(),
                        can.getY() + can.getHeight() * 0.8f, 3.0f);
            break;
        }
        case 1: // laminated core with a winding
        {
            const auto core = centred (c, area.getWidth(), area.getHeight() * 0.86f);
            g.setGradientFill (shade);
            g.fillRect (core);
            g.setColour (outline);
            // Eleven lines split the core into twelve laminations.
            for (int i = 1; i < 12; ++i)
                g.drawHorizontalLine ((int) (core.getY() + core.getHeight() * (float) i / 12.0f), core.getX(),
                                      core.getRight());
            g.drawRect (core, 3.0f);
            const auto coil = centred (c, core.getWidth() * 0.42f, core.getHeight() * 1.08f);
            juce::ColourGradient copper (Colour (0xff8a4a1c), coil.getX(), 0, Colour (0xff8a4a1c), coil.getRight(), 0,
                                         false);
            copper.addColour (0.4, Colour (0xffe4a060));
            g.setGradientFill (copper);
            g.fillRoundedRectangle (coil, 10.0f);
            g.setColour (outline);
            g.drawRoundedRectangle (coil, 10.0f, 3.0f);
            // At heat above 0, the coil gets a 45% wash of the glow colour.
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
            g.setGradientFill (
                juce::ColourGradient (metal.brighter (0.5f), c, metal.darker (0.5f), { c.x + d * 0.5f, c.y }, true));
            g.fillEllipse (outer);
            g.setColour (s.bay);
            // The centre hole, 0.42 of the diameter, is painted in the bay colour.
            g.fillEllipse (centred (c, d * 0.42f, d * 0.42f));
            if (heat > 0)
            {
                g.setColour (heatColour.withAlpha (0.3f));
                g.fillEllipse (centred (c, d * 0.42f, d * 0.42f));
            }
            g.setColour (outline);
            // There are 36 winding lines, one every 10°, from the hole's edge (0.21 d) to the
            // outer edge (0.5 d).
            for (int i = 0; i < 36; ++i)
                g.drawLine (juce::Line<float> (polar (c, d * 0.21f, (float) i * 10.0f),
                                               polar (c, d * 0.5f, (float) i * 10.0f)),
                            2.0f);
            g.drawEllipse (outer, 3.0f);
            break;
        }
        case 3: // square shielded box with mounting ears
        {
            const auto box = centred (c, area.getWidth() * 0.72f, area.getHeight() * 0.8f);
            g.setColour (metal.darker (0.3f));
            // The ears are a 22-px bar 56 px wider than the box, lowered by 38% of its height. It
            // is drawn before the box, so only its ends show; the holes sit 16 px beyond the
            // sides.
            g.fillRect (box.expanded (28.0f, 0.0f)
                            .withSizeKeepingCentre (box.getWidth() + 56.0f, 22.0f)
                            .translated (0, box.getHeight() * 0.38f));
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
            const auto can = RectF (c.x - area.getWidth() * 0.36f, area.getY() + 10.0f, area.getWidth() * 0.72f,
                                    area.getHeight() - 34.0f);
            juce::ColourGradient body (metal.darker (0.45f), can.getX(), 0, metal.darker (0.45f), can.getRight(), 0,
                                       false);
            body.addColour (0.3, metal.brighter (0.5f));
            g.setGradientFill (body);
            g.fillRoundedRectangle (can, 20.0f);
            g.setColour (outline);
            g.drawRoundedRectangle (can, 20.0f, 3.0f);
            break;
        }
    }

    // The label is dim text at heat 0; otherwise it takes the glow colour, brightened on dark
    // styles and darkened on light ones.
    const auto labelColour = heat == 0 ? s.textDim
                                       : (s.dark ? heatColour.brighter (heat == 2 ? 0.2f : 0.4f)
                                                 : heatColour.darker (heat == 2 ? 0.6f : 0.9f));
    // bay is a copy, so removeFromBottom only narrows it here, to its bottom 48 px for the label.
    text (g, label, bay.removeFromBottom (48.0f), font (fonts.bold, 30.0f, 0.08f), labelColour);
}

namespace
{
Image overlaySprite (const Style& s, const Row& row)
{
    auto image = blank (row.r);
    Graphics g (image);
    // row.model indexes these four labels, so overlay rows need models 0 to 3.
    const char* labels[] = { "M1166", "C9049", "K1166", "L1544" };
    drawTransformer (g, s, image.getBounds().toFloat(), row.model, row.heat, labels[row.model]);
    return image;
}

Image bannerSprite (const Style& s, const Row& row)
{
    auto image = blank (row.r);
    Graphics g (image);
    // Inset 2 px like drawUnlitBanner's plate, but lit: a bright vertical gradient with dark
    // legend text.
    const auto b = image.getBounds().toFloat().reduced (2.0f);
    g.setGradientFill (
        juce::ColourGradient (s.amber.brighter (0.3f), 0, b.getY(), s.amber.darker (0.2f), 0, b.getBottom(), false));
    g.fillRoundedRectangle (b, 10.0f);
    g.setColour (juce::Colours::black.withAlpha (0.55f));
    g.drawRoundedRectangle (b, 10.0f, 3.0f);
    text (g, row.label, b, font (fonts.bold, 32.0f, 0.12f), Colour (0xff1a1208));
    return image;
}
} // namespace

// Returns the picture for a row. The Faceplate row gets the whole faceplate, built from the table;
// the other drawn kinds get a sprite of the row's size; hotspots get a null Image, since their
// faces are on the faceplate.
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
} // namespace zantor::skingen
