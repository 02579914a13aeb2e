// SPDX-License-Identifier: GPL-3.0-or-later
#include "unit/gui/WidgetTestSupport.h"

#include "gui/ScaledSprite.h"
#include "gui/ZantorLED.h"
#include "gui/ZantorTransformerVisual.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

using namespace zantor::gui;
using namespace zantor::test;
using namespace zantor::test::widgets;

namespace
{
// Builds a binding that sets only the type and leaves every other field at its default. The tests
// then set the one field each type reads, such as ladderPosition, stepIndex or index, or use it as
// is for level and clip LEDs.
LedBinding externalBinding (LedBindingType type)
{
    LedBinding b;
    b.type = type;
    return b;
}

// Each LED gets a 10 x 10 element at the origin named by id. The id matters: a level LED takes its
// threshold from it, as the level cases below show with "input-L-18-led" lighting fully at -18 dB.
std::unique_ptr<ZantorLED> makeLed (TreeProcessor& p, const juce::String& id, LedBinding binding)
{
    return std::make_unique<ZantorLED> (p.apvts, makeElement (id, { 0, 0, 10, 10 }), std::move (binding));
}

// NaN marks both an expected "no threshold" and an input value. Since NaN never equals itself, the
// checks test for it with std::isnan instead of EXPECT_EQ.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
} // namespace

// The first token made only of digits, read between dashes, becomes a threshold at or below 0 dB:
// "input-L-18-led" gives -18 and "output-R-0-led" gives 0. A bare number such as "12" parses too.
// An id with no such token, or only tokens that mix digits with letters or a sign, gives NaN.
TEST (LedThreshold, ParsedFromTheFirstNumberTokenOfTheId)
{
    const struct
    {
        const char* id;
        float db;
    } cases[] = {
        { "input-L-18-led", -18.0f },
        { "output-R-0-led", 0.0f },
        { "input-R-24-led", -24.0f },
        { "width-22-5-led", -22.0f }, // the first number token wins
        { "input--6-led", -6.0f },    // empty tokens are skipped
        { "12", -12.0f },
        { "input-clip-led", kNaN },
        { "input-L-6x-led", kNaN }, // a token with other characters is not a number
        { "input-L-+6-led", kNaN },
        { "", kNaN },
    };
    for (const auto& c : cases)
    {
        const float got = ZantorLED::parseThresholdDb (c.id);
        if (std::isnan (c.db))
        {
            EXPECT_TRUE (std::isnan (got)) << c.id;
        }
        else
        {
            EXPECT_EQ (got, c.db) << c.id;
        }
    }
}

