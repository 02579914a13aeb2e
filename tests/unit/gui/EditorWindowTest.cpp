// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "unit/gui/EditorTestSupport.h"

#include "core/Paths.h"
#include "gui/CornerHandle.h"
#include "gui/EditorLayout.h"

#include <algorithm>

// The window opened the way a host opens it, on fixture skins in a temporary home: its sizes and
// limits, the skin it chooses, its background, its 30 Hz tick and its skin switch.
namespace
{
using namespace zantor;
using namespace zantor::test;

// A processor's state chunk with a stored window width, made by a processor that stored it.
juce::MemoryBlock stateWithWidth (int width)
{
    // A separate processor stores the width through its skin hooks and writes its whole state, so
    // the width reaches the processor under test only through setStateInformation, the path a host
    // restores a session by.
    ZantorProcessor source;
    source.makeSkinHooks().setEditorWidth (width);
    juce::MemoryBlock chunk;
    source.getStateInformation (chunk);
    return chunk;
}

TEST (EditorWindow, OpensAtFiveTwelfthsOfTheCanvasWithinItsLimits)
{
    SkinnedHome home;
    Instance instance;
    auto& window = instance.open();

    // The window opens at five twelfths of the 2776 x 1372 canvas: 2776 x 5/12 = 1156.67 rounds to
    // 1157, and 1372 x 5/12 = 571.67 rounds to 572.
    EXPECT_EQ (window.getWidth(), 1157);
    EXPECT_EQ (window.getHeight(), 572);
    auto* limits = window.getConstrainer();
    ASSERT_NE (limits, nullptr);
    // With the fixture's skin switch at y 190 the smallest scale is a quarter, so the limits start
    // at 2776 x 0.25 = 694 and 1372 x 0.25 = 343.
    EXPECT_EQ (limits->getMinimumWidth(), 694);
    EXPECT_EQ (limits->getMinimumHeight(), 343);
    // The upper limits are 1.25 times the canvas: 2776 x 1.25 = 3470 and 1372 x 1.25 = 1715.
    EXPECT_EQ (limits->getMaximumWidth(), 3470);
    EXPECT_EQ (limits->getMaximumHeight(), 1715);
    EXPECT_DOUBLE_EQ (limits->getFixedAspectRatio(), 2776.0 / 1372.0);
    EXPECT_TRUE (window.isResizable());
    // The scale is the rounded width over the canvas width, 1157 / 2776, not exactly 5/12, so
    // later placements use the width the window really has.
    EXPECT_FLOAT_EQ (window.getCurrentScale(), 1157.0f / 2776.0f);
}

TEST (EditorWindow, OpensWithTheStoredWidthClampedToItsLimits)
{
    struct Case
    {
        int stored;
        int width;
        int height;
    };
    // The height follows the canvas ratio: 2000 x 1372 / 2776 = 988.47, shown as 988. The restore
    // keeps 4000 and the window clamps it to 3470, while 199 and 5000 are refused by the restore
    // itself and leave the default 1157.
    const Case cases[] = {
        { 2000, 2000, 988 },  // inside the limits
        { 4000, 3470, 1715 }, // above 1.25 x canvas
        { 300, 694, 343 },    // below the smallest scale
        { 199, 1157, 572 },   // refused by the state restore: the default size
        { 5000, 1157, 572 },
    };
    // Each case makes its own home and processor, so no stored width or skin carries over from one
    // case to the next.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored);
        SkinnedHome home;
        Instance instance;
        const auto chunk = stateWithWidth (c.stored);
        // The state is restored before the window exists, so the stored width decides the window's
        // first size.
        instance.processor->setStateInformation (chunk.getData(), (int) chunk.getSize());
        auto& window = instance.open();
        EXPECT_EQ (window.getWidth(), c.width);
        EXPECT_EQ (window.getHeight(), c.height);
    }
}

TEST (EditorWindow, AnOpenWindowFollowsARestoredWidthAtItsNextTick)
{
    SkinnedHome home;
    Instance instance;
    auto& window = instance.open();
    const auto chunk = stateWithWidth (2000);
    instance.processor->setStateInformation (chunk.getData(), (int) chunk.getSize());
    // A width restored into an open window takes effect only on the window's next tick; calling
    // timerCallback directly makes that tick happen now instead of waiting on the timer.
    window.timerCallback();
    EXPECT_EQ (window.getWidth(), 2000);
    EXPECT_EQ (window.getHeight(), 988);
    // The layout stored the width it now has.
    EXPECT_EQ (instance.processor->makeSkinHooks().getEditorWidth(), 2000);
}

TEST (EditorWindow, TakesTheStoredSkinOnlyWhenItIsOneOfTheTwo)
{
    struct Case
    {
        const char* stored;
        const char* shown;
    };
    // Only the exact names "nevy" and "amok" are taken: a different case, an empty name or a
    // path-like name all fall back to "nevy".
    const Case cases[] = {
        { "amok", "amok" }, { "nevy", "nevy" }, { "Amok", "nevy" }, { "", "nevy" }, { "../amok", "nevy" }
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored);
        SkinnedHome home;
        Instance instance;
        auto hooks = instance.processor->makeSkinHooks();
        // Replacing getSelectedSkin on a copy of the hooks lets any stored name reach the window
        // without passing it through the processor's state.
        hooks.getSelectedSkin = [&c] { return juce::String (c.stored); };
        // The window is built directly rather than through createEditorIfNeeded so it can be given
        // the altered hooks; the last argument passes no skin cache.
        gui::ZantorEditor window (*instance.processor, instance.processor->getValueTreeState(),
                                  instance.processor->makeMeteringTaps(), hooks,
                                  instance.processor->makePreviousValueHooks(),
                                  instance.processor->makePresetBarHooks(), nullptr);
        // The current skin name and the loaded skin's own name must agree here, unlike the
        // unreadable-skin cases below where they can differ.
        EXPECT_EQ (window.getCurrentSkinName(), juce::String (c.shown));
        EXPECT_EQ (window.getSkin().name, juce::String (c.shown));
    }
}

