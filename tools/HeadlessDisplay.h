// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <X11/Xlib.h>

#include <dlfcn.h>
#include <cstdlib>

// A bare X server (Xvfb without a window manager) has never heard of the window-manager atoms
// that JUCE looks up without creating them ("WM_PROTOCOLS" and friends); JUCE then sets window
// properties with a null atom and the server ends the process. Creating those atoms once, before
// JUCE opens its display, makes such a server look like an ordinary desktop. The connection is
// kept open so that the server does not reset and forget them while this process runs (a server
// shared by several test processes is started with -noreset). Nothing happens without a display.
//
// On a server shared by several processes, JUCE asks about windows of other processes (the one
// holding the focus, say) that may be gone by the time the request arrives. A plug-in's JUCE
// installs no X error handler of its own (that is the host's job), and Xlib's default one ends
// the process on that harmless BadWindow; as a host does, this one lets it pass and leaves every
// other error to Xlib's handler.
namespace zantor::headless
{
namespace detail
{
using ErrorHandler = int (*) (Display*, XErrorEvent*);
inline ErrorHandler previousErrorHandler = nullptr;

inline int ignoreVanishedWindows (Display* display, XErrorEvent* event)
{
    if (event->error_code == BadWindow || previousErrorHandler == nullptr)
        return 0;
    return previousErrorHandler (display, event);
}
} // namespace detail

inline void prepareBareXServer()
{
    static bool done = false;
    if (done || std::getenv ("DISPLAY") == nullptr)
        return;
    done = true;

    void* x11 = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (x11 == nullptr)
        return;

    using OpenDisplay = void* (*) (const char*);
    using InternAtom = unsigned long (*) (void*, const char*, int);
    using SetErrorHandler = detail::ErrorHandler (*) (detail::ErrorHandler);
    auto openDisplay = reinterpret_cast<OpenDisplay> (::dlsym (x11, "XOpenDisplay"));
    auto internAtom = reinterpret_cast<InternAtom> (::dlsym (x11, "XInternAtom"));
    auto setErrorHandler = reinterpret_cast<SetErrorHandler> (::dlsym (x11, "XSetErrorHandler"));
    if (openDisplay == nullptr || internAtom == nullptr || setErrorHandler == nullptr)
        return;
    detail::previousErrorHandler = setErrorHandler (detail::ignoreVanishedWindows);

    // Held in a static so that the connection stays reachable (a leak checker sees it in use).
    static void* display = nullptr;
    display = openDisplay (nullptr);
    if (display == nullptr)
        return;

    for (const char* name :
         { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE",
           "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE_NORMAL",
           "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_ABOVE" })
        internAtom (display, name, 0);
    // The display stays open for the life of the process.
}
} // namespace zantor::headless
