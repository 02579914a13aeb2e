// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Helpers shared by the window tests: fixture skins in a temporary home, processors with their
// windows, and pixel probes at canvas points.

#include "support/GuiHarness.h"
#include "support/TempHome.h"

#include "gui/ZantorEditor.h"
#include "plugin/PluginProcessor.h"

#include <memory>
#include <vector>

namespace zantor::test
{
constexpr int kCanvasW = 2776, kCanvasH = 1372;

// Colours of the fixture skin's sprites.
inline const juce::Colour kFaceNevy { 60, 60, 60 };
inline const juce::Colour kFaceAmok { 200, 200, 200 };
inline const juce::Colour kLedRed { 255, 0, 0 };
inline const juce::Colour kBackdropMagenta { 255, 0, 255 };
inline const juce::Colour kLabelBlue { 0, 0, 255 };
inline const juce::Colour kFixGreen { 0, 255, 0 };
inline const juce::Colour kKnobYellow { 255, 255, 0 };
inline const juce::Colour kOverlayCyan { 0, 255, 255 };
inline const juce::Colour kSelectorOrange { 255, 128, 0 };
inline const juce::Colour kLinkWhite { 255, 255, 255 };

// Canvas rectangles of the fixture skin, shared with the tests that probe them.
struct FixtureRects
{
    static constexpr int ledX = 400, ledY = 400, ledSide = 80; // main-enable LED and its backdrop
    static constexpr int labelX = 600, labelY = 400;           // 200 x 100 label, painted
    static constexpr int fixX = 650, fixY = 420;               // 100 x 60 cover fix, drawn last
    static constexpr int knobX = 1000, knobY = 400;            // 150 x 150 knob, not painted
    static constexpr int overlayX = 1300, overlayY = 400;      // 100 x 100 transformer overlay
    static constexpr int selectorX = 1500, selectorY = 400;    // 100 x 100 selector sprite
    static constexpr int allX = 1700, allY = 400;              // 100 x 100 link-all button
};

// A skin named skinName with every kind of element the window treats differently. switchY < 0
// leaves the skin switch out.
inline std::vector<FixtureElement> fixtureElements (const juce::String& skinName, int switchY = 190)
{
    const auto n = [&] (const char* id) { return skinName + "-" + id; };
    const auto face = skinName == "amok" ? kFaceAmok : kFaceNevy;
    using R = FixtureRects;
    std::vector<FixtureElement> e {
        { n ("vuneedlecover-visualfix"), R::fixX, R::fixY, 100, 60, kFixGreen }, // before the label, drawn after it
        { n ("plate-label"), R::labelX, R::labelY, 200, 100, kLabelBlue },
        { n ("faceplate"), 0, 0, kCanvasW, kCanvasH, face }, // listed late, drawn first
        { n ("main-enable-backdrop"), R::ledX, R::ledY, R::ledSide, R::ledSide, kBackdropMagenta },
        { n ("main-enable-led"), R::ledX, R::ledY, R::ledSide, R::ledSide, kLedRed },
        { n ("input-gain-knob"), R::knobX, R::knobY, 150, 150, kKnobYellow },
        { n ("inputtransformer-m1166-warm-visual"), R::overlayX, R::overlayY, 100, 100, kOverlayCyan },
        { n ("tx-selector-switch"), R::selectorX, R::selectorY, 100, 100, kSelectorOrange },
        { n ("all-button"), R::allX, R::allY, 100, 100, kLinkWhite },
        { n ("group-button"), 1850, 400, 100, 100, kLinkWhite },
        { n ("mono-visual"), 2000, 600, 300, 80, kLinkWhite },
        { n ("input-clip-led"), 1900, 700, 60, 60, kLedRed },
        { n ("inputtransformer-clip-led"), 1980, 700, 60, 60, kLedRed },
        { n ("width-clip-led"), 2060, 700, 60, 60, kLedRed },
        { n ("output-clip-led"), 2140, 700, 60, 60, kLedRed },
        { n ("input-L-12-led"), 400, 800, 40, 40, kLedRed },
        { n ("input-R-12-led"), 450, 800, 40, 40, kLedRed },
        { n ("output-L-6-led"), 500, 800, 40, 40, kLedRed },
        { n ("output-R-6-led"), 550, 800, 40, 40, kLedRed },
        { n ("width-90-led"), 600, 800, 40, 40, kLedRed },
        { n ("width-0-led"), 650, 800, 40, 40, kLedRed },
        { n ("group-C-visual"), 700, 800, 40, 40, kLedRed },
        { n ("circuit-nevy-button"), 750, 800, 40, 40, kLedRed },
        { n ("width-enable-led"), 800, 800, 40, 40, kLedRed },
        { n ("width-enable-button"), 800, 800, 40, 40 },
        { n ("oversampling-up-arrow"), 900, 800, 40, 40 },
    };
    if (switchY >= 0)
        e.push_back ({ n ("skin-switch-button"), 100, switchY, 120, 60 });
    return e;
}

// A temporary home whose application-data folder holds the fixture skins "nevy" and "amok".
class SkinnedHome
{
public:
    explicit SkinnedHome (int switchY = 190, bool withSkins = true)
    {
        if (! withSkins)
            return;
        const auto root = home.appData().getChildFile ("skins");
        root.createDirectory();
        for (const char* name : { "nevy", "amok" })
            writeFixtureSkin (root, name, kCanvasW, kCanvasH, fixtureElements (name, switchY));
    }

    TempHome home;
};

// A processor with its window made the way a host makes it.
struct Instance
{
    Instance() : processor (std::make_unique<ZantorProcessor>()) {}

    ~Instance() { close(); }

    gui::ZantorEditor& open()
    {
        auto* made = processor->createEditorIfNeeded();
        return *dynamic_cast<gui::ZantorEditor*> (made);
    }

    gui::ZantorEditor* window() const { return dynamic_cast<gui::ZantorEditor*> (processor->getActiveEditor()); }

    void close()
    {
        delete processor->getActiveEditor(); // its destructor tells the processor
    }

    float plain (const char* id) const
    {
        auto* p = processor->getValueTreeState().getParameter (id);
        return p->convertFrom0to1 (p->getValue());
    }

    std::unique_ptr<ZantorProcessor> processor;
};

// True once the window's frames have brought every LED and transformer overlay to the brightness
// it is fading towards: the window at rest, as a picture of it should show it.
inline bool fadesAtRest (juce::Component& window)
{
    for (auto* led : findDescendants<gui::ZantorLED> (window))
        if (led->getBrightness() != led->getTarget())
            return false;
    for (auto* overlay : findDescendants<gui::ZantorTransformerVisual> (window))
        if (overlay->getOpacity() != overlay->getTarget())
            return false;
    return true;
}

// The window's own background (its paint alone, without children) at its present size.
inline juce::Image paintBackgroundOnly (gui::ZantorEditor& editor)
{
    juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
    juce::Graphics g (image);
    editor.paint (g);
    return image;
}

// The pixel at a canvas point of a window painted at the given width.
inline juce::Colour pixelAtCanvas (const juce::Image& image, float canvasX, float canvasY, int canvasWidth = kCanvasW)
{
    const float s = (float) image.getWidth() / (float) canvasWidth;
    return image.getPixelAt (juce::roundToInt (canvasX * s), juce::roundToInt (canvasY * s));
}

inline bool sameRgb (juce::Colour a, juce::Colour b, int tolerance = 6)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

inline void writePng (const juce::Image& image, const juce::String& fileName)
{
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (fileName);
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    if (out.openedOk())
        png.writeImageToStream (image, out);
}
} // namespace zantor::test