TEST (EditorWindow, WithoutAnySkinShowsTheFallbackLineAndKeepsBarAndHandle)
{
    // The second argument leaves the skins folder unwritten, so neither skin can be found.
    SkinnedHome home (190, false);
    Instance instance;
    auto& window = instance.open();
    OnDesktop desktop (window);

    EXPECT_FALSE (window.getSkin().loaded);
    // With no stored skin the line names "nevy", the default, and says it was not found rather
    // than unreadable.
    EXPECT_EQ (window.getNoSkinText(), juce::String ("Zantor Vavozuz - skin 'nevy' not found"));
    EXPECT_EQ (window.getWidth(), 1157);
    EXPECT_EQ (window.getHeight(), 572);
    // Without a skin no skin-made widgets are built, yet the preset bar and corner handle below
    // still are.
    EXPECT_TRUE (window.getLeds().empty());
    EXPECT_TRUE (window.getKnobs().empty());

    ASSERT_NE (window.getPresetBar(), nullptr);
    EXPECT_TRUE (window.getPresetBar()->isVisible());
    ASSERT_NE (window.getCornerHandle(), nullptr);
    EXPECT_TRUE (window.getCornerHandle()->isVisible());
    // The handle sits flush in the window's bottom-right corner.
    EXPECT_EQ (window.getCornerHandle()->getBounds().getBottomRight(), window.getLocalBounds().getBottomRight());

    // The background is checked alone, so the children's painting cannot supply the grey or the
    // orange; the full snapshot is only written out for looking at.
    const auto image = paintBackgroundOnly (window);
    writePng (snapshot (window), "editor-no-skin.png");
    EXPECT_EQ (image.getPixelAt (5, 5), juce::Colour (18, 18, 18));
    // The generous tolerance of 40 counts anti-aliased text pixels that lean towards orange; more
    // than 50 of them shows a line was drawn.
    int orange = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (sameRgb (image.getPixelAt (x, y), juce::Colours::orange, 40))
                ++orange;
    EXPECT_GT (orange, 50) << "the fallback line is drawn in orange";
}

// A skin that cannot be read does not hide the other shipped skin; only when neither loads does
// the window show its line, which tells a missing "nevy" from one that is there but unreadable.
TEST (EditorWindow, AnUnreadableSkinFallsBackToTheOtherShippedSkinBeforeTheLine)
{
    enum class Damage
    {
        none,
        unreadable,
        missing
    };
    struct Case
    {
        const char* what;
        const char* stored;
        Damage nevy, amok;
        const char* shown;       // the skin shown, or nullptr for none
        const char* currentName; // the window's current skin name
        const char* line;
    };
    // When the stored skin "amok" is unreadable, "nevy" is shown but the current name stays
    // "amok". When nothing loads, the line depends only on the state of "nevy": "not found" when
    // its folder is gone, "could not be read" when it is there.
    const Case cases[] = {
        { "nevy unreadable", "nevy", Damage::unreadable, Damage::none, "amok", "amok", "" },
        { "stored amok unreadable", "amok", Damage::none, Damage::unreadable, "nevy", "amok", "" },
        { "both unreadable", "nevy", Damage::unreadable, Damage::unreadable, nullptr, "nevy",
          "Zantor Vavozuz - skin 'nevy' could not be read" },
        { "stored amok, both unreadable", "amok", Damage::unreadable, Damage::unreadable, nullptr, "amok",
          "Zantor Vavozuz - skin 'nevy' could not be read" },
        { "nevy missing, amok unreadable", "nevy", Damage::missing, Damage::unreadable, nullptr, "nevy",
          "Zantor Vavozuz - skin 'nevy' not found" },
        { "no skins at all", "nevy", Damage::missing, Damage::missing, nullptr, "nevy",
          "Zantor Vavozuz - skin 'nevy' not found" },
    };

    // Every case runs with and without a skin cache and must give the same result either way.
    for (const bool withCache : { true, false })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.what) + (withCache ? ", with the skin cache" : ", without a cache"));
            SkinnedHome home;
            const auto root = home.home.appData().getChildFile ("skins");
            const std::pair<const char*, Damage> damages[] = { { "nevy", c.nevy }, { "amok", c.amok } };
            for (const auto& [name, damage] : damages)
            {
                const auto layout = root.getChildFile (name).getChildFile ("gui_layout.json");
                if (damage == Damage::unreadable)
                {
                    // A layout of 300000 opening brackets that never close cannot be read as a
                    // layout.
                    ASSERT_TRUE (layout.replaceWithText (juce::String::repeatedString ("[", 300000)));
                }
                else if (damage == Damage::missing)
                {
                    // A missing skin has its whole folder removed, not only its layout.
                    ASSERT_TRUE (root.getChildFile (name).deleteRecursively());
                }
            }
            // When both skins are missing the skins folder itself goes too, so the window meets no
            // folder at all.
            if (c.nevy == Damage::missing && c.amok == Damage::missing)
                root.deleteRecursively();

            Instance instance;
            auto hooks = instance.processor->makeSkinHooks();
            hooks.getSelectedSkin = [&c] { return juce::String (c.stored); };
            // The cache is declared before the window, so it is destroyed after the window that
            // may hold a pointer to it.
            gui::SkinCache cache;
            gui::ZantorEditor window (*instance.processor, instance.processor->getValueTreeState(),
                                      instance.processor->makeMeteringTaps(), hooks,
                                      instance.processor->makePreviousValueHooks(),
                                      instance.processor->makePresetBarHooks(), withCache ? &cache : nullptr);
            EXPECT_EQ (window.getSkin().loaded, c.shown != nullptr);
            if (c.shown != nullptr)
            {
                EXPECT_EQ (window.getSkin().name, juce::String (c.shown));
            }
            EXPECT_EQ (window.getCurrentSkinName(), juce::String (c.currentName));
            EXPECT_EQ (window.getNoSkinText(), juce::String (c.line));
            // However the skins fail, the window keeps a size of at least one pixel.
            EXPECT_GE (window.getWidth(), 1);
        }
}

