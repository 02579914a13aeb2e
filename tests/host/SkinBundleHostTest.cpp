// SPDX-License-Identifier: GPL-3.0-or-later
// The skins and configs as the built bundle ships them: both skins load through the skin cache
// with every sprite decoded (PNG and JPEG), carry the whole element vocabulary the window turns
// into widgets, and keep the layout rules the window depends on. Writes a preview of each skin
// with every sprite placed into the build tree (skin-previews/).

#include "gui/ElementVocabulary.h"
#include "gui/SkinLoader.h"
#include "gui/ZantorButton.h"
#include "gui/ZantorEditor.h"
#include "gui/ZantorKnob.h"
#include "gui/ZantorLED.h"
#include "gui/ZantorSelector.h"
#include "gui/ZantorTransformerVisual.h"
#include "gui/ZantorVUNeedle.h"
#include "plugin/PluginProcessor.h"
#include "support/GuiHarness.h"
#include "unit/gui/EditorTestSupport.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <functional>
#include <map>
#include <set>
#include "BuildPaths.h"

namespace
{
using namespace zantor::gui;

// Resolves the Resources folder inside the built VST3 bundle, so skins, configs and presets are
// read as the bundle ships them rather than from the source tree.
juce::File bundleResources()
{
    return juce::File (ZANTOR_VST3_BUNDLE).getChildFile ("Contents").getChildFile ("Resources");
}

// The elements that are click areas only, without a sprite.
std::vector<juce::String> hotspotIds()
{
    // These 13 IDs must be present in each skin but must have no decoded image. The sprite count
    // in CarryEveryElementWithItsSpriteDecoded subtracts them from the expected total.
    return { "skin-switch-button", "guide-button",     "oversampling-up-arrow", "oversampling-down-arrow",
             "group-up-arrow",     "group-down-arrow", "tx-enable-button",      "width-enable-button",
             "tx-m1166-button",    "tx-c9049-button",  "tx-k1166-button",       "tx-l1544-button",
             "tx-a2503-button" };
}

// Every element ID the shipped skins carry.
std::vector<juce::String> expectedIds()
{
    // The fixed list holds 42 IDs. The loops below add 12 transformer visuals, 8 group visuals, 24
    // meter LEDs and the 13 hotspots, for 99 in all.
    std::vector<juce::String> ids {
        "faceplate",
        "input-vuneedle-meter",
        "output-vuneedle-meter",
        "input-meter-cover",
        "output-meter-cover",
        "input-gain-knob",
        "output-gain-knob",
        "inputtransformer-drive-knob",
        "width-width-knob",
        "input-circuit-selector",
        "tx-selector-switch",
        "main-enable-led",
        "tx-enable-led",
        "width-enable-led",
        "meter-selector-button",
        "circuit-sll-button",
        "circuit-nevy-button",
        "circuit-amok-button",
        "circuit-apy-button",
        "truerail-a-button",
        "truerail-b-button",
        "truerail-c-button",
        "oversampling-2x-visual",
        "oversampling-4x-visual",
        "oversampling-8x-visual",
        "oversampling-16x-visual",
        "input-clip-led",
        "inputtransformer-clip-led",
        "width-clip-led",
        "output-clip-led",
        "width-0-led",
        "width-22-5-led",
        "width-45-led",
        "width-67half-led",
        "width-90-led",
        "width-112half-led",
        "width-135-led",
        "width-157half-led",
        "width-180-led",
        "all-button",
        "group-button",
        "mono-visual",
    };
    // Four models times three heats gives 12 IDs, such as "inputtransformer-m1166-cold-visual".
    // TheWindowBuildsEveryWidgetFromThem expects the same count of transformer visuals.
    for (const auto* model : { "m1166", "c9049", "k1166", "l1544" })
        for (const auto* heat : { "cold", "warm", "hot" })
            ids.push_back (juce::String ("inputtransformer-") + model + "-" + heat + "-visual");
    // Adds "group-A-visual" through "group-H-visual": eight IDs, because the loop includes 'H'.
    for (char letter = 'A'; letter <= 'H'; ++letter)
        ids.push_back ("group-" + juce::String::charToString (letter) + "-visual");
    // Four meter prefixes times six steps gives 24 IDs, such as "input-L-24-led".
    for (const auto* meter : { "input-L-", "input-R-", "output-L-", "output-R-" })
        for (const auto* db : { "24", "18", "12", "6", "3", "0" })
            ids.push_back (juce::String (meter) + db + "-led");
    for (const auto& id : hotspotIds())
        ids.push_back (id);
    return ids;
}

//==============================================================================
// The window's own vocabulary: which build steps an element ID takes part in.
bool oneOf (const juce::String& id, std::initializer_list<const char*> list)
{
    // Exact, case-sensitive match against each entry. An empty list always gives false.
    return std::any_of (list.begin(), list.end(), [&] (const char* s) { return id == s; });
}

// Each predicate asks the window's own classifier. An ID is a knob only when knobParameterFor
// returns a non-empty parameter ID.
bool isLed (const juce::String& id) { return classifyLed (id).has_value(); }
bool isKnob (const juce::String& id) { return knobParameterFor (id).isNotEmpty(); }
bool isSelector (const juce::String& id) { return findSelectorSpec (id) != nullptr; }

// An ID is an overlay when it matches the elementId of any entry the window lists as a transformer
// overlay.
bool isOverlay (const juce::String& id)
{
    const auto& ids = transformerOverlayIds();
    return std::any_of (ids.begin(), ids.end(), [&] (const TransformerOverlayId& o) { return o.elementId == id; });
}

// Collects the name of every classifier that claims the ID. LedRectanglesNamesAndVocabularies then
// requires at most one name, apart from the LED-and-button exception.
std::set<juce::String> vocabulariesOf (const juce::String& id)
{
    std::set<juce::String> v;
    if (classifyNeedle (id).has_value())
        v.insert ("needle");
    if (isCoverSprite (id))
        v.insert ("cover");
    if (isLed (id))
        v.insert ("led");
    if (isKnob (id))
        v.insert ("knob");
    if (isOverlay (id))
        v.insert ("overlay");
    if (isSelector (id))
        v.insert ("selector");
    if (classifyButton (id).has_value())
        v.insert ("button");
    return v;
}

// Clickable means a knob, a selector, any button whose role is not the mono banner, or an LED
// whose binding is marked clickable. Only these are held to the corner and selector-zone rule.
bool isClickable (const juce::String& id)
{
    const auto button = classifyButton (id);
    const auto led = classifyLed (id);
    return isKnob (id) || isSelector (id) || (button && button->role != ButtonRole::monoBanner)
           || (led && led->binding.clickable);
}

juce::Rectangle<int> rectOf (const SkinElement& e) { return { e.x, e.y, e.width, e.height }; }

// The area that takes a control's clicks, in canvas pixels.
juce::Rectangle<int> clickArea (const SkinElement& e)
{
    // Rectangle::expanded grows every side. A 100×100 knob at (0,0) takes clicks over (-30,-8) to
    // (130,108), which is 160×116.
    if (isKnob (e.id))
        return rectOf (e).expanded (30, 8);
    // A selector grows by half its width and 30% of its height on each side. An 80×60 selector
    // grows by 40 and 18, giving 160×96. The int casts truncate fractions.
    if (isSelector (e.id))
        return rectOf (e).expanded ((int) (e.width * 0.5), (int) (e.height * 0.3));
    return rectOf (e);
}

// Samples every second pixel in both directions, so a 150×150 square reads 75×75 = 5625 pixels. n
// grows with each inner step, and an empty area returns 0.
float meanBrightness (const juce::Image& image, juce::Rectangle<int> area)
{
    double sum = 0.0;
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); y += 2)
        for (int x = area.getX(); x < area.getRight(); x += 2, ++n)
            sum += image.getPixelAt (x, y).getPerceivedBrightness();
    return n > 0 ? (float) (sum / n) : 0.0f;
}

