// SPDX-License-Identifier: GPL-3.0-or-later
#include "HostWindow.h"
#include "MessageLoop.h"

#include "gui/EditorLayout.h"
#include "gui/ScaledSprite.h"
#include "gui/SkinLoader.h"

#include <algorithm>
#include <cstring>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <map>
#include <optional>

#include <sys/resource.h>

namespace zantor::host
{
struct HostWindow::X11
{
    X11() : display (XOpenDisplay (nullptr)) {}
    ~X11()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    // The window's top-left corner on the root window.
    juce::Point<int> origin (::Window window) const
    {
        int x = 0, y = 0;
        ::Window child = 0;
        XTranslateCoordinates (display, window, DefaultRootWindow (display), 0, 0, &x, &y, &child);
        return { x, y };
    }

    Display* display;
};

namespace
{
::Window nativeWindowOf (juce::Component& editor)
{
    return (::Window) (juce::pointer_sized_uint) editor.getPeer()->getNativeHandle();
}
} // namespace

HostWindow::HostWindow (juce::AudioPluginInstance& instance) : x11 (std::make_unique<X11>())
{
    if (x11->display == nullptr)
        return;
    editor.reset (instance.createEditorIfNeeded());
    if (editor == nullptr)
        return;
    editor->setTopLeftPosition (0, 0);
    editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor->setVisible (true);
    pump (300);
}

HostWindow::~HostWindow()
{
    // The host's view detaches the plug-in's window before its own window goes away.
    editor.reset();
    pump (50);
}

int HostWindow::getWidth() const { return editor != nullptr ? editor->getWidth() : 0; }
int HostWindow::getHeight() const { return editor != nullptr ? editor->getHeight() : 0; }

void HostWindow::pump (int milliseconds) { zantor::runMessageLoopFor (milliseconds); }

void HostWindow::setWidth (int width, int height)
{
    if (editor == nullptr)
        return;
    editor->setSize (width, height);
    pump (400);
}

std::optional<juce::Point<int>> HostWindow::pressAt (juce::Point<int> p)
{
    if (editor == nullptr || editor->getPeer() == nullptr)
        return std::nullopt;
    const auto at = x11->origin (nativeWindowOf (*editor)) + p;
    XTestFakeMotionEvent (x11->display, -1, at.x, at.y, CurrentTime);
    XTestFakeButtonEvent (x11->display, 1, True, CurrentTime);
    return at;
}

bool HostWindow::clickAt (juce::Point<int> p, int settleMs)
{
    if (! pressAt (p))
        return false;
    XTestFakeButtonEvent (x11->display, 1, False, CurrentTime);
    XFlush (x11->display);
    if (settleMs > 0)
        pump (settleMs);
    return true;
}

void HostWindow::clickOnScreen (juce::Point<int> at)
{
    if (x11->display == nullptr)
        return;
    XTestFakeMotionEvent (x11->display, -1, at.x, at.y, CurrentTime);
    XTestFakeButtonEvent (x11->display, 1, True, CurrentTime);
    XFlush (x11->display);
    // Held a moment: a window that is not under the pointer hears of the click only by polling
    // the button state.
    pump (150);
    XTestFakeButtonEvent (x11->display, 1, False, CurrentTime);
    XFlush (x11->display);
}

void HostWindow::pressKey (unsigned long keySymbol)
{
    if (x11->display == nullptr)
        return;
    const auto code = XKeysymToKeycode (x11->display, (KeySym) keySymbol);
    XTestFakeKeyEvent (x11->display, code, True, CurrentTime);
    XTestFakeKeyEvent (x11->display, code, False, CurrentTime);
    XFlush (x11->display);
}

std::vector<unsigned long> HostWindow::screenWindows() const
{
    std::vector<unsigned long> shown;
    if (x11->display == nullptr)
        return shown;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree (x11->display, DefaultRootWindow (x11->display), &root, &parent, &children, &count) == 0)
        return shown;
    for (unsigned int i = 0; i < count; ++i)
    {
        XWindowAttributes attributes {};
        if (XGetWindowAttributes (x11->display, children[i], &attributes) != 0 && attributes.map_state == IsViewable)
            shown.push_back ((unsigned long) children[i]);
    }
    if (children != nullptr)
        XFree (children);
    return shown;
}