// Each case feeds one value through setExternalValue and reads the target the LED fades towards.
// The brightness is not checked here, since it only moves on timer ticks.
TEST (LedTarget, ExternalValueTypesFollowTheirRules)
{
    TreeProcessor p;
    auto ladder = [] (int position)
    {
        auto b = externalBinding (LedBindingType::WidthLadder);
        b.ladderPosition = position;
        return b;
    };
    auto stepAt = [] (int n)
    {
        auto b = externalBinding (LedBindingType::Step);
        b.stepIndex = n;
        return b;
    };
    auto indexAt = [] (int i)
    {
        auto b = externalBinding (LedBindingType::ExternalIndex);
        b.index = i;
        return b;
    };

    // Level LEDs ramp over the 3 dB under their threshold: at threshold -18, the value -19.5 lies
    // 1.5 dB above -21, so 1.5 / 3 gives 0.5. Clip LEDs ramp from -5 to -3 dB, so -4 gives 0.5.
    // Step n at value v gives v - n + 1 held to 0..1, so step 2 at 1.25 gives 0.25. Index LEDs
    // light when the rounded value equals their index: 2.5 rounds to 3, and 3.5 rounds to 4.
    const struct
    {
        const char* what;
        const char* id;
        LedBinding binding;
        float value;
        float target;
    } cases[] = {
        // Level LEDs: glow from 3 dB under the threshold, full at it.
        { "level", "input-L-18-led", externalBinding (LedBindingType::Level), -22.0f, 0.0f },
        { "level", "input-L-18-led", externalBinding (LedBindingType::Level), -21.0f, 0.0f },
        { "level", "input-L-18-led", externalBinding (LedBindingType::Level), -19.5f, 0.5f },
        { "level", "input-L-18-led", externalBinding (LedBindingType::Level), -18.0f, 1.0f },
        { "level", "input-L-18-led", externalBinding (LedBindingType::Level), 0.0f, 1.0f },
        { "level", "output-R-0-led", externalBinding (LedBindingType::Level), -1.5f, 0.5f },
        { "level", "output-R-0-led", externalBinding (LedBindingType::Level), -120.0f, 0.0f },
        { "level", "input-R-24-led", externalBinding (LedBindingType::Level), -25.0f, 2.0f / 3.0f },
        { "level without threshold", "input-L-led", externalBinding (LedBindingType::Level), 0.0f, 0.0f },
        { "level at NaN", "input-L-18-led", externalBinding (LedBindingType::Level), kNaN, 0.0f },
        // Clip LEDs.
        { "clip", "output-clip-led", externalBinding (LedBindingType::Clip), -6.0f, 0.0f },
        { "clip", "output-clip-led", externalBinding (LedBindingType::Clip), -5.0f, 0.0f },
        { "clip", "output-clip-led", externalBinding (LedBindingType::Clip), -4.0f, 0.5f },
        { "clip", "output-clip-led", externalBinding (LedBindingType::Clip), -3.0f, 1.0f },
        { "clip", "output-clip-led", externalBinding (LedBindingType::Clip), 6.0f, 1.0f },
        { "clip at the floor", "output-clip-led", externalBinding (LedBindingType::Clip), -120.0f, 0.0f },
        // Width ladder at position 4 (the middle).
        { "ladder", "width-90-led", ladder (4), 0.0f, 1.0f },
        { "ladder", "width-90-led", ladder (4), 0.25f, 0.5f },
        { "ladder", "width-90-led", ladder (4), 0.375f, 0.0f },
        { "ladder", "width-90-led", ladder (4), -0.25f, 0.5f },
        { "ladder below -1", "width-0-led", ladder (0), -1.01f, 0.0f },
        { "ladder at -1", "width-0-led", ladder (0), -1.0f, 1.0f },
        // Step LEDs.
        { "step", "step-0-led", stepAt (0), 0.0f, 1.0f },
        { "step", "step-1-led", stepAt (1), 0.0f, 0.0f },
        { "step", "step-1-led", stepAt (1), 0.5f, 0.5f },
        { "step", "step-1-led", stepAt (1), 1.0f, 1.0f },
        { "step", "step-2-led", stepAt (2), 1.25f, 0.25f },
        // External index LEDs round halves away from zero.
        { "index", "oversampling-16x-visual", indexAt (3), 3.4f, 1.0f },
        { "index", "oversampling-16x-visual", indexAt (3), 2.5f, 1.0f },
        { "index", "oversampling-16x-visual", indexAt (3), 3.5f, 0.0f },
        { "index", "group-A-visual", indexAt (0), -0.4f, 1.0f },
        { "index", "group-A-visual", indexAt (0), -0.5f, 0.0f },
        { "index at NaN", "group-A-visual", indexAt (0), kNaN, 0.0f },
    };

    // A fresh LED per case keeps one case's value or binding from carrying into the next; the
    // shared processor is only read here.
    for (const auto& c : cases)
    {
        auto led = makeLed (p, c.id, c.binding);
        led->setExternalValue (c.value);
        // The tolerance covers ramp values such as 2 / 3, which float arithmetic cannot hold
        // exactly.
        EXPECT_NEAR (led->getTarget(), c.target, 1e-6f) << c.what << " " << c.id << " at " << c.value;
    }
}

