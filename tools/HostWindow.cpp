// SPDX-License-Identifier: GPL-3.0-or-later
#include "HostWindow.h"
#include "MessageLoop.h"

#include "gui/ScaledSprite.h"
#include "gui/SkinLoader.h"

#include <cstring>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <map>
#include <optional>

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

bool HostWindow::clickAt (juce::Point<int> p)
{
    if (! pressAt (p))
        return false;
    XTestFakeButtonEvent (x11->display, 1, False, CurrentTime);
    XFlush (x11->display);
    pump (400);
    return true;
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
    const auto window = nativeWindowOf (*editor);
    const auto at = x11->origin (window);
    const int w = editor->getWidth(), h = editor->getHeight();
    // Reading past the screen's edge is a protocol error that ends the process: refuse instead.
    const auto screen = DefaultScreen (x11->display);
    if (at.x < 0 || at.y < 0 || at.x + w > DisplayWidth (x11->display, screen)
        || at.y + h > DisplayHeight (x11->display, screen))
        return {};
    XImage* grabbed = XGetImage (x11->display, DefaultRootWindow (x11->display), at.x, at.y, (unsigned int) w,
                                 (unsigned int) h, AllPlanes, ZPixmap);
    if (grabbed == nullptr)
        return {};

    auto image = zantor::gui::makeImage (juce::Image::RGB, w, h, false, (std::int64_t) w * h);
    if (! image.isValid())
    {
        XDestroyImage (grabbed);
        return {};
    }
    {
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                const auto v = XGetPixel (grabbed, x, y);
                pixels.setPixelColour (x, y,
                                       juce::Colour ((juce::uint8) ((v >> 16) & 0xff), (juce::uint8) ((v >> 8) & 0xff),
                                                     (juce::uint8) (v & 0xff)));
            }
    }
    XDestroyImage (grabbed);
    return image;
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
    std::map<juce::String, juce::Point<float>> centres; // by element ID (the name without the skin)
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
            layout.switchCentre = centre;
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