juce::Rectangle<int> HostWindow::screenAreaOf (unsigned long window) const
{
    const auto shown = screenWindows();
    if (x11->display == nullptr || std::find (shown.begin(), shown.end(), window) == shown.end())
        return {};
    XWindowAttributes attributes {};
    if (XGetWindowAttributes (x11->display, (::Window) window, &attributes) == 0)
        return {};
    const auto at = x11->origin ((::Window) window);
    return { at.x, at.y, attributes.width, attributes.height };
}

juce::Rectangle<int> HostWindow::screenArea() const
{
    if (editor == nullptr || editor->getPeer() == nullptr)
        return {};
    const auto at = x11->origin (nativeWindowOf (*editor));
    return { at.x, at.y, editor->getWidth(), editor->getHeight() };
}

juce::Rectangle<int> HostWindow::screenBounds() const
{
    if (x11->display == nullptr)
        return {};
    const auto screen = DefaultScreen (x11->display);
    return { DisplayWidth (x11->display, screen), DisplayHeight (x11->display, screen) };
}

juce::Image HostWindow::captureScreen (juce::Rectangle<int> area)
{
    area = area.getIntersection (screenBounds());
    if (x11->display == nullptr || area.isEmpty())
        return {};
    XSync (x11->display, False);
    XImage* grabbed = XGetImage (x11->display, DefaultRootWindow (x11->display), area.getX(), area.getY(),
                                 (unsigned int) area.getWidth(), (unsigned int) area.getHeight(), AllPlanes, ZPixmap);
    if (grabbed == nullptr)
        return {};
    auto image = zantor::gui::makeImage (juce::Image::RGB, area.getWidth(), area.getHeight(), false,
                                         (std::int64_t) area.getWidth() * area.getHeight());
    if (! image.isValid())
    {
        XDestroyImage (grabbed);
        return {};
    }
    {
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        // The usual 24-bit screen keeps 32-bit pixels: read them straight from the rows.
        const bool direct = grabbed->bits_per_pixel == 32 && grabbed->byte_order == LSBFirst;
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
            {
                juce::uint32 word = 0;
                if (direct)
                    std::memcpy (&word, grabbed->data + (std::ptrdiff_t) y * grabbed->bytes_per_line + x * 4, 4);
                const auto v = direct ? (unsigned long) word : XGetPixel (grabbed, x, y);
                pixels.setPixelColour (x, y,
                                       juce::Colour ((juce::uint8) ((v >> 16) & 0xff), (juce::uint8) ((v >> 8) & 0xff),
                                                     (juce::uint8) (v & 0xff)));
            }
    }
    XDestroyImage (grabbed);
    return image;
}

bool HostWindow::dragFrom (juce::Point<int> p, int dy)
{
    const auto pressed = pressAt (p);
    if (! pressed)
        return false;
    const auto at = *pressed;
    XFlush (x11->display);
    pump (100);
    constexpr int steps = 10;
    for (int i = 1; i <= steps; ++i)
    {
        XTestFakeMotionEvent (x11->display, -1, at.x, at.y + dy * i / steps, CurrentTime);
        XFlush (x11->display);
        pump (30);
    }
    XTestFakeButtonEvent (x11->display, 1, False, CurrentTime);
    XFlush (x11->display);
    pump (400);
    return true;
}

juce::Image HostWindow::capture()
{
    if (editor == nullptr || editor->getPeer() == nullptr)
        return {};
    pump (200);
    XSync (x11->display, False);
    // Reading past the screen's edge is a protocol error that ends the process: refuse instead.
    const auto area = screenArea();
    if (! screenBounds().contains (area))
        return {};
    return captureScreen (area);
}
} // namespace zantor::host