TEST (LedTarget, WidthLadderAtCorrelationsZeroOneAndNone)
{
    // The nine ladder LEDs; "none" is a correlation below -1 (no stereo signal to compare).
    TreeProcessor p;
    // The cases place correlation c at ladder position (c + 1) x 4. So 0 lights position 4, 1
    // lights position 8 and -1 lights position 0, each with its inner neighbour at half. -2 lies
    // below the ladder and leaves all nine dark.
    const struct
    {
        const char* what;
        float correlation;
        float expected[9];
    } cases[] = {
        { "correlation 0", 0.0f, { 0, 0, 0, 0.5f, 1, 0.5f, 0, 0, 0 } },
        { "correlation 1", 1.0f, { 0, 0, 0, 0, 0, 0, 0, 0.5f, 1 } },
        { "correlation -1", -1.0f, { 1, 0.5f, 0, 0, 0, 0, 0, 0, 0 } },
        { "no correlation", -2.0f, { 0, 0, 0, 0, 0, 0, 0, 0, 0 } },
    };
    // Every position gets its own LED, so each case builds nine LEDs fed the same correlation.
    for (const auto& c : cases)
        for (int position = 0; position < 9; ++position)
        {
            auto b = externalBinding (LedBindingType::WidthLadder);
            b.ladderPosition = position;
            auto led = makeLed (p, "width-ladder-led", b);
            led->setExternalValue (c.correlation);
            EXPECT_NEAR (led->getTarget(), c.expected[position], 1e-6f) << c.what << " position " << position;
        }
}

TEST (LedTarget, ParameterTypesReadTheTreeAndDimmingAndForcingApplyLast)
{
    TreeProcessor p;
    namespace id = zantor::paramids;

    // With invert set, a toggle LED lights while its parameter is 0, as the metering-tap cases
    // show.
    auto toggle = [] (const char* param, bool invert)
    {
        LedBinding b;
        b.type = LedBindingType::ParamToggle;
        b.parameterId = param;
        b.invert = invert;
        return b;
    };
    // A choice LED lights only while the parameter's plain value equals its index: trueRail at 1
    // with index 1 lights, and at 2 it stays dark.
    auto choice = [] (const char* param, int index)
    {
        LedBinding b;
        b.type = LedBindingType::ParamChoice;
        b.parameterId = param;
        b.index = index;
        return b;
    };

    // Dimming sets any toggle to a fixed 0.2 whatever its state and turns a choice dark. Forcing
    // off wins over both and gives 0.
    const struct
    {
        const char* what;
        LedBinding binding;
        float plain;
        bool dimmed;
        bool forced;
        float target;
    } cases[] = {
        { "toggle on", toggle (id::mainEnable, false), 1.0f, false, false, 1.0f },
        { "toggle off", toggle (id::mainEnable, false), 0.0f, false, false, 0.0f },
        { "inverted toggle off", toggle (id::meteringTap, true), 0.0f, false, false, 1.0f },
        { "inverted toggle on", toggle (id::meteringTap, true), 1.0f, false, false, 0.0f },
        { "choice selected", choice (id::trueRail, 1), 1.0f, false, false, 1.0f },
        { "choice other", choice (id::trueRail, 1), 2.0f, false, false, 0.0f },
        { "dimmed toggle off glows", toggle (id::txEnable, false), 0.0f, true, false, 0.2f },
        { "dimmed toggle on glows the same", toggle (id::txEnable, false), 1.0f, true, false, 0.2f },
        { "dimmed choice is dark", choice (id::circuit, 2), 2.0f, true, false, 0.0f },
        { "forced off beats dimming", toggle (id::txEnable, false), 0.0f, true, true, 0.0f },
        { "forced off choice", choice (id::circuit, 2), 2.0f, false, true, 0.0f },
    };

    for (const auto& c : cases)
    {
        // The parameter is set before the LED is built, so the LED starts from that value. Because
        // the processor is shared, each case sets its own parameter rather than relying on a
        // default.
        p.setPlain (c.binding.parameterId, c.plain);
        auto led = makeLed (p, "some-led", c.binding);
        // The flags are set after construction, so the expected target shows that the setters
        // recompute it without a tick.
        led->setBypassDimmed (c.dimmed);
        led->setForcedOff (c.forced);
        EXPECT_NEAR (led->getTarget(), c.target, 1e-6f) << c.what;

        // Lifting the flags gives the parameter's own state back.
        led->setBypassDimmed (false);
        led->setForcedOff (false);
        // After both flags are cleared, the recomputed target is compared with an LED built afresh
        // from the same binding and value. This shows the flags leave nothing behind.
        led->recomputeTarget();
        auto plainLed = makeLed (p, "some-led", c.binding);
        EXPECT_EQ (led->getTarget(), plainLed->getTarget()) << c.what;
    }
}

