// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The window's own small components, drawn over the skin's background, and its frame clock:
// the VU glass, the dimming veil, the blinking link buttons and the mono banner. Only the window's
// sources include this.

#include "gui/ScaledSprite.h"
#include "gui/ZantorEditor.h"

#include <functional>

namespace zantor::gui
{
// A skin sprite shown over the background that takes no clicks, its sprite kept resampled to its
// size.
class SpriteLayer : public juce::Component
{
public:
    explicit SpriteLayer (const SkinElement& e) : element (e), sprite (element.image)
    {
        setInterceptsMouseClicks (false, false);
        setPaintingIsUnclipped (true); // the sprite draws nothing outside the bounds
    }
    void paint (juce::Graphics& g) override { sprite.draw (g, getLocalBounds(), 1.0f, windowPixelsOf (*this)); }

private:
    SkinElement element;
    ScaledSprite sprite;
};

// The glass over a VU meter: drawn again whenever its needle moves.
class ZantorEditor::CoverSprite : public SpriteLayer
{
public:
    using SpriteLayer::SpriteLayer;
};

// The window's 60 Hz clock for its widgets' fades.
class ZantorEditor::FrameClock : public juce::Timer
{
public:
    explicit FrameClock (ZantorEditor& e) : editor (e) {}
    ~FrameClock() override { stopTimer(); }
    void timerCallback() override { editor.advanceFrames(); }

private:
    ZantorEditor& editor;
};

class ZantorEditor::DimVeil : public juce::Component
{
public:
    DimVeil() = default;
    ~DimVeil() override = default;
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour::fromRGBA (0, 0, 0, 170)); }
};

// A lit link button: blinks its image while its flag is on; a click toggles the flag.
class LinkFlagButton : public juce::Component
{
public:
    LinkFlagButton (const SkinElement& e, const std::function<bool()>& getter, const std::function<void (bool)>& setter,
                    std::function<void()> changed)
        : element (e), sprite (element.image), get (getter), set (setter), onChanged (std::move (changed))
    {
        setPaintingIsUnclipped (true); // the sprite draws nothing outside the bounds
    }

    void mouseUp (const juce::MouseEvent& event) override
    {
        if (! getLocalBounds().contains (event.getPosition()))
            return;
        if (get && set)
        {
            set (! get());
            if (onChanged)
                onChanged();
        }
        repaint();
    }

    void paint (juce::Graphics& g) override
    {
        if (get && get() && blinkPhase)
            sprite.draw (g, getLocalBounds(), 1.0f, windowPixelsOf (*this));
    }

    // True when the phase changed.
    bool setBlinkPhase (bool on)
    {
        if (on == blinkPhase)
            return false;
        blinkPhase = on;
        return true;
    }

private:
    SkinElement element;
    ScaledSprite sprite;
    const std::function<bool()>& get;
    const std::function<void (bool)>& set;
    std::function<void()> onChanged;
    bool blinkPhase = true;
};

class ZantorEditor::AllButton : public LinkFlagButton
{
public:
    AllButton (const SkinElement& e, SkinHooks& hooks, std::function<void()> changed)
        : LinkFlagButton (e, hooks.getLinkAll, hooks.setLinkAll, std::move (changed))
    {
    }
    ~AllButton() override = default;
};

class ZantorEditor::GroupArmButton : public LinkFlagButton
{
public:
    GroupArmButton (const SkinElement& e, SkinHooks& hooks, std::function<void()> changed)
        : LinkFlagButton (e, hooks.getGroupArm, hooks.setGroupArm, std::move (changed))
    {
    }
    ~GroupArmButton() override = default;
};

// The mono banner over the width section, shown while the input is mono.
class ZantorEditor::MonoBannerLayer : public SpriteLayer
{
public:
    using SpriteLayer::SpriteLayer;
};
} // namespace zantor::gui