// A canvas of one pixel gives a window of one pixel, never one of zero size: when the window opens
// with it, and when a switch brings it after a skin of another aspect ratio (the new limits then
// meet the old ratio).
TEST (EditorWindow, ACanvasOfOnePixelGivesAWindowOfOnePixel)
{
    TempHome home;
    const auto root = home.appData().getChildFile ("skins");
    // "nevy" has a one-pixel canvas whose faceplate and skin switch both fill that pixel, while
    // "amok" is the full fixture, so switching moves between two different aspect ratios.
    writeFixtureSkin (root, "nevy", 1, 1,
                      { { "nevy-faceplate", 0, 0, 1, 1, kFaceNevy }, { "nevy-skin-switch-button", 0, 0, 1, 1 } });
    writeFixtureSkin (root, "amok", kCanvasW, kCanvasH, fixtureElements ("amok"));
    Instance instance;
    auto& window = instance.open();
    OnDesktop desktop (window);
    ASSERT_TRUE (window.getSkin().loaded);
    EXPECT_EQ (window.getBounds().getWidth(), 1);
    EXPECT_EQ (window.getBounds().getHeight(), 1);

    // The switch to the full-size "amok" grows the window; switching back must then shrink it to
    // exactly one pixel, with every limit also at one.
    window.toggleSkin();
    ASSERT_EQ (window.getCurrentSkinName(), juce::String ("amok"));
    EXPECT_GT (window.getWidth(), 1);
    window.toggleSkin();
    ASSERT_EQ (window.getCurrentSkinName(), juce::String ("nevy"));
    EXPECT_EQ (window.getWidth(), 1);
    EXPECT_EQ (window.getHeight(), 1);
    const auto* constrainer = window.getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 1);
    EXPECT_EQ (constrainer->getMinimumHeight(), 1);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1);
}