TEST (LedTarget, MissingParameterOrUnknownTypeLeavesTheTargetAlone)
{
    TreeProcessor p;
    LedBinding missing;
    missing.type = LedBindingType::ParamToggle;
    missing.parameterId = "no-such-parameter";
    auto led = makeLed (p, "x-led", missing);
    // A parameter id the tree does not hold leaves the target at its starting 0, both at
    // construction and after a later recompute.
    EXPECT_EQ (led->getTarget(), 0.0f);
    led->recomputeTarget();
    EXPECT_EQ (led->getTarget(), 0.0f);

    // An LED with an unknown type keeps whatever target it had before the type was consulted.
    auto unknown = externalBinding (static_cast<LedBindingType> (42));
    // Under a level binding this id would light fully at 0 dB. A target of 0 after
    // setExternalValue (0) shows the unknown type is not read as a level.
    auto other = makeLed (p, "input-L-18-led", unknown);
    other->setExternalValue (0.0f);
    EXPECT_EQ (other->getTarget(), 0.0f);
    // Setting and clearing forced-off recomputes the target, which must still come back to 0.
    other->setForcedOff (true);
    other->setForcedOff (false);
    EXPECT_EQ (other->getTarget(), 0.0f);
}

TEST (LedFade, SwitchAndMeterRatesUpAndDown)
{
    // Frames after which the LED is first within 0.0001 of its target; the next frame snaps.
    TreeProcessor p;
    const struct
    {
        const char* what;
        int responseMode;
        float from, to;
        int frames;
    } cases[] = {
        { "switch rising", 1, 0.0f, 1.0f, 12 },  // 0.45^12 < 1e-4 < 0.45^11
        { "switch falling", 1, 1.0f, 0.0f, 16 }, // 0.55^16
        { "meter rising", 0, 0.0f, 1.0f, 38 },   // 0.78^38
        { "meter falling", 0, 1.0f, 0.0f, 111 }, // 0.92^111, close to two seconds at 60 Hz
        { "other mode is a meter", 7, 1.0f, 0.0f, 111 },
    };

    for (const auto& c : cases)
    {
        // At step 1 the target equals the fed value held to 0..1, so "from" and "to" become
        // targets 0 and 1 directly.
        auto b = externalBinding (LedBindingType::Step);
        b.stepIndex = 1;
        b.responseMode = c.responseMode;
        auto led = makeLed (p, "step-led", b);
        led->setExternalValue (c.from);
        led->stopTimer(); // frames are stepped by hand below
        // setExternalValue only moves the target. The brightness stays at the 0 it was built with
        // until ticks run.
        ASSERT_EQ (led->getBrightness(), 0.0f);
        // Bring the LED to "from" without counting, then fade to "to".
        for (int i = 0; i < 400; ++i)
            led->timerCallback();
        // 400 ticks lie past the slowest fade, 111 frames plus the snap, so the brightness now
        // sits exactly at "from".
        ASSERT_EQ (led->getBrightness(), c.from) << c.what;

        led->setExternalValue (c.to);
        int frames = 0;
        // The 1000-frame bound ends the loop if the LED never gets close; the frame count then
        // fails the check instead of the test hanging.
        while (std::abs (led->getBrightness() - c.to) >= 0.0001f && frames < 1000)
        {
            led->timerCallback();
            ++frames;
        }
        EXPECT_EQ (frames, c.frames) << c.what;
        // Getting within 0.0001 is not landing: the brightness still differs from the target, and
        // only the following tick sets it exactly.
        EXPECT_NE (led->getBrightness(), c.to) << c.what << ": not yet snapped";
        led->timerCallback();
        EXPECT_EQ (led->getBrightness(), c.to) << c.what << ": snapped";
    }
}

