// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "BuildPaths.h"
#include "HostProcess.h"
#include "HostSession.h"
#include "support/CaseNames.h"
#include "support/HostileFiles.h"
#include "support/PrivateXServer.h"
#include "support/TempHome.h"

#include "gui/SkinLoader.h"

#include <chrono>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <unistd.h>

// Copies of the built bundle with one file damaged each, opened through the headless host's window
// mode as a user opens the window in a host: "nevy" first, then "amok" through the skin switch. The
// host runs as a child process on an X server of its own, so that a crash fails the case instead of
// ending the test runner. Each case must open the window, or fall back (to the other skin, or to
// the window as it was when the switch asks for a skin that cannot be loaded), and end normally.
// The time and peak memory of each run are printed; a run still going after two minutes counts as
// hung, and one that held more than 512 MiB as having exhausted the host.
namespace
{
using zantor::test::NotAFile;
using zantor::test::runHost;

constexpr long kMemoryGuardKiB = 512L * 1024L;

// What the window shows: both skins in turn, or only one of them when the other cannot be loaded
// (then the switch is clicked all the same and keeps the window as it was), or only "nevy" when
// its switch cannot be reached (a click opened the guide over it).
enum class Shows
{
    bothSkins,
    onlyAmok,
    onlyNevy,
    nevyUnswitched,
    noSkin
};

struct Case
{
    Case (std::string n, std::function<void (const juce::File&)> d, Shows s = Shows::bothSkins, bool intact = true,
          juce::String click = {})
        : name (std::move (n)), damage (std::move (d)), shows (s), faceplatesIntact (intact),
          clickElement (std::move (click))
    {
    }

    std::string name;
    std::function<void (const juce::File& resources)> damage;
    Shows shows;
    bool faceplatesIntact;     // the shots can tell the dark skin from the light one
    juce::String clickElement; // an element of "nevy" clicked before its shots
    rlim_t addressSpace = 0;   // a limit on the host's address space in bytes (0: none)
};

juce::File skinFolder (const juce::File& resources, const juce::String& skin)
{
    return resources.getChildFile ("skins").getChildFile (skin);
}

juce::Array<juce::File> pngsOf (const juce::File& folder)
{
    return folder.findChildFiles (juce::File::findFiles, false, "*.png");
}

void cutFile (const juce::File& file, juce::int64 size)
{
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), (size_t) juce::jmin ((juce::int64) bytes.getSize(), size)));
}

// The sprite PNG whose size is nearest to 2 KB.
juce::File twoKilobyteSprite (const juce::File& folder)
{
    juce::File best;
    for (const auto& f : pngsOf (folder))
        if (best == juce::File() || std::abs (f.getSize() - 2048) < std::abs (best.getSize() - 2048))
            best = f;
    return best;
}

juce::File largestSprite (const juce::File& folder)
{
    juce::File best;
    for (const auto& f : pngsOf (folder))
        if (best == juce::File() || f.getSize() > best.getSize())
            best = f;
    return best;
}

juce::File faceplateOf (const juce::File& folder)
{
    return folder.findChildFiles (juce::File::findFiles, false, "*-faceplate_*.jpg").getFirst();
}

// Edits a skin's layout as JSON (the shipped layouts are our own, read here with JUCE's parser).
void editLayout (const juce::File& folder, const std::function<void (juce::DynamicObject&)>& edit)
{
    const auto file = folder.getChildFile ("gui_layout.json");
    auto root = juce::JSON::parse (file.loadFileAsString());
    ASSERT_NE (root.getDynamicObject(), nullptr);
    edit (*root.getDynamicObject());
    ASSERT_TRUE (file.replaceWithText (juce::JSON::toString (root, true)));
}

void setCanvas (const juce::File& folder, int width, int height)
{
    editLayout (folder,
                [=] (juce::DynamicObject& root)
                {
                    auto* canvas = new juce::DynamicObject();
                    canvas->setProperty ("width", width);
                    canvas->setProperty ("height", height);
                    root.setProperty ("canvas", juce::var (canvas));
                });
}

