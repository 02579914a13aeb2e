// SPDX-License-Identifier: GPL-3.0-or-later
#include "unit/gui/WidgetTestSupport.h"

#include "gui/ZantorVUNeedle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

using namespace zantor::gui;
using namespace zantor::test;
using namespace zantor::test::widgets;

namespace
{
// A needle sprite: a bar from the pivot (centre of the bottom quarter) straight up.
SkinElement needleElement()
{
    // The element is 20 by 80 canvas pixels with a transparent colour, and its two fractions put
    // the pivot at (10, 60). The paint tests below take their pivot from that point.
    auto e = makeElement ("input-vuneedle-meter", { 0, 0, 20, 80 }, juce::Colours::transparentBlack, 0.5f, 0.75f);
    // A cleared ARGB image, so everything outside the bar has alpha 0. The across-probes in the
    // paint tests rely on reading exactly 0 there.
    e.image = juce::Image (juce::Image::ARGB, 20, 80, true);
    juce::Graphics g (e.image);
    g.setColour (juce::Colours::black);
    // Columns 8 to 11 and rows 0 to 59 make a 4-pixel bar centred on x = 10 that ends at the pivot
    // row. At angle 0 the sprite therefore points straight up.
    g.fillRect (8, 0, 4, 60);
    return e;
}

// Restores the process-wide calibration table after a test changed it.
struct CalibrationTableGuard
{
    // The constructor copies the whole table and the destructor writes the copy back. Entries a
    // test adds under fixture names are gone again even when an expectation fails part-way.
    CalibrationTableGuard() : saved (vuPerSkin) {}
    ~CalibrationTableGuard() { vuPerSkin = saved; }
    std::unordered_map<std::string, VuCalibration> saved;
};
} // namespace

TEST (VuNeedleAngle, DefaultCalibrationIsLinearOnEachSideOfZero)
{
    // A default-constructed calibration, which the cases show as 0 degrees at -20 VU, 117.4 at 0
    // VU and 135 at +3 VU.
    const VuCalibration c;
    const struct
    {
        float vu, degrees;
    } cases[] = {
        { -40.0f, 0.0f }, { -20.0f, 0.0f }, { -10.0f, 58.7f }, { 0.0f, 117.4f },
        { 1.5f, 126.2f }, { 3.0f, 135.0f }, { 10.0f, 135.0f },
    };
    // Each side of 0 VU is a straight line. -10 VU is halfway from -20 to 0, giving 117.4 / 2 =
    // 58.7, and +1.5 is halfway to +3, giving 117.4 + 17.6 / 2 = 126.2. Readings past either end
    // stay at 0 or 135.
    for (const auto& k : cases)
        EXPECT_NEAR (ZantorVUNeedle::angleForVu (c, k.vu), k.degrees, 1e-4f) << k.vu << " VU";
}

TEST (VuNeedleCalibration, TakenFromTheSkinByName)
{
    CalibrationTableGuard guard;
    // Registers a calibration under a skin name; the guard takes it out again when the test ends.
    vuPerSkin["fixture-dark"] = VuCalibration { 10.0f, 90.0f, 120.0f };

    const struct
    {
        const char* skin;
        float min, zero, max;
    } cases[] = {
        { "fixture-dark", 10.0f, 90.0f, 120.0f },
        { "", 0.0f, 117.4f, 135.0f },
        { "fixture-unknown", 0.0f, 117.4f, 135.0f },
    };
    // The empty name and a name missing from the table both fall back to the default calibration.
    for (const auto& c : cases)
    {
        // No level source is given, because only the calibration lookup by skin name matters here.
        ZantorVUNeedle needle (needleElement(), {}, c.skin);
        EXPECT_EQ (needle.getCalibration().minAngleDeg, c.min) << c.skin;
        EXPECT_EQ (needle.getCalibration().zeroAngleDeg, c.zero) << c.skin;
        EXPECT_EQ (needle.getCalibration().maxAngleDeg, c.max) << c.skin;
    }
}

TEST (VuNeedleBallistics, FollowsItsSourceAtThirtyFivePercentPerTick)
{
    std::atomic<float> vu { 0.0f };
    ZantorVUNeedle needle (needleElement(), [&] { return vu.load(); }, {});
    // With the component's own timer stopped, only the explicit timerCallback calls below move the
    // needle.
    needle.stopTimer(); // ticks are stepped by hand
    EXPECT_EQ (needle.getDisplayedVu(), -20.0f) << "rests at -20 before the first tick";

    // Each tick moves 35% of the remaining distance, so from -20 towards 0 it gives -20 + 0.35 ×
    // 20 = -13.
    needle.timerCallback();
    EXPECT_NEAR (needle.getDisplayedVu(), -13.0f, 1e-5f);
    // After 60 more ticks the gap is 13 × 0.65^60, far under the 1e-4 tolerance.
    for (int i = 0; i < 60; ++i)
        needle.timerCallback();
    EXPECT_NEAR (needle.getDisplayedVu(), 0.0f, 1e-4f);

    vu = 12.0f; // pinned: the needle stops at +3
    for (int i = 0; i < 60; ++i)
        needle.timerCallback();
    EXPECT_NEAR (needle.getDisplayedVu(), 3.0f, 1e-4f);

    vu = std::numeric_limits<float>::quiet_NaN(); // a broken reading rests the needle
    for (int i = 0; i < 60; ++i)
        needle.timerCallback();
    EXPECT_NEAR (needle.getDisplayedVu(), -20.0f, 1e-4f);

    // With no source at all, a tick leaves the needle at its rest value.
    ZantorVUNeedle silent (needleElement(), {}, {});
    silent.timerCallback();
    EXPECT_EQ (silent.getDisplayedVu(), -20.0f);
}