//==============================================================================
// Loads both shipped skins through the cache, with the bundle's skins as the skins root.
class ShippedSkins : public ::testing::Test
{
protected:
    // Runs once before all tests in the suite. The temp home must exist before the links go into
    // its app-data folder, and the links must exist before the cache loads, because the cache
    // finds skins through that root.
    static void SetUpTestSuite()
    {
        home = std::make_unique<zantor::test::TempHome>();
        ASSERT_TRUE (bundleResources().getChildFile ("skins").isDirectory()) << bundleResources().getFullPathName();
        home->appData().createDirectory();
        // A test binary is not inside the bundle: its skins root is the application-data one,
        // which here is the bundle's skins folder.
        ASSERT_TRUE (
            bundleResources().getChildFile ("skins").createSymbolicLink (home->appData().getChildFile ("skins"), true));
        ASSERT_TRUE (
            bundleResources().getChildFile ("configs").createSymbolicLink (home->appData().getChildFile ("configs"),
                                                                           true));
        // getOrLoad fills skins[name]. The map's operator[] default-constructs the entry before
        // the call writes into it.
        cache = std::make_unique<SkinCache>();
        for (const auto* name : { "nevy", "amok" })
            ASSERT_TRUE (cache->getOrLoad (name, skins[name])) << name;
    }

