// SPDX-License-Identifier: GPL-3.0-or-later
// The bar itself: layout and scale, the name panel, and the three switches.

#include "unit/gui/PresetBarTestSupport.h"

#include "support/AudioThreadGuard.h"

#include <thread>

namespace
{
using namespace zantor::test;
namespace ids = zantor::paramids;

//==============================================================================
// Layout.

struct LayoutCase
{
    float scale;
    int width, height;
    juce::Rectangle<int> presets, name, noise, mains, age;
};

void PrintTo (const LayoutCase& c, std::ostream* out)
{
    *out << "scale " << c.scale << ", " << c.width << " x " << c.height;
}

class PresetBarLayout : public PresetBarTest, public ::testing::WithParamInterface<LayoutCase>
{};

// The order matters: setBarScale lays out only when the scale really changes (see the next test),
// so the explicit resized() makes sure layout runs with both the new size and the new scale, even
// when the scale is already the stored one.
TEST_P (PresetBarLayout, ChildrenSitWhereTheScaleAndSizePutThem)
{
    const auto& c = GetParam();
    bar->setSize (c.width, c.height);
    bar->setBarScale (c.scale);
    bar->resized();

    EXPECT_EQ (Access::presetsButton (*bar).getBounds(), c.presets);
    EXPECT_EQ (Access::namePanel (*bar).getBounds(), c.name);
    EXPECT_EQ (Access::noiseToggle (*bar).getBounds(), c.noise);
    EXPECT_EQ (Access::mainsToggle (*bar).getBounds(), c.mains);
    EXPECT_EQ (Access::ageButton (*bar).getBounds(), c.age);
}

INSTANTIATE_TEST_SUITE_P (
    Scales, PresetBarLayout,
    ::testing::Values (
        // pad 3, gap 2: a 32 high top row and a 31 high bottom row.
        LayoutCase { 1.0f,
                     640,
                     72,
                     { 3, 3, 96, 32 },
                     { 101, 3, 536, 32 },
                     { 3, 38, 110, 31 },
                     { 115, 38, 126, 31 },
                     { 243, 38, 136, 31 } },
        // pad and gap fall back to 2 below 3.
        LayoutCase { 0.4f,
                     640,
                     30,
                     { 2, 2, 38, 12 },
                     { 42, 2, 596, 12 },
                     { 2, 16, 44, 12 },
                     { 48, 16, 50, 12 },
                     { 100, 16, 54, 12 } },
        // pad 7.5 rounds away from zero to 8; the age button gets only what is left of the row.
        LayoutCase { 2.5f,
                     640,
                     180,
                     { 8, 8, 240, 78 },
                     { 253, 8, 379, 78 },
                     { 8, 94, 275, 78 },
                     { 288, 94, 315, 78 },
                     { 608, 94, 24, 78 } },
        // Too small for anything: nothing gets a negative size.
        LayoutCase { 1.0f, 4, 4, { 3, 3, 0, 0 }, { 3, 3, 0, 0 }, { 3, 3, 0, 0 }, { 3, 3, 0, 0 }, { 3, 3, 0, 0 } }));

// Each case goes from one scale to another. "stored" is what getBarScale returns, clamped to [0.4,
// 2.5]. "relaid" says whether a layout ran. A step of 0.004 is ignored while 0.006 is taken, and
// 9.0 clamps to the 2.5 already stored, so it changes nothing.
TEST_F (PresetBarTest, ScaleIsClampedAndTinyChangesCauseNoLayout)
{
    struct Case
    {
        float from, to, stored;
        bool relaid;
    };
    for (const auto& c :
         { Case { 1.0f, 0.1f, 0.4f, true }, Case { 1.0f, 3.0f, 2.5f, true }, Case { 1.0f, 1.004f, 1.0f, false },
           Case { 1.0f, 1.006f, 1.006f, true }, Case { 2.5f, 9.0f, 2.5f, false } })
    {
        // The starting scale is set before the marker bounds, so any layout it causes cannot
        // disturb them.
        bar->setBarScale (c.from);
        auto& button = Access::presetsButton (*bar);
        button.setBounds (0, 0, 1, 1); // a layout would move it
        bar->setBarScale (c.to);
        EXPECT_FLOAT_EQ (bar->getBarScale(), c.stored) << c.from << " -> " << c.to;
        // A layout is detected only by the 1 × 1 marker bounds having been moved.
        EXPECT_EQ (button.getBounds() != juce::Rectangle<int> (0, 0, 1, 1), c.relaid) << c.from << " -> " << c.to;
    }
}

//==============================================================================
// The name panel.

// Counts pixels of the name panel's text in the modified colour (an amber) and in the plain
// colour (near white).
struct TextColours
{
    int amber = 0, white = 0;
};

// Renders the whole bar and scans the name panel's bounds, inset by 6 and 4, pixel by pixel. A
// pixel can count as at most one colour, since amber needs blue below 110 and white needs blue
// above 200.
TextColours nameTextColours (zantor::gui::PresetBar& bar)
{
    const auto image = snapshot (bar);
    const auto area = Access::namePanel (bar).getBounds().reduced (6, 4);
    TextColours counts;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            if (p.getRed() > 170 && p.getGreen() > 130 && p.getGreen() < 190 && p.getBlue() < 110)
                ++counts.amber;
            if (p.getRed() > 200 && p.getGreen() > 200 && p.getBlue() > 200)
                ++counts.white;
        }
    return counts;
}

