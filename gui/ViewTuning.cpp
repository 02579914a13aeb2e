// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/ZantorEditor.h"

#if JUCE_MAC
# include <objc/message.h>
# include <objc/runtime.h>
#endif

namespace zantor::gui
{
// An Audio Unit host's view renders the window's layer synchronously; every other host is left
// alone. Off macOS there is no such host and this does nothing.
void applyAuHostRenderTuning (juce::Component& component, bool isAudioUnitHost)
{
#if JUCE_MAC
    if (! isAudioUnitHost)
        return;
    auto* peer = component.getPeer();
    if (peer == nullptr || peer->getNativeHandle() == nullptr)
        return;
    auto view = (id) peer->getNativeHandle();
    auto layer = ((id (*) (id, SEL)) objc_msgSend) (view, sel_registerName ("layer"));
    if (layer != nil)
        ((void (*) (id, SEL, BOOL)) objc_msgSend) (layer, sel_registerName ("setDrawsAsynchronously:"), NO);
#else
    juce::ignoreUnused (component, isAudioUnitHost);
#endif
}
} // namespace zantor::gui