// Elements of every kind larger than the canvas, or off it, make nothing: no widget, nothing
// painted, and an earlier element of the same ID stays in force; one partly off the canvas makes
// its widget as placed, the window clipping it. The window's sprite copies stay within its size.
TEST (EditorWindow, ElementsThatDoNotFitTheCanvasMakeNothing)
{
    TempHome home;
    const auto root = home.appData().getChildFile ("skins");
    root.createDirectory();
    // Each entry is 100000 pixels square, far past the 2776 x 1372 canvas; "all-button" repeats an
    // ID the fixture already placed to show that the earlier element keeps it.
    const char* oversized[] = { "input-meter-cover",
                                "input-vuneedle-meter",
                                "output-gain-knob",
                                "input-L-0-led",
                                "inputtransformer-c9049-cold-visual",
                                "input-circuit-selector",
                                "guide-button",
                                "all-button", // a second one, after the fixture's
                                "big-faceplate",
                                "huge-label" };
    auto elements = fixtureElements ("nevy");
    for (const auto* id : oversized)
        elements.push_back ({ juce::String ("nevy-") + id, 0, 0, 100000, 100000 });
    elements.push_back ({ "nevy-oversampling-down-arrow", 5000, 10, 40, 40 }); // wholly off the canvas
    elements.push_back ({ "nevy-output-meter-cover", 2700, 1300, 200, 200 });  // partly off it
    const auto nevy = writeFixtureSkin (root, "nevy", kCanvasW, kCanvasH, elements);
    // Each broken element is given a real 8 x 8 sprite, so a missing sprite file cannot be the
    // reason it makes nothing.
    for (const auto* id : oversized)
        ASSERT_TRUE (writeSolidPng (nevy.getChildFile (juce::String ("nevy-") + id + "_sprite.png"), 8, 8,
                                    juce::Colours::white));
    // The element partly off the canvas also has a sprite, so it can make its widget.
    ASSERT_TRUE (writeSolidPng (nevy.getChildFile ("nevy-output-meter-cover_sprite.png"), 8, 8, juce::Colours::white));
    writeFixtureSkin (root, "amok", kCanvasW, kCanvasH, fixtureElements ("amok"));

    Instance instance;
    auto& window = instance.open();
    ASSERT_TRUE (window.getSkin().loaded);
    ASSERT_EQ (window.getCurrentSkinName(), juce::String ("nevy"));
    const auto& skin = window.getSkin();
    // IDs are looked up without the "nevy-" prefix; "oversampling-down-arrow" at x 5000 lies
    // wholly off the canvas and is dropped like the oversized ones.
    for (const auto* id : { "input-meter-cover", "input-vuneedle-meter", "output-gain-knob", "input-L-0-led",
                            "inputtransformer-c9049-cold-visual", "input-circuit-selector", "guide-button",
                            "big-faceplate", "huge-label", "oversampling-down-arrow" })
        EXPECT_EQ (skin.find (id), nullptr) << id;
    ASSERT_NE (skin.find ("all-button"), nullptr);
    // The fixture's "all-button" keeps its width of 100, the oversized duplicate being ignored.
    EXPECT_EQ (skin.find ("all-button")->width, 100);

    // No widget of a broken element: every skin-made child is of the fixture's sizes.
    const auto s = window.getCurrentScale();
    // An oversized widget would be about 100000 x 0.417 = 41700 pixels wide, so twice the window's
    // size leaves room for knob margins and the partly-off cover while still catching any broken
    // element.
    for (auto* child : window.getChildren())
        EXPECT_TRUE (child->getWidth() <= 2 * window.getWidth() && child->getHeight() <= 2 * window.getHeight())
            << child->getBounds().toString();
    // The broken IDs are compared with element IDs, which carry no skin prefix.
    const juce::StringArray broken (oversized, (int) std::size (oversized));
    for (const auto& led : window.getLeds())
        EXPECT_FALSE (broken.contains (led->getElement().id)) << led->getElement().id;
    for (const auto& knob : window.getKnobs())
        EXPECT_FALSE (broken.contains (knob->getElement().id)) << knob->getElement().id;
    for (const auto& button : window.getButtons())
        EXPECT_FALSE (broken.contains (button->getElement().id) || button->getElement().id == "oversampling-down-arrow")
            << button->getElement().id;
    EXPECT_TRUE (findDescendants<gui::ZantorVUNeedle> (window).empty());
    // Only the fixture's "tx-selector-switch" makes a selector; the oversized
    // "input-circuit-selector" does not.
    EXPECT_TRUE (findDescendants<gui::ZantorSelector> (window).size() == 1u); // the fixture's own
    for (auto* overlay : findDescendants<gui::ZantorTransformerVisual> (window))
        EXPECT_FALSE (broken.contains (overlay->getElement().id)) << overlay->getElement().id;
    EXPECT_EQ (window.getAllButton()->getBounds(), gui::layout::plainBounds (1700, 400, 100, 100, s));

    // The element partly off the canvas keeps its rectangle; its cover reaches past the window.
    const auto coverBounds = gui::layout::plainBounds (2700, 1300, 200, 200, s);
    // The cover at canvas x 2700 with width 200 ends at 2900, past the canvas's 2776, so its
    // scaled bounds reach past the window's right edge.
    EXPECT_GT (coverBounds.getRight(), window.getWidth());
    EXPECT_TRUE (std::any_of (window.getChildren().begin(), window.getChildren().end(),
                              [&] (juce::Component* c) { return c->getBounds() == coverBounds; }));

    // The window paints: the face where the broken background elements would have covered it,
    // and every sprite copy within the window's size.
    const auto image = snapshot (window);
    writePng (image, "editor-oversized-elements.png");
    // Canvas point (50, 1300) lies under the oversized background elements; their white sprites
    // would have covered the faceplate there.
    EXPECT_TRUE (sameRgb (pixelAtCanvas (image, 50, 1300), kFaceNevy))
        << pixelAtCanvas (image, 50, 1300).toDisplayString (false);
    // A sprite copy scaled for a 100000-pixel element would far exceed the window's own pixel
    // count, which bounds every copy an LED or overlay keeps.
    const auto windowPixels = (std::int64_t) window.getWidth() * window.getHeight();
    for (const auto& led : window.getLeds())
        EXPECT_LE (led->getSprite().getCopyPixels(), windowPixels) << led->getElement().id;
    for (auto* overlay : findDescendants<gui::ZantorTransformerVisual> (window))
        EXPECT_LE (overlay->getSprite().getCopyPixels(), windowPixels);
}

TEST (EditorWindow, PaintsTheBackgroundInThreePassesLeavingOutWhatChildrenDraw)
{
    SkinnedHome home;
    Instance instance;
    auto& window = instance.open();
    // Only the window's own paint is captured, so each probe shows what the background passes
    // drew, not what children draw over it.
    const auto image = paintBackgroundOnly (window);
    writePng (image, "editor-paint-passes.png");

    using R = FixtureRects;
    struct Probe
    {
        const char* what;
        float x, y;
        juce::Colour expected;
    };
    // The fixture lists the cover sprite before the label and the faceplate after both, so the
    // expected colours show the drawing order is set by kind, not by list position.
    const Probe probes[] = {
        { "faceplate first although listed later", 50, 1300, kFaceNevy },
        { "a plain element in the second pass", R::labelX + 20, R::labelY + 80, kLabelBlue },
        { "the cover fix in the third pass, above the label", R::fixX + 50, R::fixY + 30, kFixGreen },
        { "an element with an LED's rectangle is left to the LED", R::ledX + 40, R::ledY + 40, kFaceNevy },
        { "knob", R::knobX + 75, R::knobY + 75, kFaceNevy },
        { "transformer overlay", R::overlayX + 50, R::overlayY + 50, kFaceNevy },
        { "selector sprite", R::selectorX + 50, R::selectorY + 50, kFaceNevy },
        { "link-all button", R::allX + 50, R::allY + 50, kFaceNevy },
    };
    for (const auto& p : probes)
        EXPECT_TRUE (sameRgb (pixelAtCanvas (image, p.x, p.y), p.expected))
            << p.what << ": " << pixelAtCanvas (image, p.x, p.y).toDisplayString (false);
}