void addLedElements (const juce::File& folder, int count)
{
    editLayout (folder,
                [&] (juce::DynamicObject& root)
                {
                    auto* elements = root.getProperty ("elements").getArray();
                    ASSERT_NE (elements, nullptr);
                    const auto skin = root.getProperty ("skin").toString();
                    for (int i = 0; i < count; ++i)
                    {
                        auto* led = new juce::DynamicObject();
                        led->setProperty ("name", skin + "-input-L-0-led");
                        led->setProperty ("x", 100 + i % 2000);
                        led->setProperty ("y", 600 + i % 500);
                        led->setProperty ("width", 20);
                        led->setProperty ("height", 20);
                        elements->add (juce::var (led));
                    }
                });
}

// The damage each skin takes, for "nevy" as the window opens it and for "amok" behind the switch.
std::vector<Case> skinCases (const juce::String& skin)
{
    const auto broken = skin == "nevy" ? Shows::onlyAmok : Shows::onlyNevy;
    const auto s = skin.toStdString() + ": ";
    const auto folder = [skin] (const juce::File& r) { return skinFolder (r, skin); };
    return {
        { s + "a 2 KB sprite PNG with 16 bytes flipped",
          [=] (const juce::File& r)
          {
              const auto f = twoKilobyteSprite (folder (r));
              juce::MemoryBlock b;
              ASSERT_TRUE (f.loadFileAsData (b));
              for (size_t i = b.getSize() / 2; i < b.getSize() / 2 + 16; ++i)
                  b[i] ^= 0x5a;
              ASSERT_TRUE (f.replaceWithData (b.getData(), b.getSize()));
          } },
        { s + "every PNG cut to 60 bytes",
          [=] (const juce::File& r)
          {
              for (const auto& f : pngsOf (folder (r)))
                  cutFile (f, 60);
          } },
        { s + "every PNG cut to half",
          [=] (const juce::File& r)
          {
              for (const auto& f : pngsOf (folder (r)))
                  cutFile (f, f.getSize() / 2);
          } },
        { s + "the faceplate JPEG cut to half",
          [=] (const juce::File& r) { cutFile (faceplateOf (folder (r)), faceplateOf (folder (r)).getSize() / 2); },
          Shows::bothSkins, false },
        { s + "a 20000 x 20000 sprite PNG",
          [=] (const juce::File& r)
          {
              const auto bomb = zantor::test::largeBlankPng (20000, 20000);
              ASSERT_TRUE (largestSprite (folder (r)).replaceWithData (bomb.getData(), bomb.getSize()));
          } },
        { s + "a FIFO in place of gui_layout.json",
          [=] (const juce::File& r)
          { ASSERT_TRUE (putInPlace (NotAFile::fifo, folder (r).getChildFile ("gui_layout.json"))); },
          broken },
        { s + "a folder in place of gui_layout.json",
          [=] (const juce::File& r)
          { ASSERT_TRUE (putInPlace (NotAFile::folder, folder (r).getChildFile ("gui_layout.json"))); },
          broken },
        { s + "a loop of links in place of gui_layout.json",
          [=] (const juce::File& r)
          { ASSERT_TRUE (putInPlace (NotAFile::linkLoop, folder (r).getChildFile ("gui_layout.json"))); },
          broken },
        { s + "a FIFO in place of a sprite",
          [=] (const juce::File& r) { ASSERT_TRUE (putInPlace (NotAFile::fifo, twoKilobyteSprite (folder (r)))); } },
        { s + "a folder in place of a sprite",
          [=] (const juce::File& r) { ASSERT_TRUE (putInPlace (NotAFile::folder, twoKilobyteSprite (folder (r)))); } },
        { s + "a loop of links in place of a sprite", [=] (const juce::File& r)
          { ASSERT_TRUE (putInPlace (NotAFile::linkLoop, twoKilobyteSprite (folder (r)))); } },
        { s + "a layout of 300 000 nested '['",
          [=] (const juce::File& r)
          {
              ASSERT_TRUE (folder (r)
                               .getChildFile ("gui_layout.json")
                               .replaceWithText (juce::String::repeatedString ("[", 300000)));
          },
          broken },
        { s + "a layout cut in half",
          [=] (const juce::File& r) {
              cutFile (folder (r).getChildFile ("gui_layout.json"),
                       folder (r).getChildFile ("gui_layout.json").getSize() / 2);
          },
          broken },
        { s + "canvas 20000 x 20000", [=] (const juce::File& r) { setCanvas (folder (r), 20000, 20000); }, broken },
        // None of the skin's elements fits a 1 x 1 canvas: every one is broken.
        { s + "canvas 1 x 1", [=] (const juce::File& r) { setCanvas (folder (r), 1, 1); }, broken },
        { s + "2000 extra LED elements", [=] (const juce::File& r) { addLedElements (folder (r), 2000); }, broken },
        { s + "100 000 extra LED elements", [=] (const juce::File& r) { addLedElements (folder (r), 100000); },
          broken },
    };
}