// An empty name shows as "Default", and the modified flag appends " *". The flag also picks the
// text colour: all amber or all near white, never a mix.
TEST_F (PresetBarTest, NamePanelShowsNameDefaultAndModifiedMark)
{
    struct Case
    {
        const char* name;
        bool modified;
        const char* shown;
    };
    for (const auto& c : { Case { "", false, "Default" }, Case { "", true, "Default *" },
                           Case { "Warm Bus", false, "Warm Bus" }, Case { "Warm Bus", true, "Warm Bus *" } })
    {
        instance->presetBar.setLastPresetName (c.name);
        instance->presetBar.setPresetModified (c.modified);
        EXPECT_EQ (shownName(), c.shown); // the panel draws the name and the mark as they are now

        const auto colours = nameTextColours (*bar);
        if (c.modified)
        {
            EXPECT_GT (colours.amber, 20) << c.shown << ": not drawn in the modified colour";
            EXPECT_EQ (colours.white, 0) << c.shown;
        }
        else
        {
            EXPECT_GT (colours.white, 20) << c.shown << ": not drawn in the plain colour";
            EXPECT_EQ (colours.amber, 0) << c.shown;
        }
    }
    saveSnapshot ("modified");

    // A name too long for the panel: shortened with an ellipsis (look at the picture).
    instance->presetBar.setLastPresetName (juce::String::repeatedString ("Very long preset name ", 20));
    instance->presetBar.setPresetModified (false);
    saveSnapshot ("long-name");
}

//==============================================================================
// The switches follow their parameters, also when a host changes them from another thread.

enum class Hue
{
    dark,
    amber,
    blue
};

// Amber is tested first. For example, (200, 120, 60) is amber because red > 150 and 200 − 60 = 140
// > 80, while (40, 80, 120) is blue because 120 − 40 = 80 > 50. Anything that is neither counts as
// dark.
Hue hueAt (const juce::Image& image, juce::Point<int> p)
{
    const auto c = image.getPixelAt (p.x, p.y);
    if (c.getRed() > 150 && c.getRed() - c.getBlue() > 80)
        return Hue::amber;
    if (c.getBlue() - c.getRed() > 50)
        return Hue::blue;
    return Hue::dark;
}

// A point inside the pill's left end, clear of its text.
juce::Point<int> pillPoint (juce::Component& c) { return { c.getX() + 7, c.getBounds().getCentreY() }; }

// The set runs on a new thread, so the bar's listeners are called off the message thread, as under
// host automation. Capturing p by reference holds because the join comes before the function
// returns.
void setFromAnotherThread (juce::RangedAudioParameter& p, float plain)
{
    std::thread host ([&p, plain] { p.setValueNotifyingHost (p.convertTo0to1 (plain)); });
    host.join();
}