// The window and its children painted through a context whose clip is the given areas, as the
// windowing system paints the areas repainted since its last frame.
juce::Image paintThrough (juce::Component& c, const juce::RectangleList<int>& areas)
{
    // The image starts fully transparent, so pixels outside the clip areas stay clear and are
    // never compared.
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    {
        juce::LowLevelGraphicsSoftwareRenderer context (image, {}, areas);
        juce::Graphics g (context);
        // The second argument ignores the window's own alpha level, so the image shows its full
        // painting.
        c.paintEntireComponent (g, true);
    }
    return image;
}

TEST (EditorWindow, AreasPaintedOnTheirOwnShowWhatAWholePaintShows)
{
    // Widgets skip what lies outside the repainted areas in their own ways (LEDs and overlays
    // paint unclipped and test the clip, needles and selectors clip to what they draw): a frame
    // made of scattered areas must still show, in those areas, what painting everything shows.
    const auto elements = [] (const juce::String& name)
    {
        auto e = fixtureElements (name);
        e.push_back ({ name + "-input-vuneedle-meter", 100, 900, 40, 200, juce::Colours::black, 0.5f, 0.9f });
        e.push_back ({ name + "-input-meter-cover", 80, 880, 80, 240, juce::Colours::white.withAlpha (0.4f) });
        return e;
    };
    TempHome home;
    const auto root = home.appData().getChildFile ("skins");
    root.createDirectory();
    for (const char* name : { "nevy", "amok" })
        writeFixtureSkin (root, name, kCanvasW, kCanvasH, elements (name));

    Instance instance;
    auto& window = instance.open();
    auto& tree = instance.processor->getValueTreeState();
    // Both this drive setting and the lit link button put states other than the idle ones into the
    // picture that is compared.
    tree.getParameter ("inputtransformer-drive")->setValueNotifyingHost (0.5f);
    instance.processor->makeSkinHooks().setLinkAll (true); // the link button is lit
    // The fades must settle first; otherwise a brightness could change between the whole paint and
    // the scattered one and show up as a difference.
    EXPECT_TRUE (pumpUntil ([&window] { return fadesAtRest (window); })) << "the fades did not settle";
    // A needle must exist, since it is one of the widgets that clips to what it draws.
    ASSERT_FALSE (findDescendants<gui::ZantorVUNeedle> (window).empty());

    // Small areas scattered over the whole window, and areas that cut across every child's edge.
    juce::RectangleList<int> areas;
    // The probes are 11 x 9 areas every 41 rows and 37 columns, with each row starting 0, 7 or 14
    // pixels in: y 3 starts at 0, y 44 at 7, y 85 at 14, and y 126 at 0 again.
    for (int y = 3; y < window.getHeight(); y += 41)
        for (int x = (y / 41) % 3 * 7; x < window.getWidth(); x += 37)
            areas.add ({ x, y, 11, 9 });
    // For each visible child, an area half its width and a third of its height is centred on it
    // and moved right by a third of its width, so it crosses the child's right edge: a 120-wide
    // child gets a 61-wide area spanning about x 69 to 130.
    for (auto* child : window.getChildren())
        if (child->isVisible())
            areas.add (child->getBounds()
                           .withSizeKeepingCentre (child->getWidth() / 2 + 1, child->getHeight() / 3 + 1)
                           .translated (child->getWidth() / 3, 0));

    // (Anti-aliased edges may move by a rounding step where the toolkit cuts a drawing by a clip
    // of another shape; a widget that skips or misplaces a drawing differs by far more.)
    const auto whole = paintThrough (window, window.getLocalBounds());
    const auto scattered = paintThrough (window, areas);
    writePng (scattered, "editor-scattered-areas.png");
    // Only pixels inside the clip areas are compared, with a tolerance of 2 for anti-aliasing
    // steps.
    int differing = 0;
    for (const auto& area : areas)
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (! sameRgb (whole.getPixelAt (x, y), scattered.getPixelAt (x, y), 2))
                    ++differing;
    EXPECT_EQ (differing, 0);
}

TEST (EditorWindow, MinimumScaleFollowsTheSkinSwitch)
{
    struct Case
    {
        int switchY;
        float minScale;
        int minWidth;
    };
    // The minimum width is the canvas width at the minimum scale: 2776 x 0.36499989 = 1013.2 gives
    // 1013, and 2776 x 5/12 gives 1157, the opening width, so a switch at y 80 leaves no room to
    // shrink. A skin without a switch behaves as one with its switch at y 148.
    const Case cases[] = {
        { -1, 0.25f, 694 }, // no switch: y 148
        { 148, 0.25f, 694 },
        { 100, 0.36499989f, 1013 },
        { 80, 0.41666666f, 1157 }, // no step qualifies
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.switchY);
        SkinnedHome home (c.switchY);
        Instance instance;
        auto& window = instance.open();
        EXPECT_FLOAT_EQ (window.getMinScale(), c.minScale);
        EXPECT_EQ (window.getConstrainer()->getMinimumWidth(), c.minWidth);
        // The window never opens below its own minimum width.
        EXPECT_GE (window.getWidth(), c.minWidth);
    }
}