// The damage to the configs both skins share.
std::vector<Case> configCases()
{
    const auto configs = [] (const juce::File& r) { return r.getChildFile ("configs"); };
    std::vector<Case> cases {
        { "the intact bundle", [] (const juce::File&) {} },
        { "controls: a FIFO in place of gui_controls.json", [=] (const juce::File& r)
          { ASSERT_TRUE (putInPlace (NotAFile::fifo, configs (r).getChildFile ("gui_controls.json"))); } },
        { "controls: 200 000 nested objects",
          [=] (const juce::File& r)
          {
              ASSERT_TRUE (configs (r)
                               .getChildFile ("gui_controls.json")
                               .replaceWithText (juce::String::repeatedString ("{\"knobs\":", 200000)));
          } },
        { "controls: maxAngleDeg 1e300",
          [=] (const juce::File& r)
          {
              ASSERT_TRUE (
                  configs (r)
                      .getChildFile ("gui_controls.json")
                      .replaceWithText (
                          R"({"vu_per_skin":{"nevy":{"minAngleDeg":-48,"maxAngleDeg":1e300},"amok":{"minAngleDeg":-48,"maxAngleDeg":1e300}},)"
                          R"("knobs":{"input-gain":{"maxAngleDeg":1e300}}})"));
          } },
    };
    for (const auto kind : { NotAFile::fifo, NotAFile::folder, NotAFile::linkLoop })
    {
        cases.push_back ({ std::string ("guide: ") + describe (kind) + " in place of guide_text.txt, the guide opened",
                           [=] (const juce::File& r)
                           { ASSERT_TRUE (putInPlace (kind, configs (r).getChildFile ("guide_text.txt"))); },
                           Shows::nevyUnswitched, false, "guide-button" });
        if (kind != NotAFile::fifo)
            cases.push_back ({ std::string ("controls: ") + describe (kind) + " in place of gui_controls.json",
                               [=] (const juce::File& r)
                               { ASSERT_TRUE (putInPlace (kind, configs (r).getChildFile ("gui_controls.json"))); } });
    }
    cases.push_back ({ "both skins: a FIFO and a cut layout",
                       [] (const juce::File& r)
                       {
                           ASSERT_TRUE (
                               putInPlace (NotAFile::fifo, skinFolder (r, "nevy").getChildFile ("gui_layout.json")));
                           cutFile (skinFolder (r, "amok").getChildFile ("gui_layout.json"), 100);
                       },
                       Shows::noSkin, false });
    cases.push_back ({ "guide: 20000 sections, the guide opened",
                       [=] (const juce::File& r)
                       {
                           juce::MemoryOutputStream text;
                           for (int i = 0; i < 20000; ++i)
                               text << "## Section " << i << "\nSome **text** of section " << i << ".\n";
                           ASSERT_TRUE (configs (r).getChildFile ("guide_text.txt").replaceWithText (text.toString()));
                       },
                       Shows::nevyUnswitched, false, "guide-button" });
    return cases;
}