    // Releases everything in the reverse order of creation, so the temp home, and its links, go
    // last.
    static void TearDownTestSuite()
    {
        skins.clear();
        cache.reset();
        home.reset();
    }

    // These static members are shared by every test in the suite. Tests only read them, so the
    // order in which tests run does not matter.
    static inline std::unique_ptr<zantor::test::TempHome> home;
    static inline std::unique_ptr<SkinCache> cache;
    static inline std::map<juce::String, Skin> skins;
};

TEST_F (ShippedSkins, CarryEveryElementWithItsSpriteDecoded)
{
    const auto hotspots = hotspotIds();
    for (const auto& [name, skin] : skins)
    {
        SCOPED_TRACE (name);
        EXPECT_TRUE (skin.loaded);
        // Every expected ID must be found, and its image must be valid exactly when the ID is not
        // a hotspot.
        for (const auto& id : expectedIds())
        {
            const auto* e = skin.find (id);
            ASSERT_NE (e, nullptr) << id;
            const bool hotspot = std::find (hotspots.begin(), hotspots.end(), id) != hotspots.end();
            EXPECT_EQ (e->image.isValid(), ! hotspot) << id;
        }
        // With every expected ID already found, equal sizes leave no room for an extra element.
        EXPECT_EQ (skin.elements.size(), expectedIds().size()) << "an element the window does not know";

        // Every sprite file in the folder decodes, and the faceplate is a JPEG: a build that
        // lost its PNG or JPEG codec fails here.
        const auto folder = bundleResources().getChildFile ("skins").getChildFile (name);
        int pngs = 0, jpegs = 0;
        for (const auto& file : folder.findChildFiles (juce::File::findFiles, false))
        {
            // The layout JSON is the only file in the folder that is not a sprite.
            if (file.getFileName() == "gui_layout.json")
                continue;
            // The sprite key is the file name up to its first underscore, so "knob_1.png" gives
            // "knob". This is why element names may not contain '_'.
            const auto key = file.getFileName().upToFirstOccurrenceOf ("_", false, false);
            const auto it = std::find_if (skin.elements.begin(), skin.elements.end(),
                                          [&] (const SkinElement& e) { return e.name == key; });
            ASSERT_NE (it, skin.elements.end()) << "a file no element uses: " << file.getFileName();
            EXPECT_TRUE (it->image.isValid()) << file.getFileName();
            (file.hasFileExtension ("jpg") ? jpegs : pngs) += 1;
        }
        // 99 expected IDs minus 13 hotspots minus the one JPEG faceplate leaves 85 PNG files.
        EXPECT_EQ (pngs, (int) expectedIds().size() - (int) hotspots.size() - 1);
        EXPECT_EQ (jpegs, 1);
        const auto* faceplate = skin.find ("faceplate");
        // The faceplate must cover the whole canvas at its native size.
        EXPECT_EQ (faceplate->image.getWidth(), skin.canvasWidth);
        EXPECT_EQ (faceplate->image.getHeight(), skin.canvasHeight);
    }
}

