// SPDX-License-Identifier: GPL-3.0-or-later
#include "Writers.h"

#include "Sprites.h"

namespace zantor::skingen
{
namespace
{
// Maps an element kind to the type string written into gui_layout.json; Lamp and Cap share "led",
// and Faceplate is written as "background".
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
        case Kind::Lamp:
        case Kind::Cap: return "led";
        case Kind::Banner: return "banner";
        case Kind::Hotspot: return "hotspot";
    }
    return "sprite";
}

// Deletes any old file first, because a FileOutputStream on an existing file writes at its end;
// returns false if the stream cannot open or the encoder fails.
bool writeImage (const Image& image, const juce::File& file, bool jpeg)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (! out.openedOk())
        return false;
    if (jpeg)
    {
        juce::JPEGImageFormat format;
        // The quality is on JUCE's 0..1 scale; only the faceplate is written as JPEG, so only it
        // is stored lossily.
        format.setQuality (0.92f);
        return format.writeImageToStream (image, out);
    }
    juce::PNGImageFormat format;
    return format.writeImageToStream (image, out);
}

// Keeps JSON numbers short and stable: 0.123456 becomes 1234.56, rounds to 1235, and gives 0.1235.
double round4 (double v) { return std::round (v * 10000.0) / 10000.0; }
} // namespace

// Recreates the folder, then for each row, in table order, adds a layout entry and writes the
// row's sprite when spriteFor returns a valid image. It returns false at the first failed write,
// leaving the folder partly written.
bool writeSkin (const Style& s, const std::vector<Row>& table, const juce::File& folder)
{
    // Deleting first removes sprites of rows no longer in the table, so the folder holds only this
    // run's output.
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
        // Pivot fields are written only when at least one of them is positive; a row with both at
        // zero has no pivot entry in the layout.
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

namespace
{
juce::var point (PointF p) { return juce::Array<juce::var> { round4 (p.x), round4 (p.y) }; }
} // namespace

// Walks the table once and records canvas points only for Knob, Lamp and Cap rows, keyed by row
// id; every other kind is skipped.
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
            // Uses the element's horizontal centre and a point 8 px below the top of the face that
            // capFace returns for the row's canvas rectangle.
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

// The four knob ids are fixed here and all share one angle range; the VU mapping is repeated for
// each style under its name, with the same constants for every style.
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
} // namespace zantor::skingen