TEST (LedFade, BuiltAtItsTargetWithoutAFade)
{
    TreeProcessor p;
    p.setPlain (zantor::paramids::mainEnable, 1.0f);
    LedBinding b;
    b.type = LedBindingType::ParamToggle;
    b.parameterId = zantor::paramids::mainEnable;
    // A toggle LED is built with its brightness already at its target, 1 here, before any tick.
    auto led = makeLed (p, "main-enable-led", b);
    EXPECT_EQ (led->getBrightness(), 1.0f);

    // Meter LEDs start from silence, not lit as if the signal stood at 0 dBFS.
    for (const auto type : { LedBindingType::Level, LedBindingType::Clip })
    {
        LedBinding meter;
        meter.type = type;
        auto m = makeLed (p, type == LedBindingType::Level ? "input-L-0-led" : "input-clip-led", meter);
        EXPECT_EQ (m->getBrightness(), 0.0f);
        EXPECT_EQ (m->getExternalValue(), -120.0f);
    }
}

TEST (LedParameter, ChangeHeardOnAnotherThreadAppliesOnTheNextTick)
{
    TreeProcessor p;
    p.setPlain (zantor::paramids::trueRail, 0.0f);
    LedBinding b;
    b.type = LedBindingType::ParamChoice;
    b.parameterId = zantor::paramids::trueRail;
    b.index = 2;
    // Response mode 1 fades at the switch rate. One tick from 0 towards 1 leaves 0.45 of the gap
    // and reaches 0.55, above the 0.5 checked below.
    b.responseMode = 1;
    auto led = makeLed (p, "truerail-c-button", b);
    // With the timer stopped, only the explicit timerCallback below can apply the change.
    led->stopTimer();
    ASSERT_EQ (led->getTarget(), 0.0f);

    std::thread automation ([&] { p.setPlain (zantor::paramids::trueRail, 2.0f); });
    // Joining makes sure the change has been made before the target is read.
    automation.join();
    EXPECT_EQ (led->getTarget(), 0.0f) << "nothing is recomputed on the thread that changed it";

    // This one tick takes the pending change, recomputes the target and fades one frame.
    led->timerCallback();
    EXPECT_EQ (led->getTarget(), 1.0f);
    EXPECT_GT (led->getBrightness(), 0.5f);
    EXPECT_FALSE (led->applyPendingParameterChange()) << "the change was taken once";
}

