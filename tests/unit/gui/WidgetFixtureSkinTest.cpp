// SPDX-License-Identifier: GPL-3.0-or-later
#include "unit/gui/WidgetTestSupport.h"

#include "gui/ZantorLED.h"
#include "gui/ZantorSelector.h"
#include "gui/ZantorTransformerVisual.h"
#include "gui/ZantorVUNeedle.h"

#include <gtest/gtest.h>

using namespace zantor::gui;
using namespace zantor::test;
using namespace zantor::test::widgets;
namespace id = zantor::paramids;

namespace
{
// Counts pixels in area whose brightness is under 0.6. The light grey background stays above that
// cut, so the count is the dark sprite pixels drawn there.
int countDrawnPixels (const juce::Image& image, juce::Rectangle<int> area)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += image.getPixelAt (x, y).getBrightness() < 0.6f ? 1 : 0; // darker than the background
    return n;
}
} // namespace

// Widgets built from elements of a skin folder read by the skin reader, placed as a window at
// half the canvas size places them, draw their sprites where the elements are.
TEST (WidgetsFromAFixtureSkin, DrawAtTheirElementsInAScaledWindow)
{
    // A random folder name in the temp directory keeps repeated or parallel runs from sharing one
    // skin folder.
    const auto root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("zantor-widget-skins-"
                                         + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    // The 800 × 600 canvas is twice the 400 × 300 window below. The needle and switch entries also
    // carry the two pivot fractions.
    writeFixtureSkin (root, "fixture", 800, 600,
                      {
                          { "fixture-input-L-18-led", 40, 40, 40, 40, juce::Colours::red },
                          { "fixture-input-L-12-led", 100, 40, 40, 40, juce::Colours::red },
                          { "fixture-inputtransformer-m1166-warm-visual", 40, 200, 160, 120, juce::Colours::orange },
                          { "fixture-input-vuneedle-meter", 400, 200, 20, 200, juce::Colours::black, 0.5f, 0.9f },
                          { "fixture-tx-selector-switch", 600, 100, 80, 80, juce::Colours::darkblue, 0.5f, 0.5f },
                      });
    Skin skin;
    ASSERT_TRUE (skin.loadFromDirectory (root.getChildFile ("fixture")));
    // The folder is deleted before any widget is built, so the test needs the skin to keep
    // everything it read.
    root.deleteRecursively();

    TreeProcessor p;
    p.setPlain (id::txModel, 0.0f);
    p.setPlain (id::txDrive, 50.0f);

    const float scale = 0.5f;
    const auto scaled = [scale] (juce::Rectangle<int> r)
    { return (r.toFloat() * scale).getSmallestIntegerContainer(); };
    const auto rectOf = [] (const SkinElement& e) { return juce::Rectangle<int> (e.x, e.y, e.width, e.height); };

    juce::Component window;
    window.setBounds (0, 0, 400, 300);
    window.setOpaque (true);

    struct Background : juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::lightgrey); }
    } background;
    background.setBounds (window.getLocalBounds());
    window.addAndMakeVisible (background);

    LedBinding level;
    level.type = LedBindingType::Level;
    // Elements are looked up by name without the "fixture-" prefix they were written with.
    ZantorLED lit (p.apvts, *skin.find ("input-L-18-led"), level);
    ZantorLED dark (p.apvts, *skin.find ("input-L-12-led"), level);
    lit.setExternalValue (-15.0f);
    dark.setExternalValue (-15.0f);
    lit.stopTimer();
    dark.stopTimer();
    // 200 manual ticks let both level LEDs settle on -15 dBFS. That is above the -18 LED's
    // threshold and below the -12 one's.
    for (int i = 0; i < 200; ++i)
    {
        lit.timerCallback();
        dark.timerCallback();
    }

    ZantorTransformerVisual warm (p.apvts, *skin.find ("inputtransformer-m1166-warm-visual"), id::txModel, id::txDrive,
                                  0, TxThermalState::warm);
    ZantorVUNeedle needle (
        *skin.find ("input-vuneedle-meter"), [] { return 0.0f; }, "fixture");
    needle.stopTimer();
    // 80 ticks settle the needle on 0 VU.
    for (int i = 0; i < 80; ++i)
        needle.timerCallback();
    ZantorSelector selector (p.apvts, *findSelectorSpec ("tx-selector-switch"), *skin.find ("tx-selector-switch"));

    for (auto* led : { &lit, &dark })
        led->setBounds (scaled (rectOf (led->getElement())));
    warm.setBounds (scaled (rectOf (warm.getElement())));
    // The canvas margin is added round the element before halving, so the needle's bounds leave
    // room for the turned sprite.
    needle.setBounds (scaled (rectOf (needle.getElement()).expanded (ZantorVUNeedle::kCanvasMargin)));
    const auto& sw = selector.getElement();
    selector.setBounds (scaled (rectOf (sw).expanded (ZantorSelector::marginX (sw), ZantorSelector::marginY (sw))));
    for (juce::Component* c : { (juce::Component*) &lit, (juce::Component*) &dark, (juce::Component*) &warm,
                                (juce::Component*) &needle, (juce::Component*) &selector })
        window.addAndMakeVisible (c);

    const auto image = snapshot (window);
    savePng (image, "fixture-skin-widgets-half-size");

    // The -18 LED at -15 dBFS is fully lit, the -12 one is not; the warm overlay at drive 50 is half.
    EXPECT_EQ (image.getPixelAt (30, 30), juce::Colours::red);
    // (30, 30) lies in the -18 LED, which halves to (20, 20, 20, 20). (60, 30) lies in the -12 LED
    // at (50, 20, 20, 20).
    EXPECT_EQ (image.getPixelAt (60, 30), juce::Colours::lightgrey);
    // (60, 130) lies in the overlay, which halves to (20, 100, 80, 60). Drive 50 should blend it
    // halfway with the grey, within 3 steps per channel.
    const auto half = image.getPixelAt (60, 130);
    EXPECT_NEAR (half.getRed(), (juce::Colours::orange.getRed() + juce::Colours::lightgrey.getRed()) / 2, 3);
    EXPECT_NEAR (half.getBlue(), (juce::Colours::orange.getBlue() + juce::Colours::lightgrey.getBlue()) / 2, 3);

    // The needle (10 x 100 window pixels) and the switch (40 x 40) are drawn whole, at their scale.
    EXPECT_NEAR (countDrawnPixels (image, needle.getBounds().expanded (20)) / 1000.0, 1.0, 0.2); // edges are smoothed
    // The switch's 80 × 80 element halves to 40 × 40 = 1600 pixels, as the needle's 20 × 200
    // halves to 1000. Bounds grown by 20 take in everything each one draws.
    EXPECT_NEAR (countDrawnPixels (image, selector.getBounds().expanded (20)) / 1600.0, 1.0, 0.1);
}