// Rules 1 and 2: the built-in canvas, the skin's own name, the preset bar's band kept free.
TEST_F (ShippedSkins, CanvasNameAndPresetBarBand)
{
    for (const auto& [name, skin] : skins)
    {
        SCOPED_TRACE (name);
        EXPECT_EQ (skin.name, name);
        // The design canvas is 2776×1372. Both previews are later scaled to 1157×572, about 2.4
        // times smaller.
        EXPECT_EQ (skin.canvasWidth, 2776);
        EXPECT_EQ (skin.canvasHeight, 1372);
        const auto* skinSwitch = skin.find ("skin-switch-button");
        ASSERT_NE (skinSwitch, nullptr);
        // The skin switch sits in the band from 140 to 200. The loop below also requires y ≥ 185
        // for it, so in effect it must sit from 185 to 200.
        EXPECT_GE (skinSwitch->y, 140);
        EXPECT_LE (skinSwitch->y, 200);
        for (const auto& e : skin.elements)
            if (e.id != "faceplate")
            {
                // Only the faceplate may extend into the band above y = 185.
                EXPECT_GE (e.y, 185) << e.id << " lies under the preset bar";
            }
    }
}

// Rule 3: the corner handle's square and every selector's click zone are free of other controls.
TEST_F (ShippedSkins, CornerAndSelectorZonesAreFreeOfOtherControls)
{
    for (const auto& [name, skin] : skins)
    {
        SCOPED_TRACE (name);
        // On the 2776×1372 canvas this square runs from (2626,1222) to the bottom-right corner.
        const juce::Rectangle<int> corner (skin.canvasWidth - 150, skin.canvasHeight - 150, 150, 150);
        for (const auto& e : skin.elements)
        {
            if (! isClickable (e.id))
                continue;
            EXPECT_FALSE (clickArea (e).intersects (corner)) << e.id;
            // Compares by address, so a selector is never tested against its own zone. Two
            // different selectors must not overlap each other's zones either.
            for (const auto& selector : skin.elements)
                if (isSelector (selector.id) && &selector != &e)
                {
                    EXPECT_FALSE (clickArea (e).intersects (clickArea (selector)))
                        << e.id << " in the zone of " << selector.id;
                }
        }
    }
}

// Rules 4 and 5: LEDs own their rectangles; names are sprite keys; the vocabularies do not
// overlap except where an element is meant to be both a drawn LED and its own hotspot; never both
// spellings of one function.
TEST_F (ShippedSkins, LedRectanglesNamesAndVocabularies)
{
    for (const auto& [name, skin] : skins)
    {
        SCOPED_TRACE (name);
        for (const auto& e : skin.elements)
        {
            // An underscore would split the file name at the wrong place when keys are derived
            // from sprite files.
            EXPECT_FALSE (e.name.containsChar ('_')) << e.name;
            EXPECT_TRUE (e.width > 0 && e.height > 0) << e.id;

            const auto v = vocabulariesOf (e.id);
            // Only circuit and truerail elements may be both a drawn LED and a button, and only
            // with exactly those two vocabularies.
            const bool ledAndOwnHotspot = v == std::set<juce::String> { "led", "button" }
                                          && (e.id.startsWith ("circuit-") || e.id.startsWith ("truerail-"));
            EXPECT_TRUE (v.size() <= 1 || ledAndOwnHotspot) << e.id;
            // Every element but the faceplate must be claimed by some classifier.
            if (e.id != "faceplate")
            {
                EXPECT_FALSE (v.empty()) << e.id << " matches no vocabulary";
            }

            // A non-LED may not share an LED's exact rectangle. Two LEDs may share one, and
            // partial overlaps are allowed.
            if (isLed (e.id))
                for (const auto& other : skin.elements)
                    if (&other != &e && ! isLed (other.id))
                    {
                        EXPECT_NE (rectOf (other), rectOf (e)) << other.id << " has the rectangle of " << e.id;
                    }
        }

        // Each pair holds two spellings of one function. A skin may carry either spelling, but
        // never both.
        const std::pair<const char*, const char*> alternates[] = {
            { "tx-enable-led", "inputtransformer-enable-led" },
            { "tx-enable-button", "inputtransformer-enable-button" },
            { "circuit-sll-button", "circuit-SLL-button" },
            { "tx-drive-knob", "inputtransformer-drive-knob" },
            { "skin-switch-button", "output-handle-bonus-skin-click-area" },
            { "guide-button", "output-guide-click-area" },
        };
        for (const auto& [a, b] : alternates)
            EXPECT_FALSE (skin.find (a) != nullptr && skin.find (b) != nullptr) << a << " and " << b;
    }
}

