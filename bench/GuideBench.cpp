// SPDX-License-Identifier: GPL-3.0-or-later
// The guide window's cost against the length of its text, at the size the editor gives it (half
// the design canvas). Three steps a user pays for:
//   - building it: reading the file, the mark-up, the section buttons and the first layout (paid
//     each time the plug-in window opens);
//   - showing it the first time: the text goes into the view and its height is measured;
//   - scrolling through it: the lit section button follows the view as it moves down the text.
// Each text has n sections of a heading and a short paragraph; times should grow in proportion
// to n. Needs an X display (run under xvfb-run).

#include <benchmark/benchmark.h>

#include "gui/ZantorGuidePopup.h"
#include "tools/HeadlessDisplay.h"

#include <chrono>
#include <cstdlib>
#include <memory>

namespace
{
using zantor::gui::ZantorGuidePopup;

constexpr int kGuideWidth = 1388;
constexpr int kGuideHeight = 686;
constexpr int kScrollSteps = 200;

juce::String makeGuide (int numSections)
{
    const auto emDash = juce::String::charToString ((juce::juce_wchar) 0x2014);
    juce::StringArray lines;
    lines.add ("# Generated guide");
    lines.add ("---");
    for (int s = 1; s <= numSections; ++s)
    {
        lines.add ("## Section " + juce::String (s) + " " + emDash + " notes");
        lines.add ("Paragraph of section " + juce::String (s)
                   + " with **bold** words that runs on past the "
                     "width of the text view at this size, so that it wraps into a second line of text.");
        lines.add ("");
    }
    return lines.joinIntoString ("\n");
}

// A temporary home whose configs folder holds a generated guide of n sections, and a parent of
// the editor's guide size on the desktop, as the editor holds the guide.
class GuideBenchSetup
{
public:
    explicit GuideBenchSetup (int numSections) : sections (numSections)
    {
        folder.createDirectory();
        if (const char* old = std::getenv ("HOME"))
            previous = old;
        ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
        const auto configs = folder.getChildFile (".config/Zantor Vavozuz/configs");
        configs.createDirectory();
        configs.getChildFile ("guide_text.txt").replaceWithText (makeGuide (numSections));

        parent.setSize (kGuideWidth, kGuideHeight);
        parent.addToDesktop (0);
        parent.setVisible (true);
    }

    ~GuideBenchSetup()
    {
        parent.removeFromDesktop();
        if (previous.isNotEmpty())
            ::setenv ("HOME", previous.toRawUTF8(), 1);
        folder.deleteRecursively();
    }

    std::unique_ptr<ZantorGuidePopup> build()
    {
        auto popup = std::make_unique<ZantorGuidePopup>();
        parent.addChildComponent (*popup);
        popup->setBounds (0, 0, kGuideWidth, kGuideHeight);
        return popup;
    }

    // The guide on screen found every section of the generated text.
    bool holdsTheText (benchmark::State& state, const ZantorGuidePopup& popup) const
    {
        if ((int) popup.getSections().size() == sections)
            return true;
        state.SkipWithError ("the guide did not read the generated text");
        return false;
    }

    const int sections;

private:
    juce::File folder { juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("zantor-guide-bench", "", false) };
    juce::String previous;
    juce::Component parent;
};

bool hasDisplay (benchmark::State& state)
{
    if (std::getenv ("DISPLAY") != nullptr)
        return true;
    state.SkipWithError ("no X display (run under xvfb-run)");
    return false;
}

enum class Step
{
    build,
    firstShow,
    scrollThrough
};

// Each repetition builds the guide, shows it and scrolls through it; the step the benchmark is
// named after is timed.
void timeGuideStep (benchmark::State& state, Step timed)
{
    zantor::headless::prepareBareXServer();
    juce::ScopedJuceInitialiser_GUI juce;
    if (! hasDisplay (state))
        return;
    GuideBenchSetup setup ((int) state.range (0));
    using Clock = std::chrono::steady_clock;
    double timedSeconds = 0.0;

    for (auto _ : state)
    {
        const auto start = Clock::now();
        auto popup = setup.build();
        const auto built = Clock::now();
        if (! setup.holdsTheText (state, *popup))
            break;

        popup->toggleVisibility();
        const auto shown = Clock::now();

        auto* viewport = popup->getViewport();
        const int range = juce::jmax (0, popup->getContentPanel()->getHeight() - viewport->getHeight());
        for (int step = 1; step <= kScrollSteps; ++step)
            viewport->setViewPosition (0, (int) ((long long) range * step / kScrollSteps));
        benchmark::DoNotOptimize (popup->getActiveSection());
        const auto scrolled = Clock::now();

        const auto seconds = [] (Clock::time_point from, Clock::time_point to)
        { return std::chrono::duration<double> (to - from).count(); };
        const double timedStep = timed == Step::build       ? seconds (start, built)
                                 : timed == Step::firstShow ? seconds (built, shown)
                                                            : seconds (shown, scrolled);
        state.SetIterationTime (timedStep);
        timedSeconds += timedStep;
        popup.reset();
    }
    // The time per section: the same for every length when the cost grows linearly.
    if (state.iterations() > 0)
        state.counters["us_per_section"] = 1e6 * timedSeconds / (double) state.iterations() / setup.sections;
}

void BM_GuideBuild (benchmark::State& state) { timeGuideStep (state, Step::build); }
void BM_GuideFirstShow (benchmark::State& state) { timeGuideStep (state, Step::firstShow); }
void BM_GuideScrollThrough (benchmark::State& state) { timeGuideStep (state, Step::scrollThrough); }

BENCHMARK (BM_GuideBuild)
    ->Arg (2000)
    ->Arg (4000)
    ->Arg (20000)
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1);
BENCHMARK (BM_GuideFirstShow)
    ->Arg (2000)
    ->Arg (4000)
    ->Arg (20000)
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1);
BENCHMARK (BM_GuideScrollThrough)
    ->Arg (2000)
    ->Arg (4000)
    ->Arg (20000)
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1);
} // namespace