TEST (EditorWindow, ChildrenArePlacedByTheirRules)
{
    SkinnedHome home;
    Instance instance;
    auto& window = instance.open();
    // Sizing the window to the canvas gives a scale of 1, so the expected rectangles can be
    // written in canvas pixels.
    window.setSize (2776, 1372); // scale 1: the rectangles before scaling are the bounds
    ASSERT_EQ (window.getKnobs().size(), 1u);
    // The knob's widget is wider than its element by 30 on each side and taller by 8 on each side:
    // 970, 392, 210 x 166.
    EXPECT_EQ (window.getKnobs()[0]->getBounds(), juce::Rectangle<int> (1000 - 30, 400 - 8, 150 + 60, 150 + 16));
    EXPECT_EQ (window.getAllButton()->getBounds(), juce::Rectangle<int> (1700, 400, 100, 100));

    const float s = 2000.0f / 2776.0f;
    window.setSize (2000, 988);
    EXPECT_EQ (window.getKnobs()[0]->getBounds(), gui::layout::knobBounds (1000, 400, 150, 150, s));
    // The preset bar is placed from the scale, the window width and the skin switch's y of 190.
    EXPECT_EQ (window.getPresetBar()->getBounds(), gui::layout::presetBarBounds (s, 2000, 190.0f));
    // The handle's side is 72 canvas pixels scaled but never below 36: 72 x 2000 / 2776 = 51.9
    // gives 52.
    const int side = std::max (36, juce::roundToInt (72.0f * s));
    EXPECT_EQ (window.getCornerHandle()->getBounds(), juce::Rectangle<int> (2000 - side, 988 - side, side, side));
    EXPECT_EQ (window.getDimVeil()->getBounds(), window.getLocalBounds());
    // The guide popup is half the canvas, 1388 x 686, whatever the window's width.
    EXPECT_EQ (window.getGuidePopup()->getBounds(), juce::Rectangle<int> (0, 0, 1388, 686));
}

// Meter taps that count how often each is called and return what the test sets.
struct CountingTaps
{
    // Each lambda holds this, so the CountingTaps must outlive any window that uses the taps it
    // returns.
    gui::MeteringTaps taps()
    {
        gui::MeteringTaps t;
        t.inputVu = [this] { return -60.0f; };
        t.outputVu = [this] { return -60.0f; };
        // Channel 0 is the left input and any other channel the right, each counted under its own
        // key.
        t.inputPeakDb = [this] (int c)
        {
            ++calls[c == 0 ? "inL" : "inR"];
            return c == 0 ? inLeft : inRight;
        };
        t.outputPeakDb = [this] (int c)
        {
            ++calls[c == 0 ? "outL" : "outR"];
            return 0.0f;
        };
        t.stereoCorrelation = [this]
        {
            ++calls["corr"];
            return 0.5f;
        };
        t.processingActive = [this]
        {
            ++calls["proc"];
            return processing;
        };
        t.transformerInputPeakDb = [this]
        {
            ++calls["tx"];
            return 1.0f;
        };
        t.widthInputPeakDb = [this]
        {
            ++calls["width"];
            return 1.0f;
        };
        // Whether width is allowed and whether the input is stereo both follow the same stereo
        // flag.
        t.widthAllowed = [this]
        {
            ++calls["allowed"];
            return stereo;
        };
        t.inputIsStereo = [this]
        {
            ++calls["stereo"];
            return stereo;
        };
        return t;
    }

    // Read counts keyed by tap name; operator[] creates a zero entry for a key on its first use.
    std::map<std::string, int> calls;
    // The two peaks differ so an LED shows which channel fed it.
    float inLeft = -10.0f, inRight = -30.0f;
    bool processing = true, stereo = true;
};

struct TickFixture
{
    explicit TickFixture (CountingTaps& taps)
        : window (*instance.processor, instance.processor->getValueTreeState(), taps.taps(),
                  instance.processor->makeSkinHooks(), instance.processor->makePreviousValueHooks(),
                  instance.processor->makePresetBarHooks(), nullptr)
    {
    }

    // LEDs are found by their unprefixed element ID; an unknown ID gives nullptr.
    gui::ZantorLED* led (const char* id) const
    {
        for (const auto& l : window.getLeds())
            if (l->getElement().id == id)
                return l.get();
        return nullptr;
    }

    // Members are built in declaration order, so the skins exist and the processor is made before
    // the window in the initializer list uses them.
    SkinnedHome home;
    Instance instance;
    gui::ZantorEditor window;
};

TEST (EditorTick, ReadsEachTapAtMostOncePerTick)
{
    CountingTaps taps;
    TickFixture f (taps);
    // Reads made while the window was being built are cleared, so only the one tick below is
    // counted.
    taps.calls.clear();
    f.window.timerCallback();
    for (const auto& [tap, count] : taps.calls)
        EXPECT_LE (count, 1) << tap;
    // The left input peak is read exactly once even though several LEDs show it.
    EXPECT_EQ (taps.calls["inL"], 1);
    EXPECT_EQ (taps.calls["corr"], 1);
}

TEST (EditorTick, FeedsLevelClipLadderAndGroupLeds)
{
    CountingTaps taps;
    TickFixture f (taps);
    f.instance.processor->makeSkinHooks().setGroupId (2);
    f.window.timerCallback();
    EXPECT_FLOAT_EQ (f.led ("input-L-12-led")->getExternalValue(), -10.0f);
    EXPECT_FLOAT_EQ (f.led ("input-R-12-led")->getExternalValue(), -30.0f);
    // The input clip LED gets -10, the left peak and also the louder of the two channels.
    EXPECT_FLOAT_EQ (f.led ("input-clip-led")->getExternalValue(), -10.0f);
    // The width ladder LED shows the stereo correlation of 0.5.
    EXPECT_FLOAT_EQ (f.led ("width-90-led")->getExternalValue(), 0.5f);
    EXPECT_FLOAT_EQ (f.led ("group-C-visual")->getExternalValue(), 2.0f);
    // The group LED both shows the group number as its value and keeps it as its binding index.
    EXPECT_EQ (f.led ("group-C-visual")->getBinding().index, 2);

    // A mono input shows its one channel on the right LEDs too.
    taps.stereo = false;
    f.window.timerCallback();
    EXPECT_FLOAT_EQ (f.led ("input-R-12-led")->getExternalValue(), -10.0f);
}