namespace zantor::host
{
namespace
{
struct SkinLayout
{
    juce::String name;
    int canvasWidth = 2776, canvasHeight = 1372;
    juce::Point<float> switchCentre { -1.0f, -1.0f };
    float switchTop = zantor::gui::layout::kDefaultSwitchY; // where the preset bar's room ends
    std::map<juce::String, juce::Point<float>> centres;     // by element ID (the name without the skin)
};

// What the host needs of a skin's layout: its canvas and where its skin switch sits. The layout is
// read by the window's own reader (no sprite decoded), so a skin that the window cannot load is
// one the host does not expect to see, and a hostile layout is no danger to the host either.
std::optional<SkinLayout> readSkinLayout (const juce::File& folder)
{
    zantor::gui::Skin skin;
    if (! skin.loadLayoutFromDirectory (folder))
        return std::nullopt;

    SkinLayout layout;
    layout.name = folder.getFileName();
    layout.canvasWidth = skin.canvasWidth;
    layout.canvasHeight = skin.canvasHeight;
    for (const auto& e : skin.elements)
    {
        const juce::Point<float> centre { (float) e.x + (float) e.width / 2.0f, (float) e.y + (float) e.height / 2.0f };
        layout.centres.emplace (e.id, centre);
        if (layout.switchCentre.x < 0.0f
            && (e.id == "skin-switch-button" || e.id == "output-handle-bonus-skin-click-area"))
        {
            layout.switchCentre = centre;
            layout.switchTop = (float) e.y;
        }
    }
    return layout;
}

bool savePng (const juce::Image& image, const juce::File& file)
{
    if (! image.isValid())
        return false;
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;
    return stream.openedOk() && png.writeImageToStream (image, stream);
}

// Every parameter as the host reads it: "<when>: <parameter name> = <normalised value>".
void printParameters (juce::AudioPluginInstance& instance, const char* when, std::ostream& out)
{
    for (auto* parameter : instance.getParameters())
        out << when << ": " << parameter->getName (64) << " = " << juce::String (parameter->getValue(), 6) << "\n";
}

juce::Point<int> toWindow (juce::Point<float> canvasPoint, int windowWidth, int canvasWidth)
{
    const float s = (float) windowWidth / (float) canvasWidth;
    return { juce::roundToInt (canvasPoint.x * s), juce::roundToInt (canvasPoint.y * s) };
}

// The skins the window is expected to show, in order. A fresh instance shows "nevy", else "amok"
// when "nevy" cannot be loaded; the skin switch then asks for the other one, which shows when it
// can be loaded.
struct SkinsToShow
{
    std::vector<SkinLayout> shown;
    juce::String other;       // the skin the switch asks for
    bool switchAsked = false; // the other skin is in the bundle, loadable or not
};

SkinsToShow skinsToShow (const juce::File& bundle)
{
    const auto skinsRoot = bundle.getChildFile ("Contents/Resources/skins");
    std::map<juce::String, std::optional<SkinLayout>> layouts;
    for (const char* name : { "nevy", "amok" })
        if (skinsRoot.getChildFile (name).isDirectory())
            layouts[name] = readSkinLayout (skinsRoot.getChildFile (name));
    const auto loadable = [&layouts] (const juce::String& name)
    {
        const auto it = layouts.find (name);
        return it != layouts.end() && it->second.has_value();
    };

    SkinsToShow skins;
    skins.shown.resize (1);
    if (loadable ("nevy"))
        skins.shown[0] = *layouts["nevy"];
    else if (loadable ("amok"))
        skins.shown[0] = *layouts["amok"];
    else
        skins.shown[0].name = "noskin";
    skins.other = skins.shown[0].name == "nevy" ? "amok" : "nevy";
    skins.switchAsked = skins.shown[0].name != "noskin" && layouts.count (skins.other) != 0;
    if (skins.switchAsked && loadable (skins.other))
        skins.shown.push_back (*layouts[skins.other]);
    return skins;
}

// The window mode's steps on one open window, reporting on the mode's streams.
struct WindowModeRun
{
    HostWindow& window;
    juce::AudioPluginInstance& instance;
    const WindowModeOptions& options;
    std::ostream& out;
    std::ostream& err;
    int defaultWidth = window.getWidth(), defaultHeight = window.getHeight();

    // Sizes the window to `width` (at the skin's aspect ratio) and saves it as
    // "<prefix>-<fileSuffix>.png".
    bool capture (const juce::String& fileSuffix, int width, const SkinLayout& skin)
    {
        window.setWidth (width, juce::roundToInt (width * (double) skin.canvasHeight / (double) skin.canvasWidth));
        const auto file =
            juce::File::getCurrentWorkingDirectory().getChildFile (options.pngPrefix + "-" + fileSuffix + ".png");
        if (! savePng (window.capture(), file))
        {
            err << "zantor-host: cannot capture or write " << file.getFullPathName() << " (a " << window.getWidth()
                << " x " << window.getHeight() << " window needs an X screen at least that large)\n";
            return false;
        }
        out << "window:     " << window.getWidth() << " x " << window.getHeight() << " -> " << file.getFullPathName()
            << "\n";
        return true;
    }

    enum class Switch
    {
        missing,    // the skin has no switch: an error
        outOfReach, // the switch lies outside the window (a skin with a tiny canvas)
        unchanged,  // the window still shows what it showed
        changed
    };