TEST_F (PresetBarTest, SwitchesFollowTheirParametersWithinATick)
{
    struct Case
    {
        const char* id;
        float value;
        juce::Button& (*button) (zantor::gui::PresetBar&);
        bool toggled;
        Hue hue;
        const char* shot;
    };
    // "Off" is not dark for every switch: mains at 50 and age 1 and 3 show blue. The age pill
    // alternates blue and amber over its four values.
    const Case cases[] = {
        { ids::noise, 0.0f, Access::noiseToggle, false, Hue::dark, "noise-off" },
        { ids::noise, 1.0f, Access::noiseToggle, true, Hue::amber, "noise-on" },
        { ids::mains60, 0.0f, Access::mainsToggle, false, Hue::blue, "mains-50" },
        { ids::mains60, 1.0f, Access::mainsToggle, true, Hue::amber, "mains-60" },
        { ids::age, 0.0f, Access::ageButton, false, Hue::blue, "age-1" },
        { ids::age, 1.0f, Access::ageButton, false, Hue::amber, "age-2" },
        { ids::age, 2.0f, Access::ageButton, false, Hue::blue, "age-3" },
        { ids::age, 3.0f, Access::ageButton, false, Hue::amber, "age-4" },
    };

    auto& tree = instance->processor->getValueTreeState();
    for (const auto& c : cases)
    {
        setFromAnotherThread (*tree.getParameter (c.id), c.value);
        // The switches update from a timer, so this waits for a tick before the button or the
        // picture is read.
        waitForSwitchesToFollow();
        auto& button = c.button (*bar);
        // The age button's toggle state is not checked; only its pill colour tells its value.
        if (std::string (c.id) != ids::age)
        {
            EXPECT_EQ (button.getToggleState(), c.toggled) << c.id << " = " << c.value;
        }
        // Samples one pixel in the pill's left end and classifies its hue.
        EXPECT_EQ (hueAt (snapshot (*bar), pillPoint (button)), c.hue) << c.id << " = " << c.value;
        saveSnapshot (c.shot);
    }
}

// Under host automation the switches hear of a change on the host's thread; the bar adds no lock
// and no allocation there (it only raises a flag for its timer).
TEST_F (PresetBarTest, HostAutomationCostsTheBarNoLockAndNoAllocationOnTheHostsThread)
{
    auto& tree = instance->processor->getValueTreeState();
    // Only setValueNotifyingHost is inside the counted region; the conversion to 0..1 happens
    // before it. The counts are written on the new thread and read only after the join.
    const auto countedSet = [&tree] (const char* id, float plain)
    {
        AudioThreadCounts counts;
        std::thread host (
            [&]
            {
                auto* p = tree.getParameter (id);
                const float normalised = p->convertTo0to1 (plain);
                counts = countOnThisThread ([&] { p->setValueNotifyingHost (normalised); });
            });
        host.join();
        return counts;
    };

    struct Case
    {
        const char* id;
        float first, second;
    };
    for (const auto& c :
         { Case { ids::noise, 0.0f, 1.0f }, Case { ids::mains60, 1.0f, 0.0f }, Case { ids::age, 3.0f, 0.0f } })
    {
        // The baseline is taken with no bar open, so any difference between the two counts comes
        // from the bar's listeners. The second value differs from the first, so the counted set
        // with the bar is a real change.
        closeBar();
        const auto without = countedSet (c.id, c.first);
        makeBar();
        pumpPostedMessages(); // what making the bar posted has run before the count
        const auto with = countedSet (c.id, c.second);
        // Exact equality is required: the bar may add no lock and no allocation at all.
        EXPECT_EQ (with.locks, without.locks) << c.id;
        EXPECT_EQ (with.allocations, without.allocations) << c.id;
    }
}