TEST (EditorTick, ClipLedsGetTheFloorAndChoicesDimWhileProcessingIsOff)
{
    CountingTaps taps;
    TickFixture f (taps);
    taps.processing = false;
    // A peak of 3 dB would light the input clip LED, but with processing off every clip LED gets
    // the -120 floor.
    taps.inLeft = 3.0f;
    f.window.timerCallback();
    for (const char* id : { "input-clip-led", "inputtransformer-clip-led", "width-clip-led", "output-clip-led" })
        EXPECT_FLOAT_EQ (f.led (id)->getExternalValue(), -120.0f) << id;
    EXPECT_TRUE (f.led ("circuit-nevy-button")->isBypassDimmed());
    EXPECT_TRUE (f.led ("width-enable-led")->isBypassDimmed());
    // The main-enable LED stays undimmed while the processing-dependent choices dim.
    EXPECT_FALSE (f.led ("main-enable-led")->isBypassDimmed());

    taps.processing = true;
    f.window.timerCallback();
    EXPECT_FLOAT_EQ (f.led ("input-clip-led")->getExternalValue(), 3.0f);
    EXPECT_FALSE (f.led ("circuit-nevy-button")->isBypassDimmed());
}

TEST (EditorTick, GatedClipLedsReadTheFloorWhileTheirStageIsOff)
{
    CountingTaps taps;
    TickFixture f (taps);
    auto* widthEnable = f.instance.processor->getValueTreeState().getParameter ("width-enable");
    // Turning the width stage off holds its clip LED at the floor; once it is back on, the LED
    // reads the width tap's 1.0.
    widthEnable->setValueNotifyingHost (0.0f);
    f.window.timerCallback();
    EXPECT_FLOAT_EQ (f.led ("width-clip-led")->getExternalValue(), -120.0f);
    widthEnable->setValueNotifyingHost (1.0f);
    f.window.timerCallback();
    EXPECT_FLOAT_EQ (f.led ("width-clip-led")->getExternalValue(), 1.0f);
}

TEST (EditorTick, MonoInputShowsTheBannerAndDisablesWidthAlsoAfterASkinSwitch)
{
    CountingTaps taps;
    TickFixture f (taps);
    taps.stereo = false;
    f.window.timerCallback();
    EXPECT_TRUE (f.window.getMonoBanner()->isVisible());
    EXPECT_TRUE (f.led ("width-enable-led")->isForcedOff());

    // A skin switch rebuilds the LEDs; the new width-enable LED is not forced off until the next
    // tick applies the mono state again.
    f.window.toggleSkin();
    ASSERT_EQ (f.window.getCurrentSkinName(), juce::String ("amok"));
    EXPECT_FALSE (f.led ("width-enable-led")->isForcedOff());
    f.window.timerCallback();
    EXPECT_TRUE (f.led ("width-enable-led")->isForcedOff());
    EXPECT_FALSE (f.led ("width-enable-led")->isEnabled());
    EXPECT_TRUE (f.window.getMonoBanner()->isVisible());
    for (const auto& b : f.window.getButtons())
    {
        if (b->getElement().id == "width-enable-button")
        {
            // The width-enable button is disabled along with its LED, so a mono input cannot turn
            // width on.
            EXPECT_FALSE (b->isEnabled());
        }
    }
}

TEST (EditorTick, LinkButtonsBlinkOnForFourteenTicksThenOffForFifteen)
{
    CountingTaps taps;
    TickFixture f (taps);
    f.instance.processor->makeSkinHooks().setLinkAll (true);
    auto* all = f.window.getAllButton();
    ASSERT_NE (all, nullptr);
    // Lit while the phase is on: the sprite shows in the button's own painting.
    const auto lit = [all]
    { return sameRgb (all->createComponentSnapshot (all->getLocalBounds()).getPixelAt (2, 2), kLinkWhite); };
    // Ticks 1 to 14 are lit, 15 to 29 dark, and tick 30 starts the next lit phase: a cycle of 29
    // ticks.
    for (int tick = 1; tick <= 30; ++tick)
    {
        f.window.timerCallback();
        EXPECT_EQ (lit(), tick < 15 || tick >= 30) << "tick " << tick;
    }
}

// Counts the host notifications that say more than parameters changed.
struct SessionChangeListener : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override
    {
        // Only notifications that report state beyond parameters are counted.
        if (d.nonParameterStateChanged)
            ++nonParameter;
    }
    int nonParameter = 0;
};

TEST (EditorSkins, ToggleGoesToTheOtherSkinStoresAndMarksTheSessionChanged)
{
    SkinnedHome home;
    Instance instance;
    SessionChangeListener listener;
    instance.processor->addListener (&listener);

    auto& window = instance.open();
    window.toggleSkin();
    EXPECT_EQ (window.getCurrentSkinName(), juce::String ("amok"));
    // A toggle both shows the other skin and stores it in the processor's state.
    EXPECT_EQ (instance.processor->makeSkinHooks().getSelectedSkin(), juce::String ("amok"));
    // The host notification is delivered asynchronously.
    EXPECT_TRUE (pumpUntil ([&listener] { return listener.nonParameter >= 1; }));

    window.toggleSkin();
    EXPECT_EQ (window.getCurrentSkinName(), juce::String ("nevy"));
    // The listener is declared after the instance and so destroyed first; it is removed so the
    // processor holds no pointer to it afterwards.
    instance.processor->removeListener (&listener);
}