// Rule 6 and the sprites that turn: the corner handle is white on the dark skin and black on the
// light one; needles and selectors are drawn at their element's size; turning parts have pivots.
TEST_F (ShippedSkins, LightnessSizesAndPivots)
{
    for (const auto& [name, skin] : skins)
    {
        SCOPED_TRACE (name);
        const auto& faceplate = skin.find ("faceplate")->image;
        // The brightness thresholds cover the bottom-right 150 px square and the whole faceplate.
        // Perceived brightness runs from 0 to 1.
        const auto corner = meanBrightness (faceplate, { skin.canvasWidth - 150, skin.canvasHeight - 150, 150, 150 });
        const auto whole = meanBrightness (faceplate, faceplate.getBounds());
        // Any skin other than "nevy" is held to the light-skin thresholds.
        if (name == "nevy")
        {
            EXPECT_LT (corner, 0.3f);
            EXPECT_LT (whole, 0.35f);
        }
        else
        {
            EXPECT_GT (corner, 0.65f);
            EXPECT_GT (whole, 0.6f);
        }

        for (const auto& e : skin.elements)
        {
            // Needles are found by substring, while knobs and selectors come from the window's
            // classifiers.
            const bool needle = e.id.contains ("vuneedle-meter"), knob = isKnob (e.id), selector = isSelector (e.id);
            if (! (needle || knob || selector))
                continue;
            SCOPED_TRACE (e.id);
            // Pivots are fractions of the element's size and must lie strictly inside it.
            EXPECT_GT (e.pivotX, 0.0f);
            EXPECT_GT (e.pivotY, 0.0f);
            EXPECT_LT (e.pivotX, 1.0f);
            EXPECT_LT (e.pivotY, 1.0f);
            // Needles and selectors must ship at exactly their element's pixel size; knobs may be
            // scaled.
            if (needle || selector)
            {
                EXPECT_EQ (e.image.getWidth(), e.width);
                EXPECT_EQ (e.image.getHeight(), e.height);
            }
            // Knobs and selectors must be square and must turn about their centre.
            if (knob || selector)
            {
                EXPECT_EQ (e.width, e.height);
                EXPECT_FLOAT_EQ (e.pivotX, 0.5f);
                EXPECT_FLOAT_EQ (e.pivotY, 0.5f);
            }
        }
    }
}

// The controls file calibrates both skins' needles; the factory presets ship without strays.
TEST_F (ShippedSkins, ControlsFileAndPresetFolder)
{
    // loadKnobSpecOverrides rewrites these globals, so copies are restored afterwards and later
    // tests in this process see the defaults.
    const auto savedKnobs = knobSpecs;
    const auto savedVu = vuPerSkin;
    loadKnobSpecOverrides (bundleResources().getChildFile ("configs").getChildFile ("gui_controls.json"));
    for (const auto* name : { "nevy", "amok" })
    {
        SCOPED_TRACE (name);
        ASSERT_EQ (vuPerSkin.count (name), 1u);
        // Each skin's calibration must order its angles from minimum through zero to maximum.
        const auto cal = getVuCalibrationForSkin (name);
        EXPECT_LT (cal.minAngleDeg, cal.zeroAngleDeg);
        EXPECT_LT (cal.zeroAngleDeg, cal.maxAngleDeg);
    }
    // After the overrides, every knob must sweep from -120 to +120 degrees.
    for (const auto& spec : knobSpecs)
    {
        EXPECT_EQ (spec.minAngleDeg, -120.0f);
        EXPECT_EQ (spec.maxAngleDeg, 120.0f);
    }
    knobSpecs = savedKnobs;
    vuPerSkin = savedVu;

    const auto presets = bundleResources().getChildFile ("presets").getChildFile ("factory");
    // The search is recursive, includes directories and does not follow symlinks. Any subfolder
    // therefore fails the extension check unless it is named with that extension.
    const auto files =
        presets.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no);
    // At least nine factory preset files must ship.
    EXPECT_GE (files.size(), 9);
    for (const auto& f : files)
        EXPECT_TRUE (f.hasFileExtension ("zantorpreset")) << f.getFileName() << " ships among the factory presets";
}

