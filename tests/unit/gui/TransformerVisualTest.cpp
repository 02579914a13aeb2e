// SPDX-License-Identifier: GPL-3.0-or-later
#include "unit/gui/WidgetTestSupport.h"

#include "gui/ZantorTransformerVisual.h"

#include <gtest/gtest.h>

#include <thread>

using namespace zantor::gui;
using namespace zantor::test;
using namespace zantor::test::widgets;
namespace id = zantor::paramids;

namespace
{
// Checks that each transformer overlay turns the tree's model and drive parameters into a target
// opacity, and moves its painted opacity toward that target only on timer ticks. makeOverlays
// builds one overlay per model and thermal state on a 20-pixel grid, with one row per model and
// one column per state, all reading one TreeProcessor's parameters. The cases expect the selected
// model's cold overlay to show up to drive 100 and vanish above it. They expect warm to rise
// linearly to full at 100, and hot to rise from 100 to full at 200. Unselected models target zero,
// and snapshots confirm that painted alpha follows opacity.
constexpr TxThermalState states[] = { TxThermalState::cold, TxThermalState::warm, TxThermalState::hot };

// The twelve overlays of a skin: models M1166, C9049, K1166 and L1544, each cold, warm and hot.
std::vector<std::unique_ptr<ZantorTransformerVisual>> makeOverlays (TreeProcessor& p)
{
    std::vector<std::unique_ptr<ZantorTransformerVisual>> overlays;
    // Each state gets its own colour so a saved snapshot shows which column painted; the element
    // rectangle puts state s at x = s * 20 and model at y = model * 20.
    const juce::Colour colours[] = { juce::Colours::grey, juce::Colours::orange, juce::Colours::red };
    for (int model = 0; model < 4; ++model)
        for (int s = 0; s < 3; ++s)
            overlays.push_back (
                std::make_unique<ZantorTransformerVisual> (p.apvts,
                                                           makeElement ("tx-overlay", { s * 20, model * 20, 20, 20 },
                                                                        colours[s]),
                                                           id::txModel, id::txDrive, model, states[s]));
    return overlays;
}
} // namespace

TEST (TransformerOverlay, SelectedModelShowsItsHeatByDrive)
{
    // Opacity targets of the selected model's cold, warm and hot overlays; the others are hidden.
    const struct
    {
        int model;
        float drive;
        float cold, warm, hot;
    } cases[] = {
        { 0, 0.0f, 1, 0, 0 },       { 0, 50.0f, 1, 0.5f, 0 },  { 1, 100.0f, 1, 1, 0 },
        { 2, 101.0f, 0, 1, 0.01f }, { 2, 150.0f, 0, 1, 0.5f }, { 3, 200.0f, 0, 1, 1 },
        { 3, 120.0f, 0, 1, 0.2f },  { 4, 150.0f, 0, 0, 0 }, // A2503 has no overlays: every overlay fades out
    };
    for (const auto& c : cases)
    {
        // A fresh processor for each case, so one case's parameter values cannot carry into the
        // next.
        TreeProcessor p;
        p.setPlain (id::txModel, (float) c.model);
        p.setPlain (id::txDrive, c.drive);
        const auto overlays = makeOverlays (p);
        for (const auto& o : overlays)
        {
            // Worked case: model 3 at drive 120 expects hot at (120 - 100) / 100 = 0.2, warm full,
            // and cold hidden because cold holds only up to drive 100.
            const float expected = o->getModelIndex() != c.model                  ? 0.0f
                                   : o->getThermalState() == TxThermalState::cold ? c.cold
                                   : o->getThermalState() == TxThermalState::warm ? c.warm
                                                                                  : c.hot;
            EXPECT_NEAR (o->getTarget(), expected, 1e-5f)
                << "selected " << c.model << " drive " << c.drive << ": overlay " << o->getModelIndex() << " state "
                << (int) o->getThermalState();
            EXPECT_EQ (o->getOpacity(), o->getTarget()) << "built without a fade";
        }
    }
}