    // Clicks the skin switch of the skin shown, at the window's default size, and waits up to
    // `waitMs` for the window to show something else.
    Switch clickSwitchOf (const SkinLayout& skin, int waitMs)
    {
        if (skin.switchCentre.x < 0.0f)
        {
            err << "zantor-host: skin " << skin.name << " has no skin switch\n";
            return Switch::missing;
        }
        window.setWidth (defaultWidth, defaultHeight);
        const auto before = window.capture();
        const auto click = toWindow (skin.switchCentre, window.getWidth(), skin.canvasWidth);
        if (! juce::Rectangle<int> (window.getWidth(), window.getHeight()).contains (click))
            return Switch::outOfReach;
        window.clickAt (click);
        // The other skin is loaded and drawn on later turns of the message loop, later still on a
        // busy machine: wait until the window shows another picture away from the switch (the
        // switch itself changes as soon as it is pressed). A switch to a skin that cannot be
        // loaded leaves the window as it was, so that wait ends only at `waitMs`.
        const auto aroundSwitch =
            juce::Rectangle<int> (window.getWidth() / 5, window.getHeight() / 5).withCentre (click);
        for (int waited = 0; waited < waitMs; waited += 200)
            if (! samePictureOutside (before, window.capture(), aroundSwitch))
                return Switch::changed;
        return Switch::unchanged;
    }