TEST (VuNeedleBallistics, TimerRunsOnItsOwn)
{
    // The timer is left running here, so only the needle's own ticks can carry it from -20 to -3.
    ZantorVUNeedle needle (needleElement(), [] { return -3.0f; }, {});
    EXPECT_TRUE (pumpUntil ([&needle] { return std::abs (needle.getDisplayedVu() + 3.0f) <= 0.01f; }));
    EXPECT_NEAR (needle.getDisplayedVu(), -3.0f, 0.01f);
}

TEST (VuNeedlePaint, TurnsTheSpriteAboutItsPivot)
{
    // Calibration: -20 VU points left, 0 VU up, +3 VU right. The needle's bounds are the element
    // grown by 80 canvas pixels, at window scale 1 and 0.5.
    CalibrationTableGuard guard;
    // Puts -90 degrees at -20 VU, 0 at 0 VU and +90 at +3 VU, so the three test readings point
    // left, up and right.
    vuPerSkin["fixture-quarter"] = VuCalibration { -90.0f, 0.0f, 90.0f };

    const struct
    {
        const char* what;
        float scale;
        float vu;
        // dx, dy is the unit direction the bar should point on screen, with y growing downwards.
        float dx, dy;
    } cases[] = {
        { "rest", 1.0f, -20.0f, -1, 0 },
        { "zero", 1.0f, 0.0f, 0, -1 },
        { "pinned", 1.0f, 3.0f, 1, 0 },
        { "zero at half size", 0.5f, 0.0f, 0, -1 },
        { "pinned at half size", 0.5f, 3.0f, 1, 0 },
    };
    for (const auto& c : cases)
    {
        const float vu = c.vu;
        ZantorVUNeedle needle (
            needleElement(), [vu] { return vu; }, "fixture-quarter");
        needle.stopTimer();
        // 80 ticks leave 0.65^80 of the starting gap, so the needle sits on its target.
        for (int i = 0; i < 80; ++i)
            needle.timerCallback();
        // The element plus an 80-pixel margin on every side makes 180 × 240 canvas pixels, times
        // the window scale. At scale 0.5 that is 90 × 120.
        const int w = juce::roundToInt ((20 + 160) * c.scale), h = juce::roundToInt ((80 + 160) * c.scale);
        needle.setBounds (0, 0, w, h);

        const auto image = snapshot (needle);
        savePng (image, juce::String ("needle-") + c.what);
        // The pivot at (10, 60) of the sprite, plus the margin, all times the scale.
        const juce::Point<float> pivot ((10.0f + 80.0f) * c.scale, (60.0f + 80.0f) * c.scale);
        // A point 40 scaled pixels along the expected direction lies on the 60-pixel bar. The
        // point the same distance at right angles lies off the bar and must stay transparent.
        const auto along = pivot + juce::Point<float> (c.dx, c.dy) * 40.0f * c.scale;
        const auto across = pivot + juce::Point<float> (-c.dy, c.dx) * 40.0f * c.scale;
        EXPECT_GT (image.getPixelAt ((int) along.x, (int) along.y).getAlpha(), 200) << c.what;
        EXPECT_EQ (image.getPixelAt ((int) across.x, (int) across.y).getAlpha(), 0) << c.what;
    }
}