TEST (EditorSkins, LinkButtonClicksToggleTheirFlagsAndMarkTheSessionChanged)
{
    SkinnedHome home;
    Instance instance;
    SessionChangeListener listener;
    instance.processor->addListener (&listener);
    auto& window = instance.open();
    OnDesktop desktop (window);
    PeerMouse mouse (window);
    const auto hooks = instance.processor->makeSkinHooks();

    // Clicks are sent at each button's centre through the window's peer, as a real mouse would
    // deliver them.
    mouse.click (window.getAllButton()->getBounds().getCentre().toFloat());
    EXPECT_TRUE (hooks.getLinkAll());
    mouse.click (window.getGroupArmButton()->getBounds().getCentre().toFloat());
    EXPECT_TRUE (hooks.getGroupArm());
    mouse.click (window.getAllButton()->getBounds().getCentre().toFloat());
    EXPECT_FALSE (hooks.getLinkAll());
    EXPECT_TRUE (pumpUntil ([&listener] { return listener.nonParameter >= 1; }));
    instance.processor->removeListener (&listener);
}

TEST (EditorSkins, ShowingTheSkinAlreadyShownRebuildsNothing)
{
    SkinnedHome home;
    Instance instance;
    auto& window = instance.open();
    const auto* firstLed = window.getLeds().front().get();
    // Asking for the skin already shown keeps the same LED objects, so nothing was rebuilt.
    window.setCurrentSkinByName ("nevy");
    EXPECT_EQ (window.getLeds().front().get(), firstLed);
    window.setCurrentSkinByName ("amok");
    EXPECT_EQ (window.getCurrentSkinName(), juce::String ("amok"));
    // Choosing a skin by name shows it without storing it, unlike toggleSkin.
    EXPECT_EQ (instance.processor->makeSkinHooks().getSelectedSkin(), juce::String ("nevy")) << "shown, not stored";
}

TEST (EditorSkins, ASwitchToASkinThatFailsToLoadLeavesTheWindowAsItWas)
{
    SkinnedHome home;
    Instance instance;
    auto& window = instance.open();
    // The layout is spoiled after the window opened, so only the switch meets the unreadable file.
    home.home.appData()
        .getChildFile ("skins")
        .getChildFile ("amok")
        .getChildFile ("gui_layout.json")
        .replaceWithText ("[1, 2]");
    const auto ledCount = window.getLeds().size();
    window.toggleSkin();
    EXPECT_EQ (window.getCurrentSkinName(), juce::String ("nevy"));
    // The failed switch keeps the current skin and its widgets.
    EXPECT_EQ (window.getLeds().size(), ledCount);
}

TEST (EditorSkins, ClickingTheSkinSwitchRebuildsWithoutTouchingTheDeletedHotspot)
{
    SkinnedHome home;
    Instance instance;
    auto& window = instance.open();
    OnDesktop desktop (window);
    PeerMouse mouse (window);
    const float s = window.getCurrentScale();
    for (const char* expected : { "amok", "nevy", "amok" })
    {
        // Canvas point (160, 220) is the centre of the 120 x 60 skin switch placed at (100, 190),
        // scaled to the window.
        mouse.click ({ 160.0f * s, 220.0f * s });
        // The switch is posted, so that the click's hotspot is not deleted under it.
        EXPECT_TRUE (pumpUntil ([&window, expected] { return window.getCurrentSkinName() == expected; }))
            << window.getCurrentSkinName();
    }
    writePng (snapshot (window), "editor-after-switch.png");
}

TEST (EditorSkins, TheDimVeilFollowsTheGuideWindow)
{
    SkinnedHome home;
    Instance instance;
    auto& window = instance.open();
    auto* guide = window.getGuidePopup();
    EXPECT_FALSE (window.getDimVeil()->isVisible());
    guide->setVisible (true);
    EXPECT_TRUE (window.getDimVeil()->isVisible());
    const auto& children = window.getChildren();
    // The veil sits below the guide in the child order, so it dims the window without covering the
    // guide.
    EXPECT_LT (children.indexOf (window.getDimVeil()), children.indexOf (guide));
    bool self = false, nested = true;
    // The veil takes clicks itself but not for its children, so clicks outside the guide stop at
    // the veil.
    window.getDimVeil()->getInterceptsMouseClicks (self, nested);
    EXPECT_TRUE (self);
    EXPECT_FALSE (nested);
    guide->setVisible (false);
    EXPECT_FALSE (window.getDimVeil()->isVisible());
}

TEST (EditorSkins, TheCornerHandleIsWhiteOnNevyAndBlackOnAmok)
{
    SkinnedHome home;
    Instance instance;
    auto& window = instance.open();
    auto* handle = dynamic_cast<gui::ZantorEditor::CornerResizeHandle*> (window.getCornerHandle());
    ASSERT_NE (handle, nullptr);
    EXPECT_EQ (handle->getColour(), juce::Colours::white.withAlpha (0.3f));
    window.toggleSkin();
    // The same handle object survives the rebuild that a skin switch causes and only changes
    // colour.
    EXPECT_EQ (handle->getColour(), juce::Colours::black.withAlpha (0.35f));
    EXPECT_EQ (window.getChildren().getLast(), handle) << "the handle stays on top after a rebuild";
}
} // namespace