// One element of a skin made 100000 x 100000 canvas pixels, far larger than its canvas: it is left
// out as broken and the window opens without it. Each kind of element that the window turns into a
// widget or paints, under a 3 GiB address-space limit (where a window that drew into an image it
// could not allocate would crash), and the cover also without a limit.
void resizeElement (const juce::File& folder, const juce::String& id, int width, int height)
{
    editLayout (folder,
                [&] (juce::DynamicObject& root)
                {
                    const auto name = root.getProperty ("skin").toString() + "-" + id;
                    int found = 0;
                    for (auto& e : *root.getProperty ("elements").getArray())
                        if (e.getProperty ("name", {}).toString() == name)
                        {
                            e.getDynamicObject()->setProperty ("width", width);
                            e.getDynamicObject()->setProperty ("height", height);
                            ++found;
                        }
                    ASSERT_EQ (found, 1) << name;
                });
}

std::vector<Case> oversizedElementCases()
{
    constexpr rlim_t threeGiB = rlim_t (3) << 30;
    const auto oversized = [] (const char* skin, const char* id, rlim_t limit)
    {
        Case c { std::string (skin) + ": the element " + id + " 100000 x 100000"
                     + (limit != 0 ? ", under a 3 GiB address-space limit" : ""),
                 [=] (const juce::File& r) { resizeElement (skinFolder (r, skin), id, 100000, 100000); } };
        c.addressSpace = limit;
        return c;
    };
    std::vector<Case> cases { oversized ("nevy", "input-meter-cover", 0) };
    for (const auto* id : { "input-meter-cover", "faceplate", "input-vuneedle-meter", "input-gain-knob",
                            "main-enable-led", "inputtransformer-l1544-warm-visual", "input-circuit-selector",
                            "guide-button", "all-button", "mono-visual" })
        cases.push_back (oversized ("nevy", id, threeGiB));
    cases.push_back (oversized ("amok", "output-meter-cover", threeGiB));
    return cases;
}

//==============================================================================
// Sprites that cost a skin read its time or its memory: one damaged sprite under many names, a
// JPEG with thousands of scans, and both skins filling the pixel total. The large sprites go into
// "amok" on a canvas 8192 wide: behind the switch, the window keeps about the width "nevy" gave it,
// which the X screen holds (opened on that canvas, the window would be wider than the screen).
constexpr int kWideCanvasWidth = 8192, kWideCanvasHeight = 4049; // the shipped skins' aspect ratio

// The first `count` sprite PNGs of the folder by name become names of one file holding `bytes`.
void hardLinkSprites (const juce::File& folder, int count, const juce::MemoryBlock& bytes)
{
    auto files = pngsOf (folder);
    files.sort();
    ASSERT_GE (files.size(), count);
    const auto target = files[0];
    ASSERT_TRUE (target.replaceWithData (bytes.getData(), bytes.getSize()));
    for (int i = 1; i < count; ++i)
    {
        ASSERT_TRUE (files[i].deleteFile());
        ASSERT_EQ (::link (target.getFullPathName().toRawUTF8(), files[i].getFullPathName().toRawUTF8()), 0);
    }
}

// Elements of one pixel in the corner (under the preset bar), each with a canvas-sized sprite of
// its own, enough of them to pass the sprites' pixel total.
void fillPixelTotal (const juce::File& folder)
{
    const int w = zantor::gui::Skin::kDefaultCanvasWidth, h = zantor::gui::Skin::kDefaultCanvasHeight;
    const auto count = (int) (zantor::gui::Skin::maxSpritePixels / ((std::int64_t) w * h)) + 2;
    const auto sprite = zantor::test::largeBlankPng (w, h, true);
    editLayout (folder,
                [&] (juce::DynamicObject& root)
                {
                    auto* elements = root.getProperty ("elements").getArray();
                    ASSERT_NE (elements, nullptr);
                    const auto name = root.getProperty ("skin").toString() + "-pixel-fill-";
                    for (int i = 0; i < count; ++i)
                    {
                        auto* fill = new juce::DynamicObject();
                        fill->setProperty ("name", name + juce::String (i));
                        fill->setProperty ("width", 1);
                        fill->setProperty ("height", 1);
                        elements->add (juce::var (fill));
                        // A file of its own each: the reader shares one decoding between names of one file.
                        ASSERT_TRUE (folder.getChildFile (name + juce::String (i) + "_fill.png")
                                         .replaceWithData (sprite.getData(), sprite.getSize()));
                    }
                });
}

