// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/MainEnableBypassProxy.h"

#include "core/ZantorParams.h"

namespace zantor
{
MainEnableBypassProxy::MainEnableBypassProxy (juce::RangedAudioParameter& mainEnableParameter)
    : juce::AudioProcessorParameterWithID (juce::ParameterID { paramids::bypass, 1 }, "Bypass"),
      mainEnable (&mainEnableParameter)
{
    // The listener is added here and removed in the destructor, so the wrapped parameter must
    // outlive this proxy.
    mainEnable->addListener (this);
}

MainEnableBypassProxy::~MainEnableBypassProxy() { mainEnable->removeListener (this); }

// Main-enable at 1 (on) reads as bypass 0 (Active).
float MainEnableBypassProxy::getValue() const { return 1.0f - mainEnable->getValue(); }

void MainEnableBypassProxy::setValue (float newValue)
{
    const float target = 1.0f - newValue;
    // Skips the write when main-enable already holds the target, such as a host writing back a
    // value it was just sent, so setValueNotifyingHost does not fire another round of listener
    // calls.
    if (std::abs (mainEnable->getValue() - target) > 1.0e-6f)
        mainEnable->setValueNotifyingHost (target);
}

float MainEnableBypassProxy::getDefaultValue() const { return 0.0f; }

juce::String MainEnableBypassProxy::getName (int maximumStringLength) const
{
    if (maximumStringLength < 1)
        return {};
    // A short limit truncates, e.g. 3 gives "Byp".
    return juce::String ("Bypass").substring (0, maximumStringLength);
}

juce::String MainEnableBypassProxy::getLabel() const { return {}; }
int MainEnableBypassProxy::getNumSteps() const { return 2; }
bool MainEnableBypassProxy::isDiscrete() const { return true; }
bool MainEnableBypassProxy::isBoolean() const { return true; }

// The cut is at 0.5, so 0.3 shows "Active" and 0.5 shows "Bypassed".
juce::String MainEnableBypassProxy::getText (float value, int) const { return value >= 0.5f ? "Bypassed" : "Active"; }

float MainEnableBypassProxy::getValueForText (const juce::String& text) const
{
    // Other text counts as bypassed only when its leading integer is non-zero: "1" and "2.5" give
    // 1, while " -0", "0.9" and "Active" give 0.
    if (text.equalsIgnoreCase ("Bypassed"))
        return 1.0f;

    // The text's leading integer: optional blanks, optional sign, digits.
    auto p = text.getCharPointer();
    while (p.isWhitespace())
        ++p;
    if (*p == '+' || *p == '-')
        ++p;
    bool nonZero = false;
    while (p.isDigit())
    {
        if (*p != '0')
            nonZero = true;
        ++p;
    }
    return nonZero ? 1.0f : 0.0f;
}

void MainEnableBypassProxy::parameterValueChanged (int, float newValue)
{
    // Every main-enable change reaches the host inverted, e.g. main-enable 0 is reported as bypass
    // 1.
    sendValueChangedMessageToListeners (1.0f - newValue);
}

// Gestures on main-enable are not forwarded to the host.
void MainEnableBypassProxy::parameterGestureChanged (int, bool) {}
} // namespace zantor
