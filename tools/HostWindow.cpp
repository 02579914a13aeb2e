#include "HostWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <map>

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

void HostWindow::pump (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

void HostWindow::setWidth (int width, int height)
{
    if (editor == nullptr)
        return;
    editor->setSize (width, height);
    pump (400);
}

bool HostWindow::clickAt (juce::Point<int> p)
{
    if (editor == nullptr || editor->getPeer() == nullptr)
        return false;
    const auto window = (::Window) (juce::pointer_sized_uint) editor->getPeer()->getNativeHandle();
    const auto at = x11->origin (window) + p;
    XTestFakeMotionEvent (x11->display, -1, at.x, at.y, CurrentTime);
    XTestFakeButtonEvent (x11->display, 1, True, CurrentTime);
    XTestFakeButtonEvent (x11->display, 1, False, CurrentTime);
    XFlush (x11->display);
    pump (400);
    return true;
}

bool HostWindow::dragFrom (juce::Point<int> p, int dy)
{
    if (editor == nullptr || editor->getPeer() == nullptr)
        return false;
    const auto window = (::Window) (juce::pointer_sized_uint) editor->getPeer()->getNativeHandle();
    const auto at = x11->origin (window) + p;
    XTestFakeMotionEvent (x11->display, -1, at.x, at.y, CurrentTime);
    XTestFakeButtonEvent (x11->display, 1, True, CurrentTime);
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
    const auto window = (::Window) (juce::pointer_sized_uint) editor->getPeer()->getNativeHandle();
    const auto at = x11->origin (window);
    const int w = editor->getWidth(), h = editor->getHeight();
    // Reading past the screen's edge is a protocol error that ends the process: refuse instead.
    const auto screen = DefaultScreen (x11->display);
    if (at.x < 0 || at.y < 0 || at.x + w > DisplayWidth (x11->display, screen)
        || at.y + h > DisplayHeight (x11->display, screen))
        return {};
    XImage* grabbed = XGetImage (x11->display, DefaultRootWindow (x11->display), at.x, at.y,
                                 (unsigned int) w, (unsigned int) h, AllPlanes, ZPixmap);
    if (grabbed == nullptr)
        return {};

    juce::Image image (juce::Image::RGB, w, h, false);
    {
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                const auto v = XGetPixel (grabbed, x, y);
                pixels.setPixelColour (x, y, juce::Colour ((juce::uint8) ((v >> 16) & 0xff),
                                                           (juce::uint8) ((v >> 8) & 0xff),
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

// What the host needs of a shipped skin's layout: its canvas and where its skin switch sits.
SkinLayout readSkinLayout (const juce::File& folder)
{
    SkinLayout layout;
    layout.name = folder.getFileName();
    const auto root = juce::JSON::parse (folder.getChildFile ("gui_layout.json"));
    if (auto* canvas = root.getProperty ("canvas", {}).getDynamicObject())
    {
        layout.canvasWidth = juce::jmax (1, (int) canvas->getProperty ("width"));
        layout.canvasHeight = juce::jmax (1, (int) canvas->getProperty ("height"));
    }
    if (auto* elements = root.getProperty ("elements", {}).getArray())
        for (const auto& e : *elements)
        {
            const auto name = e.getProperty ("name", {}).toString();
            const juce::Point<float> centre { (float) (double) e.getProperty ("x", 0) + (float) (double) e.getProperty ("width", 0) / 2.0f,
                                              (float) (double) e.getProperty ("y", 0) + (float) (double) e.getProperty ("height", 0) / 2.0f };
            layout.centres.emplace (name.fromFirstOccurrenceOf (layout.name + "-", false, false), centre);
            if (layout.switchCentre.x < 0.0f
                && (name.endsWith ("skin-switch-button") || name.endsWith ("output-handle-bonus-skin-click-area")))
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
        out << when << ": " << parameter->getName (64) << " = "
                << juce::String (parameter->getValue(), 6) << "\n";
}

juce::Point<int> toWindow (juce::Point<float> canvasPoint, int windowWidth, int canvasWidth)
{
    const float s = (float) windowWidth / (float) canvasWidth;
    return { juce::roundToInt (canvasPoint.x * s), juce::roundToInt (canvasPoint.y * s) };
}
} // namespace

int runWindowMode (juce::AudioPluginInstance& instance, const WindowModeOptions& options, std::ostream& out, std::ostream& err)
{
    HostWindow window (instance);
    if (! window.isOpen())
    {
        err << "zantor-host: the window did not open (no display, or no editor)\n";
        return 1;
    }

    // The skins in the order the window shows them: a fresh instance opens with "nevy".
    std::vector<SkinLayout> skins;
    const auto skinsRoot = options.bundle.getChildFile ("Contents/Resources/skins");
    for (const char* name : { "nevy", "amok" })
        if (skinsRoot.getChildFile (name).getChildFile ("gui_layout.json").existsAsFile())
            skins.push_back (readSkinLayout (skinsRoot.getChildFile (name)));
    if (skins.empty())
        skins.push_back ({ "noskin", 2776, 1372, {}, {} });

    const int defaultWidth = window.getWidth(), defaultHeight = window.getHeight();
    for (std::size_t i = 0; i < skins.size(); ++i)
    {
        const auto& skin = skins[i];
        if (i > 0)
        {
            // The previous skin's switch brings this one.
            const auto& previous = skins[i - 1];
            if (previous.switchCentre.x < 0.0f)
            {
                err << "zantor-host: skin " << previous.name << " has no skin switch\n";
                return 1;
            }
            window.setWidth (defaultWidth, defaultHeight);
            window.clickAt (toWindow (previous.switchCentre, window.getWidth(), previous.canvasWidth));
        }
        if (options.click)
            window.clickAt (toWindow (options.clickCanvasPoint, window.getWidth(), skin.canvasWidth));
        if (i == 0 && options.dragElement.isNotEmpty())
        {
            const auto found = skin.centres.find (options.dragElement);
            if (found == skin.centres.end())
            {
                err << "zantor-host: skin " << skin.name << " has no element " << options.dragElement << "\n";
                return 1;
            }
            printParameters (instance, "before drag", out);
            window.dragFrom (toWindow (found->second, window.getWidth(), skin.canvasWidth), options.dragPixels);
            printParameters (instance, "after drag", out);
        }

        struct Shot { const char* suffix; int width; };
        for (const Shot shot : { Shot { "default", defaultWidth }, Shot { "2000", 2000 } })
        {
            window.setWidth (shot.width, juce::roundToInt (shot.width * (double) skin.canvasHeight / (double) skin.canvasWidth));
            const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (
                options.pngPrefix + "-" + skin.name + "-" + shot.suffix + ".png");
            if (! savePng (window.capture(), file))
            {
                err << "zantor-host: cannot capture or write " << file.getFullPathName()
                    << " (a " << window.getWidth() << " x " << window.getHeight()
                    << " window needs an X screen at least that large)\n";
                return 1;
            }
            out << "window:     " << window.getWidth() << " x " << window.getHeight() << " -> "
                << file.getFullPathName() << "\n";
        }
    }
    return 0;
}
} // namespace zantor::host