TEST (SpritePaint, DrawsWhatTheResampledImageDrawnAtItsPlaceDraws)
{
    // The sprite is resampled to its area once and copied at an opacity: under any clip and
    // opacity that is pixel for pixel the resampled image drawn at the area.
    juce::Image source (juce::Image::ARGB, 90, 70, true);
    {
        juce::Graphics g (source);
        g.setGradientFill (juce::ColourGradient (juce::Colours::red.withAlpha (0.9f), 0.0f, 0.0f,
                                                 juce::Colours::blue.withAlpha (0.2f), 90.0f, 70.0f, true));
        g.fillEllipse (5.0f, 5.0f, 80.0f, 60.0f);
    }
    juce::Image backdrop (juce::Image::ARGB, 120, 100, true);
    {
        juce::Graphics g (backdrop);
        g.setGradientFill (
            juce::ColourGradient (juce::Colours::darkgrey, 0.0f, 0.0f, juce::Colours::wheat, 120.0f, 0.0f, false));
        g.fillAll();
    }
    // The clip is a scatter of 9 x 7 rectangles every 17 pixels across and every 13 down, with
    // alternate rows shifted by 5. Many separate clip pieces therefore cut across the drawn area.
    juce::RectangleList<int> scattered;
    for (int y = 0; y < 100; y += 13)
        for (int x = (y / 13) % 2 * 5; x < 120; x += 17)
            scattered.add ({ x, y, 9, 7 });

    const juce::Rectangle<int> area (11, 17, 37, 29);
    // Each opacity (full, partial and 3/255) is drawn under two clips: the whole backdrop and the
    // scatter.
    for (const float opacity : { 1.0f, 0.62f, 3.0f / 255.0f })
        for (const auto& clip : { juce::RectangleList<int> (backdrop.getBounds()), scattered })
        {
            SCOPED_TRACE (opacity);
            ScaledSprite sprite (source);
            auto shown = backdrop.createCopy();
            {
                // This renderer draws into "shown" at zero origin and only within the clip list.
                juce::LowLevelGraphicsSoftwareRenderer context (shown, {}, clip);
                juce::Graphics g (context);
                // The last argument is the window's pixel count, 120 x 100 = 12000. The 37 x 29 =
                // 1073-pixel copy is within that limit.
                sprite.draw (g, area, opacity, (std::int64_t) backdrop.getWidth() * backdrop.getHeight());
            }
            juce::Image resampled (juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
            {
                juce::Graphics g (resampled);
                // The expected result resamples the whole source into an area-sized image with
                // stretchToFit, then draws that image unscaled at the area's position under the
                // same clip and opacity.
                g.drawImage (source, area.withZeroOrigin().toFloat(), juce::RectanglePlacement::stretchToFit);
            }
            auto expected = backdrop.createCopy();
            {
                juce::LowLevelGraphicsSoftwareRenderer context (expected, {}, clip);
                juce::Graphics g (context);
                g.setOpacity (opacity);
                g.drawImage (resampled, area.toFloat());
            }
            int differing = 0;
            for (int y = 0; y < shown.getHeight(); ++y)
                for (int x = 0; x < shown.getWidth(); ++x)
                    if (shown.getPixelAt (x, y) != expected.getPixelAt (x, y))
                        ++differing;
            // The comparison is exact per pixel, with no tolerance.
            EXPECT_EQ (differing, 0);
        }
}

namespace
{
// Pixel memory that could not be had, as the toolkit hands an image back when its allocation fails.
class NoMemoryImageType : public juce::ImageType
{
public:
    // create ignores the clear flag and returns pixel data that has a size but no memory behind
    // it.
    juce::ImagePixelData::Ptr create (juce::Image::PixelFormat format, int width, int height, bool) const override
    {
        return new NoMemoryPixelData (format, width, height);
    }
    int getTypeID() const override { return 0x7a0; }

private:
    class NoMemoryPixelData : public juce::ImagePixelData
    {
    public:
        using juce::ImagePixelData::ImagePixelData;
        // A null context means nothing can draw into such an image.
        std::unique_ptr<juce::LowLevelGraphicsContext> createLowLevelContext() override { return {}; }
        juce::ImagePixelData::Ptr clone() override { return new NoMemoryPixelData (pixelFormat, width, height); }
        std::unique_ptr<juce::ImageType> createType() const override { return std::make_unique<NoMemoryImageType>(); }
        // Bitmap access yields a null pointer with size and line stride 0. The test below expects
        // hasPixelMemory to report false for such an image.
        void initialiseBitmapData (juce::Image::BitmapData& data, int, int,
                                   juce::Image::BitmapData::ReadWriteMode) override
        {
            data.data = nullptr;
            data.size = 0;
            data.pixelFormat = pixelFormat;
            data.lineStride = 0;
            data.pixelStride = 4;
        }
    };
};

// The same 90 x 70 gradient ellipse as the first paint test, with transparent corners. The next
// tests compare drawing it against drawing it stretched.
juce::Image gradientSprite()
{
    juce::Image source (juce::Image::ARGB, 90, 70, true);
    juce::Graphics g (source);
    g.setGradientFill (juce::ColourGradient (juce::Colours::red.withAlpha (0.9f), 0.0f, 0.0f,
                                             juce::Colours::blue.withAlpha (0.2f), 90.0f, 70.0f, true));
    g.fillEllipse (5.0f, 5.0f, 80.0f, 60.0f);
    return source;
}
} // namespace

TEST (SpritePaint, ImagesAreMadeOnlyWithinTheirLimitAndWithTheirMemory)
{
    const NoMemoryImageType noMemory;
    const juce::NativeImageType native;
    struct Case
    {
        const char* what;
        int width, height;
        std::int64_t maxPixels;
        const juce::ImageType& type;
        bool made;
    };
    // 30 x 20 is 600 pixels, so a limit of 600 is met exactly and 599 is one short. 100000 x
    // 100000 is 10^10, which does not fit a 32-bit int; the refusal shows the product is not
    // allowed to wrap into an accepted size.
    const Case cases[] = {
        { "within the limit", 30, 20, 600, native, true },
        { "one pixel over the limit", 30, 20, 599, native, false },
        { "no width", 0, 20, 600, native, false },
        { "a negative height", 30, -20, 600, native, false },
        { "sides whose product overflows 32 bits", 100000, 100000, 600, native, false },
        { "memory that could not be had", 30, 20, 600, noMemory, false },
    };
    for (const auto& c : cases)
    {
        // isValid and hasPixelMemory must agree in every case: an image is either made with memory
        // or not made at all.
        const auto image = makeImage (juce::Image::ARGB, c.width, c.height, true, c.maxPixels, c.type);
        EXPECT_EQ (image.isValid(), c.made) << c.what;
        EXPECT_EQ (hasPixelMemory (image), c.made) << c.what;
    }
    // hasPixelMemory is checked on its own against three images: a plain image of the failing
    // type, a null image, and an RGB image left uncleared.
    EXPECT_FALSE (hasPixelMemory (juce::Image (juce::Image::ARGB, 4, 4, true, noMemory)));
    EXPECT_FALSE (hasPixelMemory (juce::Image()));
    EXPECT_TRUE (hasPixelMemory (juce::Image (juce::Image::RGB, 4, 4, false)));
}

// A sprite's copy never holds more pixels than the window it is shown in, at the display's scale:
// a larger area (an element far larger than its canvas, say) is drawn straight from the image, the
// same pixels as a stretched draw, and keeps no copy.
TEST (SpritePaint, TheCopyIsNeverLargerThanTheWindow)
{
    const auto source = gradientSprite();
    // The limit is 100 x 50 = 5000 pixels at scale 1 and grows with the display scale. 101 x 50 =
    // 5050 goes over by one column. At scale 2, a 100 x 50 area is 200 x 100 = 20000 pixels, four
    // times 5000, and is kept; 120 x 50 becomes 24000 and keeps none.
    constexpr std::int64_t windowPixels = 100 * 50;
    struct Case
    {
        const char* what;
        juce::Rectangle<int> area;
        int pixelScale;
        std::int64_t copyPixels; // 0: no copy kept
    };
    const Case cases[] = {
        { "smaller than the window", { 5, 5, 40, 30 }, 1, 40 * 30 },
        { "the window's size", { 0, 0, 100, 50 }, 1, windowPixels },
        { "one column more than the window", { 0, 0, 101, 50 }, 1, 0 },
        { "100000 canvas pixels at 5/12, the window over its middle", { -20000, -20000, 41667, 41667 }, 1, 0 },
        { "the window's size at a display scale of 2", { 0, 0, 100, 50 }, 2, 4 * windowPixels },
        { "larger than the window at a display scale of 2", { 0, 0, 120, 50 }, 2, 0 },
    };
    const auto backdrop = [] (int scale)
    {
        juce::Image image (juce::Image::ARGB, 100 * scale, 50 * scale, true);
        image.clear (image.getBounds(), juce::Colours::darkgrey);
        return image;
    };
    for (const auto& c : cases)
        for (const float opacity : { 1.0f, 0.6f })
        {
            SCOPED_TRACE (juce::String (c.what) + " at opacity " + juce::String (opacity));
            ScaledSprite sprite (source);
            auto shown = backdrop (c.pixelScale);
            {
                juce::Graphics g (shown);
                // The transform maps canvas units to backdrop pixels, as a display scale does.
                g.addTransform (juce::AffineTransform::scale ((float) c.pixelScale));
                sprite.draw (g, c.area, opacity, windowPixels);
            }
            EXPECT_EQ (sprite.getCopyPixels(), c.copyPixels);
            EXPECT_LE (sprite.getCopyPixels(), windowPixels * c.pixelScale * c.pixelScale);

            // The centre of the part of the area inside the window, in backdrop pixels, must not
            // be plain grey. This shows the sprite was drawn even when no copy was kept.
            const auto inside = c.area.getIntersection ({ 0, 0, 100, 50 }).getCentre() * c.pixelScale;
            EXPECT_NE (shown.getPixelAt (inside.x, inside.y), juce::Colours::darkgrey) << "drawn";
            if (c.copyPixels == 0)
            {
                // Without a copy, the result must match pixel for pixel the source stretched
                // straight into the area, under the same scale, clip and opacity.
                auto expected = backdrop (c.pixelScale);
                {
                    juce::Graphics g (expected);
                    g.addTransform (juce::AffineTransform::scale ((float) c.pixelScale));
                    g.reduceClipRegion (c.area);
                    g.setOpacity (opacity);
                    g.drawImage (source, c.area.toFloat(), juce::RectanglePlacement::stretchToFit);
                }
                int differing = 0;
                for (int y = 0; y < shown.getHeight(); ++y)
                    for (int x = 0; x < shown.getWidth(); ++x)
                        differing += shown.getPixelAt (x, y) != expected.getPixelAt (x, y) ? 1 : 0;
                EXPECT_EQ (differing, 0);
            }
        }
}

// Widgets given an area many times their window's (built from an element no skin reader would
// keep) draw their sprite over the window and keep no copy of it.
TEST (SpritePaint, WidgetsFarLargerThanTheirWindowKeepNoCopy)
{
    TreeProcessor p;
    p.setPlain (zantor::paramids::txModel, 0.0f);
    p.setPlain (zantor::paramids::txDrive, 50.0f); // the cold overlay of the first model fully shown
    const auto huge = [] (const juce::String& id, juce::Colour colour)
    {
        auto e = makeElement (id, { 0, 0, 8, 8 }, colour); // an 8 x 8 sprite
        // The element keeps its 8 x 8 sprite but spans 100000 x 100000 canvas units.
        e.width = e.height = 100000;
        return e;
    };
    auto lit = externalBinding (LedBindingType::Step); // step 0 at the value 0: lit
    ZantorLED led (p.apvts, huge ("input-L-0-led", juce::Colours::red), lit);
    ZantorTransformerVisual overlay (p.apvts, huge ("inputtransformer-m1166-cold-visual", juce::Colours::lime),
                                     "inputtransformer-model", "inputtransformer-drive", 0, TxThermalState::cold);

    for (auto* widget : { (juce::Component*) &led, (juce::Component*) &overlay })
    {
        juce::Component window;
        window.setBounds (0, 0, 200, 100);
        // A 41667-unit square against a 200 x 100 window far exceeds the window's 20000 pixels, so
        // no copy may be kept.
        widget->setBounds (-10, -10, 41667, 41667);
        window.addAndMakeVisible (*widget);
        const auto image = snapshot (window);
        const auto& sprite = widget == &led ? led.getSprite() : overlay.getSprite();
        EXPECT_EQ (sprite.getCopyPixels(), 0);
        const auto colour = widget == &led ? juce::Colours::red : juce::Colours::lime;
        // The exact sprite colour at the window's centre shows the sprite was drawn over the
        // window at full opacity.
        EXPECT_EQ (image.getPixelAt (100, 50).getPixelARGB().getNativeARGB(), colour.getPixelARGB().getNativeARGB());
        // The widget is detached from this iteration's window before that window goes out of scope
        // and the next one adopts it.
        window.removeChildComponent (widget);
    }
}

TEST (LedPaint, OpacityIsTheBrightness)
{
    TreeProcessor p;
    juce::Component parent;
    parent.setBounds (0, 0, 40, 20);
    auto b = externalBinding (LedBindingType::Step);
    b.stepIndex = 1;
    // At step 1 the target equals the external value: "half" is given 0.5, while "dark" is given
    // no value and stays unlit.
    ZantorLED half (p.apvts, makeElement ("half-led", { 0, 0, 20, 20 }, juce::Colours::red), b);
    ZantorLED dark (p.apvts, makeElement ("dark-led", { 20, 0, 20, 20 }, juce::Colours::red), b);
    half.setExternalValue (0.5f);
    for (int i = 0; i < 100; ++i)
        half.timerCallback();
    // The 100 ticks above lie past either rising fade (12 or 38 frames plus the snap), so "half"
    // sits exactly at 0.5.
    half.setBounds (0, 0, 20, 20);
    dark.setBounds (20, 0, 20, 20);
    parent.addAndMakeVisible (half);
    parent.addAndMakeVisible (dark);

    const auto image = snapshot (parent);
    savePng (image, "led-half-and-dark");
    const auto lit = image.getPixelAt (10, 10);
    // An alpha near 0.5 shows the sprite is drawn with its brightness as opacity, and the strong
    // red shows the pixel comes from the sprite.
    EXPECT_NEAR (lit.getFloatAlpha(), 0.5f, 0.02f);
    EXPECT_GT (lit.getRed(), 100);
    EXPECT_EQ (image.getPixelAt (30, 10).getAlpha(), 0);
}