TEST (VuNeedlePaint, DrawsEveryPixelTheWholeSpriteDrawsAtEveryAngle)
{
    // The needle draws only the part of its sprite that holds pixels, clipped to the strips it
    // repaints: at every angle and size the clip leaves out none of the part's pixels. (The part
    // draws the whole sprite's pixels give or take a few rounding steps of the resampler.)
    CalibrationTableGuard guard;
    vuPerSkin["fixture-quarter"] = VuCalibration { -90.0f, 0.0f, 90.0f };
    const auto element = needleElement();
    // At the third scale, 180 × scale and 240 × scale fall between whole pixels, so the needle has
    // to work from rounded sizes.
    for (const float scale : { 1.0f, 0.5f, 1157.0f / 2776.0f })
        for (const float vu : { -20.0f, -14.0f, -7.0f, -2.5f, 0.0f, 1.2f, 3.0f })
        {
            SCOPED_TRACE (juce::String (scale) + " x, " + juce::String (vu) + " VU");
            ZantorVUNeedle needle (
                element, [vu] { return vu; }, "fixture-quarter");
            needle.stopTimer();
            const int w = juce::roundToInt (180.0f * scale), h = juce::roundToInt (240.0f * scale);
            needle.setBounds (0, 0, w, h);
            // advanceTick, as in the next test, takes the size just set as well as moving the
            // needle.
            for (int i = 0; i < 80; ++i)
                needle.advanceTick();

            juce::Image expected (juce::Image::ARGB, w, h, true);
            {
                juce::Graphics g (expected);
                // The part of the sprite the needle reports drawing. The reference draws that same
                // part without any clipping to repaint strips.
                const auto part = needle.getDrawnSpriteArea();
                // e is the scale recovered from the rounded width and m is the scaled 80-pixel
                // margin. At scale 0.5, w = 90, e = 0.5 and m = 40.
                const float e = (float) w / 180.0f, m = 80.0f * e;
                // The transform puts the part back at its sprite offset, scales it, shifts it by
                // the margin and turns it about the scaled pivot (10, 60). 0.017453292 converts
                // degrees to radians.
                g.drawImageTransformed (element.image.getClippedImage (part),
                                        juce::AffineTransform::translation ((float) part.getX(), (float) part.getY())
                                            .scaled (e)
                                            .translated (m, m)
                                            .rotated (needle.getPaintedAngle() * 0.017453292f, e * 10.0f + m,
                                                      e * 60.0f + m));
            }
            const auto shown = snapshot (needle);
            // worst is the largest alpha, red or green difference at any pixel. left counts pixels
            // the reference draws but the needle leaves fully transparent.
            int worst = 0, left = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                {
                    const auto a = shown.getPixelAt (x, y), b = expected.getPixelAt (x, y);
                    worst = juce::jmax (worst, std::abs (a.getAlpha() - b.getAlpha()),
                                        std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()));
                    if (b.getAlpha() > 0 && a.getAlpha() == 0)
                        ++left;
                }
            EXPECT_EQ (left, 0) << "pixels of the needle left out";
            EXPECT_LE (worst, 1) << "a rounding step of the snapshot's context at most";
        }
}

TEST (VuNeedlePaint, AMoveReportsAreasHoldingEveryPixelItChanges)
{
    // Driven by a window, a move hands back the areas to repaint: every pixel that differs
    // between the needle before and after the move lies inside them, or the old needle would
    // stay on screen in part.
    CalibrationTableGuard guard;
    vuPerSkin["fixture-quarter"] = VuCalibration { -90.0f, 0.0f, 90.0f };
    // 75 × 100 keeps the 3:4 shape of the 180 × 240 canvas at under half size; 180 × 240 is full
    // size.
    for (const auto size : { juce::Point<int> (75, 100), juce::Point<int> (180, 240) })
    {
        std::atomic<float> vu { -20.0f };
        ZantorVUNeedle needle (
            needleElement(), [&] { return vu.load(); }, "fixture-quarter");
        needle.stopTimer();
        needle.setBounds (0, 0, size.x, size.y);
        needle.advanceTick(); // takes the size
        int moves = 0;
        // Six targets, ending with the return to rest, at six ticks each give 36 chances to move.
        // More than 20 of them must report areas.
        for (const float next : { -12.0f, -4.0f, 0.0f, 2.0f, 3.0f, -20.0f })
        {
            vu = next;
            for (int tick = 0; tick < 6; ++tick)
            {
                const auto before = snapshot (needle);
                std::vector<juce::Rectangle<int>> areas;
                // advanceTick fills areas with the rectangles to repaint. An empty list means the
                // painted needle did not change, so there is nothing to compare.
                needle.advanceTick (&areas);
                if (areas.empty())
                    continue;
                ++moves;
                const auto after = snapshot (needle);
                int outside = 0;
                // Counts every pixel that differs between the two snapshots but lies in none of
                // the reported areas. A single one would leave part of the old needle on screen.
                for (int y = 0; y < before.getHeight(); ++y)
                    for (int x = 0; x < before.getWidth(); ++x)
                        if (before.getPixelAt (x, y) != after.getPixelAt (x, y)
                            && std::none_of (areas.begin(), areas.end(),
                                             [x, y] (const auto& a) { return a.contains (x, y); }))
                            ++outside;
                EXPECT_EQ (outside, 0) << size.x << " wide, towards " << next << " VU, tick " << tick;
            }
        }
        // Without this check, a needle that never reports a move would pass the loop above without
        // being tested.
        EXPECT_GT (moves, 20);
    }
}

TEST (VuNeedle, TakesNoClicks)
{
    ZantorVUNeedle needle (needleElement(), {}, {});
    // Both start true, so the expectations show that the call wrote false to each.
    bool self = true, children = true;
    needle.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
    EXPECT_FALSE (children);
}