// FileOutputStream appends to an existing file, so the old preview is deleted first. The ASSERT
// only leaves this function.
void writePng (const juce::Image& image, const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    ASSERT_TRUE (out.openedOk() && png.writeImageToStream (image, out)) << file.getFullPathName();
}

// The real window on the shipped skins: every widget the skins stand for is made (counted by the
// window's own widget types), and a screenshot of each skin at the default size goes into the
// build tree.
TEST_F (ShippedSkins, TheWindowBuildsEveryWidgetFromThem)
{
    // Saved and restored around the window's life, so that whatever it loads into these globals
    // does not carry into later tests.
    const auto savedKnobs = knobSpecs;
    const auto savedVu = vuPerSkin;
    {
        auto processor = std::make_unique<zantor::ZantorProcessor>();
        // The dynamic_cast gives null if the editor is not a ZantorEditor, which stops the test.
        auto* window = dynamic_cast<ZantorEditor*> (processor->createEditorIfNeeded());
        ASSERT_NE (window, nullptr);
        {
            zantor::test::OnDesktop onDesktop (*window);
            const auto folder = juce::File (ZANTOR_BINARY_DIR).getChildFile ("skin-previews");
            // Each pass checks and photographs the current skin, then switches to the other one.
            // The width must stay 1157 across the switch.
            for (const auto* name : { "nevy", "amok" })
            {
                SCOPED_TRACE (name);
                EXPECT_EQ (window->getWidth(), 1157);
                EXPECT_EQ (zantor::test::findDescendants<ZantorKnob> (*window).size(), 4u);
                EXPECT_EQ (zantor::test::findDescendants<ZantorVUNeedle> (*window).size(), 2u);
                EXPECT_EQ (zantor::test::findDescendants<ZantorSelector> (*window).size(), 2u);
                // 12 matches the transformer visuals in the expected IDs, which is four models
                // times three heats.
                EXPECT_EQ (zantor::test::findDescendants<ZantorTransformerVisual> (*window).size(), 12u);
                EXPECT_EQ (zantor::test::findDescendants<ZantorLED> (*window).size(), 60u);
                EXPECT_EQ (zantor::test::findDescendants<ZantorButton> (*window).size(), 20u);
                // The picture shows the window at rest.
                EXPECT_TRUE (zantor::test::pumpUntil ([window] { return zantor::test::fadesAtRest (*window); }));
                writePng (zantor::test::snapshot (*window),
                          folder.getChildFile (juce::String ("window-") + name + ".png"));
                // The messages the switch posts are flushed before the next pass, so the widgets
                // are counted after the rebuild.
                window->toggleSkin();
                zantor::test::pumpPostedMessages(); // what the switch posted runs before the next count
            }
        }
        // The editor is deleted inside the block, before the processor's unique_ptr destroys the
        // processor.
        delete processor->getActiveEditor();
    }
    knobSpecs = savedKnobs;
    vuPerSkin = savedVu;
}