std::vector<Case> spriteCostCases()
{
    const auto amok = [] (const juce::File& r) { return skinFolder (r, "amok"); };
    return {
        { "amok: one PNG failing at its end under 20 sprite names (hard links), canvas 8192",
          [=] (const juce::File& r)
          {
              setCanvas (amok (r), kWideCanvasWidth, kWideCanvasHeight);
              hardLinkSprites (amok (r), 20,
                               zantor::test::failingAtItsEnd (
                                   zantor::test::largeBlankPng (kWideCanvasWidth, kWideCanvasHeight)));
          },
          Shows::bothSkins, false },
        { "amok: a progressive JPEG faceplate with one scan repeated 12000 times, canvas 8192",
          [=] (const juce::File& r)
          {
              setCanvas (amok (r), kWideCanvasWidth, kWideCanvasHeight);
              const auto jpeg = zantor::test::progressiveJpeg (kWideCanvasWidth, kWideCanvasHeight, 12000);
              ASSERT_GT (jpeg.getSize(), 0u);
              ASSERT_TRUE (faceplateOf (amok (r)).replaceWithData (jpeg.getData(), jpeg.getSize()));
          },
          Shows::bothSkins, false },
        { "both skins: sprites past the pixel total, then the switch",
          [] (const juce::File& r)
          {
              fillPixelTotal (skinFolder (r, "nevy"));
              fillPixelTotal (skinFolder (r, "amok"));
          },
          Shows::bothSkins, false },
    };
}

std::vector<Case> allCases()
{
    auto cases = configCases();
    for (const auto* skin : { "nevy", "amok" })
        for (auto& c : skinCases (skin))
            cases.push_back (std::move (c));
    for (auto& c : oversizedElementCases())
        cases.push_back (std::move (c));
    for (auto& c : spriteCostCases())
        cases.push_back (std::move (c));
    return cases;
}

// Mean brightness of a shot (0 black, 1 white), on a coarse grid below the preset bar.
float brightness (const juce::Image& image)
{
    double sum = 0;
    int n = 0;
    for (int y = image.getHeight() / 3; y < image.getHeight(); y += 7)
        for (int x = 0; x < image.getWidth(); x += 7, ++n)
            sum += image.getPixelAt (x, y).getPerceivedBrightness();
    return n > 0 ? (float) (sum / n) : 0.0f;
}

void PrintTo (const Case& c, std::ostream* out) { *out << c.name; }

class HostileBundle : public ::testing::TestWithParam<Case>
{};