TEST (TransformerOverlay, UnknownStateAndMissingParameters)
{
    TreeProcessor p;
    // An unknown state is never shown.
    ZantorTransformerVisual odd (p.apvts, makeElement ("tx", { 0, 0, 4, 4 }), id::txModel, id::txDrive,
                                 zantor::gui::defaults::input_transformer_model, static_cast<TxThermalState> (7));
    EXPECT_EQ (odd.getTarget(), 0.0f);

    // Missing parameters count as model 0 at drive 0: model 0's cold overlay shows.
    const struct
    {
        TxThermalState state;
        int model;
        float target;
    } cases[] = {
        { TxThermalState::cold, 0, 1.0f },
        { TxThermalState::warm, 0, 0.0f },
        { TxThermalState::cold, 1, 0.0f },
    };
    for (const auto& c : cases)
    {
        ZantorTransformerVisual o (p.apvts, makeElement ("tx", { 0, 0, 4, 4 }), "no-model", "no-drive", c.model,
                                   c.state);
        EXPECT_EQ (o.getTarget(), c.target) << (int) c.state << " " << c.model;
    }
}

TEST (TransformerOverlay, FadesAfterAChangeHeardOnAnotherThread)
{
    TreeProcessor p;
    p.setPlain (id::txModel, 0.0f);
    p.setPlain (id::txDrive, 50.0f);
    ZantorTransformerVisual cold (p.apvts, makeElement ("tx", { 0, 0, 4, 4 }), id::txModel, id::txDrive, 0,
                                  TxThermalState::cold);
    // The timer is stopped so the test alone decides when ticks happen; otherwise the message loop
    // could advance the fade between checks.
    cold.stopTimer();
    ASSERT_EQ (cold.getOpacity(), 1.0f);

    // The thread is joined before the check, so the parameter write has finished, yet the target
    // is still expected to be unchanged until the next tick on this thread.
    std::thread automation ([&] { p.setPlain (id::txModel, 1.0f); });
    automation.join();
    EXPECT_EQ (cold.getTarget(), 1.0f) << "nothing is recomputed on the thread that changed it";

    cold.timerCallback();
    EXPECT_EQ (cold.getTarget(), 0.0f);
    // One tick sets the target to 0 and moves opacity from 1 to 0.78, a multiply by 0.78 per
    // frame.
    EXPECT_NEAR (cold.getOpacity(), 0.78f, 1e-6f);
    int frames = 1;
    // 0.78^37 is about 1.02e-4, still at or above the 1e-4 threshold, so the loop only ends after
    // the 38th frame.
    while (cold.getOpacity() >= 0.0001f && frames < 500)
    {
        cold.timerCallback();
        ++frames;
    }
    EXPECT_EQ (frames, 38); // 0.78^38 < 1e-4: the same rate as a meter LED's rise
    EXPECT_GT (cold.getOpacity(), 0.0f);
    // Once opacity is below the threshold, the test expects the next tick to snap it to exactly
    // zero rather than keep shrinking it.
    cold.timerCallback();
    EXPECT_EQ (cold.getOpacity(), 0.0f);
}

TEST (TransformerOverlay, PaintsAtItsOpacity)
{
    TreeProcessor p;
    p.setPlain (id::txModel, 1.0f);
    p.setPlain (id::txDrive, 150.0f);
    juce::Component board;
    board.setBounds (0, 0, 60, 80);
    auto overlays = makeOverlays (p);
    for (auto& o : overlays)
    {
        // The element's rectangle becomes the component bounds, which places each overlay on the
        // grid that the snapshot samples.
        o->setBounds (o->getElement().x, o->getElement().y, o->getElement().width, o->getElement().height);
        board.addAndMakeVisible (*o);
    }
    const auto image = snapshot (board);
    savePng (image, "transformer-overlays-c9049-at-150");

    // Row 1 is C9049: cold hidden, warm full, hot at half; the other rows are empty.
    EXPECT_EQ (image.getPixelAt (10, 30).getAlpha(), 0);
    // Pixel (col * 20 + 10, row * 20 + 10) is an overlay's centre; x = 30 on row 1 is C9049's warm
    // overlay, fully shown at drive 150.
    EXPECT_EQ (image.getPixelAt (30, 30).getAlpha(), 255);
    // Hot targets (150 - 100) / 100 = 0.5; the tolerance covers alpha being rounded to 8 bits.
    EXPECT_NEAR (image.getPixelAt (50, 30).getFloatAlpha(), 0.5f, 0.02f);
    for (int row : { 0, 2, 3 })
        for (int col = 0; col < 3; ++col)
            EXPECT_EQ (image.getPixelAt (col * 20 + 10, row * 20 + 10).getAlpha(), 0) << row << " " << col;
}