// Text colours: muted grey on the dark "off" pill, black on amber, white on blue.
TEST_F (PresetBarTest, SwitchTextReadsAgainstItsPill)
{
    enum class Ink
    {
        muted,
        black,
        white
    };
    struct Case
    {
        const char* id;
        float value;
        juce::Button& (*button) (zantor::gui::PresetBar&);
        Ink ink;
    };
    const Case cases[] = {
        { ids::noise, 0.0f, Access::noiseToggle, Ink::muted },
        { ids::noise, 1.0f, Access::noiseToggle, Ink::black },
        { ids::mains60, 0.0f, Access::mainsToggle, Ink::white },
        { ids::mains60, 1.0f, Access::mainsToggle, Ink::black },
        { ids::age, 0.0f, Access::ageButton, Ink::white },
        { ids::age, 1.0f, Access::ageButton, Ink::black },
    };

    auto& tree = instance->processor->getValueTreeState();
    for (const auto& c : cases)
    {
        auto* p = tree.getParameter (c.id);
        // Unlike the tests above, the set is made on the message thread; only the drawn ink is
        // under test here.
        p->setValueNotifyingHost (p->convertTo0to1 (c.value));
        waitForSwitchesToFollow();
        auto& button = c.button (*bar);

        // The text sits in the middle third of the button; look for its darkest or lightest ink.
        const auto image = snapshot (*bar);
        // The scan covers only the middle of the button. For a 110 × 31 button the insets are 27
        // and 10, leaving a 56 × 11 area.
        const auto area = button.getBounds().reduced (button.getWidth() / 4, button.getHeight() / 3);
        int black = 0, white = 0, muted = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto px = image.getPixelAt (x, y);
                const auto v = px.getBrightness();
                if (v < 0.12f)
                    ++black;
                // White also needs low saturation, so bright amber or blue pill pixels are not
                // taken for white text.
                if (v > 0.92f && px.getSaturation() < 0.1f)
                    ++white;
                // Muted ink is matched on red and blue within 11 of the given values; green is not
                // checked.
                if (std::abs (px.getRed() - 0x7a) < 12 && std::abs (px.getBlue() - 0x82) < 12)
                    ++muted;
            }
        const char* label = c.id;
        // Each ink must be present in more than ten pixels, and the opposite extreme must be
        // absent. Muted ink rules out only white, so dark pixels are allowed on the dark pill.
        switch (c.ink)
        {
            case Ink::black:
                EXPECT_GT (black, 10) << label << " " << c.value;
                EXPECT_EQ (white, 0) << label;
                break;
            case Ink::white:
                EXPECT_GT (white, 10) << label << " " << c.value;
                EXPECT_EQ (black, 0) << label;
                break;
            case Ink::muted:
                EXPECT_GT (muted, 10) << label << " " << c.value;
                EXPECT_EQ (white, 0) << label;
                break;
        }
    }
}

//==============================================================================
// A click changes the parameter as one host gesture.

TEST_F (PresetBarTest, EachSwitchClickIsOneGesture)
{
    struct Case
    {
        const char* id;
        float before;
        float after;
        juce::Button& (*button) (zantor::gui::PresetBar&);
    };
    // The two-state switches flip both ways, and the age button steps 0 → 1 → 2 → 3 and wraps from
    // 3 back to 0.
    const Case cases[] = {
        { ids::noise, 1.0f, 0.0f, Access::noiseToggle },   { ids::noise, 0.0f, 1.0f, Access::noiseToggle },
        { ids::mains60, 0.0f, 1.0f, Access::mainsToggle }, { ids::mains60, 1.0f, 0.0f, Access::mainsToggle },
        { ids::age, 0.0f, 1.0f, Access::ageButton },       { ids::age, 1.0f, 2.0f, Access::ageButton },
        { ids::age, 2.0f, 3.0f, Access::ageButton },       { ids::age, 3.0f, 0.0f, Access::ageButton },
    };

    for (const auto& c : cases)
    {
        // The starting value is set, and the switch is allowed to follow it, before recording
        // begins, so none of these events are counted.
        instance->setPlain (c.id, c.before);
        waitForSwitchesToFollow();

        // Created after the setup, the recorder sees only what the click does.
        ParameterRecorder recorder (*instance, c.id);
        clickChild (c.button (*bar));

        EXPECT_EQ (instance->plain (c.id), c.after) << c.id << " from " << c.before;
        // The click must produce exactly one begin, one value and one end, in that order.
        EXPECT_EQ (recorder.events, (std::vector<std::string> { "begin", "value", "end" }))
            << c.id << " from " << c.before;
    }
}

} // namespace