//==============================================================================
// Draws a skin as the window would at its design size: faceplate, LEDs lit, knobs at mid-range,
// needles at 0 VU, one transformer warm, the link buttons lit and the mono banner shown.
juce::Image composeSkin (const Skin& skin, float needleDeg, const std::function<bool (const juce::String&)>& lit)
{
    // Passing true clears the image to black. Drawing order is faceplate, then sprites, then
    // needles, then meter covers, so the covers sit over the needles.
    juce::Image image (juce::Image::RGB, skin.canvasWidth, skin.canvasHeight, true);
    juce::Graphics g (image);
    // Stretches each sprite into its element rectangle. Hotspots have no image and are skipped.
    const auto draw = [&g] (const SkinElement& e)
    {
        if (e.image.isValid())
            g.drawImage (e.image, juce::Rectangle<float> ((float) e.x, (float) e.y, (float) e.width, (float) e.height),
                         juce::RectanglePlacement::stretchToFit);
    };
    const auto drawTurned = [&g] (const SkinElement& e, float degrees)
    {
        // The pivot is in canvas pixels: x = 100, width = 200 and pivotX = 0.5 give px = 200. The
        // sprite is scaled to the element's size, moved to the element's position and rotated
        // about that point. 0.017453292 converts degrees to radians.
        const auto px = (float) e.x + e.pivotX * (float) e.width, py = (float) e.y + e.pivotY * (float) e.height;
        g.drawImageTransformed (e.image, juce::AffineTransform::scale ((float) e.width / (float) e.image.getWidth(),
                                                                       (float) e.height / (float) e.image.getHeight())
                                             .translated ((float) e.x, (float) e.y)
                                             .rotated (degrees * 0.017453292f, px, py));
    };

    draw (*skin.find ("faceplate"));
    for (const auto& e : skin.elements)
    {
        // This skips the faceplate, which is already drawn, and the hotspots.
        if (e.id == "faceplate" || ! e.image.isValid())
            continue;
        // Of all the transformer visuals, only the m1166 warm one is drawn.
        if (e.id.contains ("-visual") && e.id.startsWith ("inputtransformer-")
            && e.id != "inputtransformer-m1166-warm-visual")
            continue;
        if (e.id.contains ("vuneedle-meter") || e.id.contains ("meter-cover"))
            continue;
        if (! lit (e.id))
            continue;
        if (isKnob (e.id))
            drawTurned (e, 0.0f);
        else if (isSelector (e.id))
            drawTurned (e, e.id == "tx-selector-switch" ? 57.0f : -50.0f);
        else
            draw (e);
    }
    for (const auto& e : skin.elements)
        if (e.id.contains ("vuneedle-meter"))
            drawTurned (e, needleDeg);
    for (const auto& e : skin.elements)
        if (e.id.contains ("meter-cover"))
            draw (e);
    return image;
}

// Lit LEDs read as lit, knob pointers stand out from their caps; the previews are written for
// people to look at (at the design size and at the default window size).
TEST_F (ShippedSkins, PreviewsShowLitLedsAndClearPointers)
{
    // The probe file maps LED element names to [x, y] centres, and knob names to points for the
    // angles "-120", "0" and "120".
    const auto probes = juce::JSON::parse (juce::File (ZANTOR_GENERATED_DIR).getChildFile ("skin-probes.json"));
    ASSERT_TRUE (probes.isObject());
    // loadKnobSpecOverrides changes vuPerSkin, which is saved here and restored after the loop.
    const auto savedVu = vuPerSkin;
    loadKnobSpecOverrides (bundleResources().getChildFile ("configs").getChildFile ("gui_controls.json"));

    for (const auto& [name, skin] : skins)
    {
        SCOPED_TRACE (name);
        // Every sprite is drawn, with the needles at the skin's calibrated 0 VU angle.
        const auto lit =
            composeSkin (skin, getVuCalibrationForSkin (name).zeroAngleDeg, [] (const juce::String&) { return true; });
        // The bare faceplate is the unlit baseline for each probe point.
        const auto& unlit = skin.find ("faceplate")->image;

        const auto leds = probes["ledCentres"];
        ASSERT_TRUE (leds.isObject());
        int ledCount = 0;
        for (const auto& p : leds.getDynamicObject()->getProperties())
        {
            ++ledCount;
            const auto x = (int) p.value[0], y = (int) p.value[1];
            const auto* e = skin.find (p.name.toString());
            ASSERT_NE (e, nullptr) << p.name.toString();
            // Each probe must fall inside its element's rectangle, otherwise it would test some
            // other pixel.
            EXPECT_TRUE (rectOf (*e).contains (x, y)) << p.name.toString();
            const auto before = unlit.getPixelAt (x, y).getPerceivedBrightness();
            const auto after = lit.getPixelAt (x, y).getPerceivedBrightness();
            // Lighting must raise brightness by more than 0.25. A lit brightness of 0.7 also needs
            // a saturation above 0.3, so that their sum passes 1.
            EXPECT_GT (after - before, 0.25f) << p.name.toString() << " does not light up";
            EXPECT_GT (lit.getPixelAt (x, y).getSaturation() + after, 1.0f) << p.name.toString() << " is dull when lit";
        }
        // More than 50 LED probes must be present, so that an empty or cut-down probe file fails.
        EXPECT_GT (ledCount, 50);

        const auto knobs = probes["knobPointerAtDegrees"];
        ASSERT_TRUE (knobs.isObject());
        for (const auto& k : knobs.getDynamicObject()->getProperties())
        {
            // Reads the brightness at the probe point stored under the given angle key.
            const auto at = [&] (const char* angle)
            {
                const auto p = k.value[angle];
                return lit.getPixelAt ((int) p[0], (int) p[1]).getPerceivedBrightness();
            };
            // At mid-range the pointer is at 0 degrees; at -120 and +120 the probe sees the cap.
            EXPECT_GT (std::abs (at ("0") - at ("-120")), 0.3f) << k.name.toString();
            EXPECT_GT (std::abs (at ("0") - at ("120")), 0.3f) << k.name.toString();
        }

        const auto folder = juce::File (ZANTOR_BINARY_DIR).getChildFile ("skin-previews");
        writePng (lit, folder.getChildFile (name + "-design-size.png"));
        // 1157×572 is the window's default size, as TheWindowBuildsEveryWidgetFromThem expects.
        writePng (lit.rescaled (1157, 572, juce::Graphics::highResamplingQuality),
                  folder.getChildFile (name + "-1157x572.png"));

        // And as a session would show it: one choice of each lit, signal around -6 dB.
        const auto cal = getVuCalibrationForSkin (name);
        // The needle sits 14/20 of the way from the minimum angle to zero. With a minimum of -40
        // and a zero of 10, that is -40 + 14 × 50 / 20 = -5 degrees.
        const auto inUse =
            composeSkin (skin, cal.minAngleDeg + 14.0f * (cal.zeroAngleDeg - cal.minAngleDeg) / 20.0f,
                         [] (const juce::String& id)
                         {
                             // The -24, -18, -12 and -6 meter LEDs light, while the -3 and 0 LEDs
                             // stay dark.
                             if (id.endsWith ("-12-led") || id.endsWith ("-18-led") || id.endsWith ("-24-led")
                                 || id.endsWith ("-6-led"))
                                 return true;
                             // One choice from each group is lit, and every knob and selector is
                             // drawn along with the m1166 warm visual.
                             return oneOf (id, { "circuit-nevy-button", "truerail-b-button", "oversampling-4x-visual",
                                                 "main-enable-led", "tx-enable-led", "width-enable-led",
                                                 "group-A-visual", "width-0-led", "width-22-5-led" })
                                    || isKnob (id) || isSelector (id) || id.contains ("m1166-warm");
                         });
        writePng (inUse.rescaled (1157, 572, juce::Graphics::highResamplingQuality),
                  folder.getChildFile (name + "-in-use-1157x572.png"));
    }
    vuPerSkin = savedVu;
}
} // namespace

