// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "gui/ZantorEditor.h"
#include "gui/ZantorGuidePopup.h"
#include "plugin/PluginProcessor.h"
#include "support/GuiHarness.h"
#include "support/TempHome.h"

#include <memory>

// The guide in the plug-in window: the skin's guide hotspot opens it over the dim veil, and a
// click outside its panel closes both.
namespace
{
using namespace zantor::test;

constexpr int kCanvasW = 2776, kCanvasH = 1372;
const juce::Rectangle<int> kGuideHotspot { 2400, 190, 120, 60 };

TEST (GuideInWindow, TheHotspotOpensTheGuideOverTheVeilAndAClickOutsideClosesBoth)
{
    TempHome home;
    const auto skins = home.appData().getChildFile ("skins");
    skins.createDirectory();
    for (const char* name : { "nevy", "amok" })
    {
        const juce::String skin (name);
        writeFixtureSkin (skins, skin, kCanvasW, kCanvasH,
                          { { skin + "-faceplate", 0, 0, kCanvasW, kCanvasH, juce::Colour (90, 110, 130) },
                            { skin + "-guide-button", kGuideHotspot.getX(), kGuideHotspot.getY(),
                              kGuideHotspot.getWidth(), kGuideHotspot.getHeight() } });
    }
    const auto configs = home.appData().getChildFile ("configs");
    configs.createDirectory();
    configs.getChildFile ("guide_text.txt")
        .replaceWithText ("# Guide\r\n## First\r\nSome text.\r\n## Second\r\nMore text.");

    auto processor = std::make_unique<zantor::ZantorProcessor>();
    std::unique_ptr<zantor::gui::ZantorEditor> window (
        dynamic_cast<zantor::gui::ZantorEditor*> (processor->createEditorIfNeeded()));
    ASSERT_NE (window, nullptr);
    {
        // The window builds its guide window and the veil behind it when it is built.
        auto* guide = dynamic_cast<zantor::gui::ZantorGuidePopup*> (window->getGuidePopup());
        ASSERT_NE (guide, nullptr);
        auto* veil = window->getDimVeil();
        ASSERT_NE (veil, nullptr);

        OnDesktop desktop (*window);
        PeerMouse mouse (*window);
        const float s = window->getCurrentScale();
        const auto inWindow = [&] (juce::Point<int> guidePoint)
        { return window->getLocalPoint (guide, guidePoint).toFloat(); };

        EXPECT_FALSE (guide->isVisible());
        EXPECT_FALSE (veil->isVisible());

        mouse.click (kGuideHotspot.getCentre().toFloat() * s);
        ASSERT_TRUE (pumpUntil ([guide] { return guide->isVisible(); }));
        EXPECT_TRUE (veil->isVisible());
        EXPECT_TRUE (guide->isTextLoaded());
        EXPECT_EQ (guide->getSections().size(), 2u);
        {
            const auto file = juce::File::getCurrentWorkingDirectory().getChildFile ("guide_in_window.png");
            file.deleteFile();
            juce::FileOutputStream out (file);
            juce::PNGImageFormat().writeImageToStream (snapshot (*window), out);
        }

        // Inside the panel (its title area) nothing happens; outside it both go.
        const auto panel = guide->getPanelBounds();
        mouse.click (inWindow ({ panel.getX() + 30, panel.getY() + 20 }));
        EXPECT_TRUE (guide->isVisible());
        EXPECT_TRUE (veil->isVisible());

        mouse.click (inWindow ({ panel.getX() / 2, panel.getY() / 2 }));
        EXPECT_FALSE (guide->isVisible());
        EXPECT_FALSE (veil->isVisible());

        // The hotspot opens it again, with the text it already holds.
        mouse.click (kGuideHotspot.getCentre().toFloat() * s);
        EXPECT_TRUE (pumpUntil ([guide] { return guide->isVisible(); }));
        EXPECT_TRUE (veil->isVisible());
    }
}
} // namespace