    // Whether two pictures agree everywhere but in `excluded`.
    static bool samePictureOutside (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> excluded)
    {
        if (! a.isValid() || ! b.isValid() || a.getBounds() != b.getBounds())
            return false;
        const juce::Image::BitmapData pa (a, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData pb (b, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (! excluded.contains (x, y)
                    && std::memcmp (pa.getPixelPointer (x, y), pb.getPixelPointer (x, y), (size_t) pa.pixelStride) != 0)
                    return false;
        return true;
    }

    // Opens the preset menu through the "PRESETS" button and waits until its window shows and
    // its picture holds still (two reads of the screen alike; the reads take their own time, so
    // this is an upper bound of the drawing). The times are from the click; the menu's screen
    // area, or an empty one when it did not show within the options' bound.
    juce::Rectangle<int> openPresetMenu (const SkinLayout& skin, double& shownMs, double& stillMs)
    {
        // The button fills the left of the bar's top row, at least as wide as the row is high.
        const float s = (float) window.getWidth() / (float) skin.canvasWidth;
        const auto bar = zantor::gui::layout::presetBarBounds (s, window.getWidth(), skin.switchTop);
        const juce::Point<int> button { bar.getX() + bar.getHeight() / 4, bar.getY() + bar.getHeight() / 4 };

        const auto before = window.screenWindows();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        unsigned long menu = 0;
        const auto findMenu = [&]
        {
            for (const auto w : window.screenWindows())
                if (std::find (before.begin(), before.end(), w) == before.end())
                    menu = w;
            return menu != 0;
        };
        window.clickAt (button, 0);
        if (! zantor::runMessageLoopUntil (findMenu, options.presetMenuWaitMs))
            return {};
        shownMs = juce::Time::getMillisecondCounterHiRes() - start;

        // Still: two pictures in a row alike, taken a little apart.
        juce::Image previous;
        for (int tries = 0; tries < 100; ++tries)
        {
            HostWindow::pump (20);
            auto picture = window.captureScreen (window.screenAreaOf (menu));
            if (previous.isValid() && picture.isValid()
                && samePictureOutside (previous, picture, juce::Rectangle<int>()))
                break;
            previous = std::move (picture);
        }
        stillMs = juce::Time::getMillisecondCounterHiRes() - start;
        lastMenu = menu;
        return window.screenAreaOf (menu);
    }

    // Closes the menu opened last with the Escape key, else by a click outside both the menu and
    // the window. Whether it closed.
    bool closePresetMenu (juce::Rectangle<int> menuArea)
    {
        const auto gone = [this] { return window.screenAreaOf (lastMenu).isEmpty(); };
        window.pressKey (XK_Escape);
        if (zantor::runMessageLoopUntil (gone, 3000))
            return true;
        const auto screen = window.screenBounds();
        for (const auto corner :
             { screen.getBottomRight() - juce::Point<int> (2, 2), screen.getBottomLeft() + juce::Point<int> (2, -2),
               screen.getTopRight() + juce::Point<int> (-2, 2) })
            if (! menuArea.contains (corner) && ! window.screenArea().contains (corner))
            {
                window.clickOnScreen (corner);
                return zantor::runMessageLoopUntil (gone, 3000);
            }
        return false;
    }

    // The preset menu twice, with its times, a picture of the first opening and the host's peak
    // memory after both.
    bool presetMenuRuns (const SkinLayout& skin)
    {
        for (int opening = 1; opening <= 2; ++opening)
        {
            double shownMs = 0, stillMs = 0;
            const auto area = openPresetMenu (skin, shownMs, stillMs);
            if (area.isEmpty())
            {
                err << "zantor-host: the preset menu did not show within " << options.presetMenuWaitMs << " ms\n";
                return false;
            }
            out << "preset menu: opening " << opening << " shown after " << juce::String (shownMs, 1)
                << " ms, still after " << juce::String (stillMs, 1) << " ms (" << area.getWidth() << " x "
                << area.getHeight() << " at " << area.getX() << ", " << area.getY() << ")\n";
            if (opening == 1)
            {
                const auto file =
                    juce::File::getCurrentWorkingDirectory().getChildFile (options.pngPrefix + "-menu.png");
                if (! savePng (window.captureScreen (area.getUnion (window.screenArea())), file))
                {
                    err << "zantor-host: cannot capture or write " << file.getFullPathName() << "\n";
                    return false;
                }
                out << "preset menu: -> " << file.getFullPathName() << "\n";
            }
            if (! closePresetMenu (area))
            {
                err << "zantor-host: the preset menu did not close\n";
                return false;
            }
        }
        rusage usage {};
        ::getrusage (RUSAGE_SELF, &usage);
        out << "preset menu: peak memory " << usage.ru_maxrss / 1024 << " MB\n";
        return true;
    }

    unsigned long lastMenu = 0;

    // Drags the element the options name, printing every parameter before and after.
    bool dragElement (const SkinLayout& skin)
    {
        const auto found = skin.centres.find (options.dragElement);
        if (found == skin.centres.end())
        {
            err << "zantor-host: skin " << skin.name << " has no element " << options.dragElement << "\n";
            return false;
        }
        printParameters (instance, "before drag", out);
        window.dragFrom (toWindow (found->second, window.getWidth(), skin.canvasWidth), options.dragPixels);
        printParameters (instance, "after drag", out);
        return true;
    }
};
} // namespace

int runWindowMode (juce::AudioPluginInstance& instance, const WindowModeOptions& options, std::ostream& out,
                   std::ostream& err)
{
    HostWindow window (instance);
    if (! window.isOpen())
    {
        err << "zantor-host: the window did not open (no display, or no editor)\n";
        return 1;
    }

    const auto skins = skinsToShow (options.bundle);
    WindowModeRun run { window, instance, options, out, err };
    if (options.presetMenu)
        return run.presetMenuRuns (skins.shown[0]) ? 0 : 1;

    // A click may open something over the skin switch (the guide covers the whole window), so a
    // run with a click stays on the first skin.
    const std::size_t skinCount = options.click ? 1 : skins.shown.size();
    for (std::size_t i = 0; i < skinCount; ++i)
    {
        const auto& skin = skins.shown[i];
        if (i > 0)
        {
            // Pictures are saved under a skin's name only when the switch showed that skin.
            const auto switched = run.clickSwitchOf (skins.shown[i - 1], 10000);
            if (switched == WindowModeRun::Switch::missing)
                return 1;
            if (switched != WindowModeRun::Switch::changed)
            {
                out << "window:     the skin switch of " << skins.shown[i - 1].name
                    << (switched == WindowModeRun::Switch::outOfReach ? " lies outside the window" : " changed nothing")
                    << "; " << skin.name << " is not shown\n";
                break;
            }
        }
        if (options.click)
            window.clickAt (toWindow (options.clickCanvasPoint, window.getWidth(), skin.canvasWidth));
        if (i == 0 && options.dragElement.isNotEmpty() && ! run.dragElement (skin))
            return 1;
        if (! run.capture (skin.name + "-default", run.defaultWidth, skin)
            || ! run.capture (skin.name + "-2000", 2000, skin))
            return 1;
    }

    // A switch to a skin that cannot be loaded leaves the window as it was.
    if (! options.click && skins.switchAsked && skins.shown.size() == 1)
    {
        const auto& kept = skins.shown[0];
        if (run.clickSwitchOf (kept, 2000) == WindowModeRun::Switch::missing)
            return 1;
        out << "window:     skin " << skins.other << " cannot be loaded; the switch keeps " << kept.name << "\n";
        if (! run.capture (kept.name + "-kept", run.defaultWidth, kept))
            return 1;
    }
    return 0;
}
} // namespace zantor::host