namespace
{
// Two runs of the generator write the same bytes: the shipped art does not change between builds.
TEST (SkinGenerator, OutputIsDeterministic)
{
    // Both runs write into subfolders of one fresh temp folder.
    const auto temp = zantor::test::uniqueTempFolder ("zantor-skingen");
    // Runs the generator with its output path and waits up to 300 s. It uses EXPECT, so a failed
    // run still lets the comparison below report the differences.
    const auto runInto = [&] (const juce::String& sub)
    {
        juce::ChildProcess generator;
        const auto out = temp.getChildFile (sub);
        EXPECT_TRUE (generator.start (juce::StringArray { ZANTOR_SKINGEN, out.getFullPathName() }));
        EXPECT_TRUE (generator.waitForProcessToFinish (300000)) << "the generator did not finish";
        EXPECT_EQ (generator.getExitCode(), 0u);
        return out;
    };
    const auto a = runInto ("a"), b = runInto ("b");

    // More than 170 files must come out, so a generator that writes little or nothing fails.
    const auto files = a.findChildFiles (juce::File::findFiles, true);
    EXPECT_GT (files.size(), 170);
    for (const auto& file : files)
    {
        // The twin is found by the same relative path in the second run's output.
        const auto twin = b.getChildFile (file.getRelativePathFrom (a));
        juce::MemoryBlock x, y;
        ASSERT_TRUE (file.loadFileAsData (x) && twin.loadFileAsData (y)) << file.getRelativePathFrom (a);
        // Compares the two files byte for byte.
        EXPECT_TRUE (x == y) << file.getRelativePathFrom (a);
    }
    // Equal counts catch files that only the second run wrote.
    EXPECT_EQ (b.findChildFiles (juce::File::findFiles, true).size(), files.size());
    // Removes both runs' output.
    temp.deleteRecursively();
}
} // namespace