TEST_P (HostileBundle, OpensOrFallsBackWithoutCrashHangOrExhaustion)
{
    if (! juce::File ("/usr/bin/Xvfb").existsAsFile())
        GTEST_SKIP() << "Xvfb is not installed";

    const auto& c = GetParam();
    zantor::test::TempHome home;
    const auto folder = zantor::test::uniqueTempFolder ("zantor-hostile");
    ASSERT_TRUE (folder.createDirectory());
    const auto bundle = folder.getChildFile ("Zantor Vavozuz.vst3");
    ASSERT_TRUE (zantor::host::HostSession::defaultBundle().copyDirectoryTo (bundle));
    const auto resources = bundle.getChildFile ("Contents/Resources");

    // Where the shipped "nevy" puts an element, for clicks.
    juce::Point<int> click { -1, -1 };
    if (c.clickElement.isNotEmpty())
    {
        const auto layout = juce::JSON::parse (skinFolder (resources, "nevy").getChildFile ("gui_layout.json"));
        for (const auto& e : *layout.getProperty ("elements", {}).getArray())
            if (e.getProperty ("name", {}).toString() == "nevy-" + c.clickElement)
                click = { (int) e.getProperty ("x", 0) + (int) e.getProperty ("width", 0) / 2,
                          (int) e.getProperty ("y", 0) + (int) e.getProperty ("height", 0) / 2 };
        ASSERT_GE (click.x, 0) << c.clickElement;
    }

    c.damage (resources);
    ASSERT_FALSE (::testing::Test::HasFatalFailure());

    // An X server of its own, large enough for the 2000-pixel shots (of a square canvas too).
    zantor::test::PrivateXServer x ("3000x2100x24");
    ASSERT_FALSE (x.display.empty()) << "Xvfb did not start";
    juce::StringArray args { "--plugin", bundle.getFullPathName(), "window", "--png",
                             folder.getChildFile ("shot").getFullPathName() };
    if (click.x >= 0)
        args.addArray ({ "--click", juce::String (click.x) + "," + juce::String (click.y) });
    const auto run =
        runHost (x.display, args, folder.getChildFile ("host.log"), std::chrono::minutes (2), c.addressSpace);

    std::cout << "[ hostile  ] " << c.name << ": " << juce::String (run.seconds, 1) << " s, peak "
              << (run.peakKiB / 1024) << " MB" << std::endl;
    RecordProperty ("seconds", juce::String (run.seconds, 2).toStdString());
    RecordProperty ("peakMiB", (int) (run.peakKiB / 1024));

    ASSERT_TRUE (run.started);
    EXPECT_FALSE (run.hung) << "still running after the hang guard";
    EXPECT_EQ (run.signal, 0) << "the host died on signal " << run.signal << "\n" << run.output;
    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_LT (run.peakKiB, kMemoryGuardKiB) << "the host held " << run.peakKiB / 1024 << " MB";

    const auto shot = [&] (const juce::String& suffix)
    { return juce::ImageFileFormat::loadFrom (folder.getChildFile ("shot-" + suffix + ".png")); };
    const bool nevyShown =
        c.shows == Shows::bothSkins || c.shows == Shows::onlyNevy || c.shows == Shows::nevyUnswitched;
    const bool amokShown = c.shows == Shows::bothSkins || c.shows == Shows::onlyAmok;
    EXPECT_EQ (shot ("noskin-default").isValid(), c.shows == Shows::noSkin) << run.output;
    EXPECT_EQ (shot ("nevy-default").isValid(), nevyShown) << run.output;
    EXPECT_EQ (shot ("amok-default").isValid(), amokShown) << run.output;
    if (c.shows == Shows::onlyAmok || c.shows == Shows::onlyNevy)
    {
        const auto kept = shot (juce::String (nevyShown ? "nevy" : "amok") + "-kept");
        EXPECT_TRUE (kept.isValid()) << "the window after the switch to the skin that cannot be loaded\n" << run.output;
        if (c.faceplatesIntact && kept.isValid())
        {
            EXPECT_EQ (brightness (kept) > 0.45f, amokShown) << "the switch kept the window as it was";
        }
    }
    if (c.faceplatesIntact)
    {
        // The dark skin and the light one: the window shows the skin the host expects.
        if (nevyShown && shot ("nevy-default").isValid())
        {
            EXPECT_LT (brightness (shot ("nevy-default")), 0.45f);
        }
        if (amokShown && shot ("amok-default").isValid())
        {
            EXPECT_GT (brightness (shot ("amok-default")), 0.45f);
        }
    }
    folder.deleteRecursively();
}

INSTANTIATE_TEST_SUITE_P (Cases, HostileBundle, ::testing::ValuesIn (allCases()), zantor::test::IndexedCaseName());
} // namespace
