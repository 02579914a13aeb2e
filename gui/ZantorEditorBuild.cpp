// SPDX-License-Identifier: GPL-3.0-or-later
// The window: building the skin's children, element by element, and placing them.

#include "gui/ZantorEditor.h"

#include "gui/EditorOverlays.h"
#include "gui/ElementVocabulary.h"

#include <algorithm>

namespace zantor::gui
{
void ZantorEditor::place (juce::Component& child, const SkinElement& e, Placement how, bool visible)
{
    placed.push_back ({ &child, { e.x, e.y, e.width, e.height }, how });
    if (visible)
        addAndMakeVisible (child);
    else
        addChildComponent (child);
}

void ZantorEditor::forgetPlacements (const juce::Component* child)
{
    if (child == nullptr)
        return;
    placed.erase (std::remove_if (placed.begin(), placed.end(), [child] (const Placed& p) { return p.child == child; }),
                  placed.end());
}

// Clears the placement records before the build steps run, keeping only the all button's record:
// no build step deletes the all button, so its record must survive until a linkAll element
// replaces it.
void ZantorEditor::buildAllChildComponents()
{
    // Every container below is emptied by its own step; their placements go with them.
    placed.erase (std::remove_if (placed.begin(), placed.end(),
                                  [this] (const Placed& p) { return p.child != allButton.get(); }),
                  placed.end());

    // Each step adds its children on top of those added before, so this order sets the stacking:
    // needles lowest, then covers, LEDs, knobs, overlays, selectors and buttons.
    buildVUNeedles();
    buildCoverSprites();
    buildLEDs();
    buildKnobs();
    buildTransformerVisuals();
    buildSelectors();
    buildButtons();

    // LEDs that take clicks themselves are raised above the knobs, selectors and buttons added
    // after them, so their clicks reach them and not a widget covering them.
    for (auto& led : leds)
    {
        bool self = false, children = false;
        led->getInterceptsMouseClicks (self, children);
        if (self)
            led->toFront (false);
    }

    // Runs last, once every placement of this build is recorded.
    preparePaintPasses();
}

void ZantorEditor::buildVUNeedles()
{
    // Old needles go even when the new skin failed to load, so an unloaded skin leaves no needles
    // behind.
    removeWidgets (vuNeedles);
    if (! skin.loaded)
        return;
    for (const auto& e : skin.elements)
        if (const auto source = classifyNeedle (e.id))
        {
            // Needles read the processor's taps directly, not through the per-tick readings the
            // level and clip LEDs use.
            vuNeedles.push_back (
                std::make_unique<ZantorVUNeedle> (e, makeValueSource (*source, meteringTaps, apvts), skin.name));
            vuNeedles.back()->stopTimer(); // moved by the window's tick
            place (*vuNeedles.back(), e, Placement::needle);
        }
}

void ZantorEditor::buildCoverSprites()
{
    removeWidgets (coverSprites);
    if (! skin.loaded)
        return;
    for (const auto& e : skin.elements)
        if (isCoverSprite (e.id))
        {
            // One sprite per element whose id names a cover.
            coverSprites.push_back (std::make_unique<CoverSprite> (e));
            place (*coverSprites.back(), e, Placement::plain);
        }
}

void ZantorEditor::buildLEDs()
{
    // Only the group list and the areas are emptied here; the areas are cleared and pushed
    // together with the LEDs, so ledAreas[i] is the canvas rectangle of leds[i].
    removeWidgets (leds);
    groupLeds.clear();
    ledAreas.clear();
    if (! skin.loaded)
        return;

    for (const auto& e : skin.elements)
    {
        const auto role = classifyLed (e.id);
        if (! role)
            continue;

        leds.push_back (std::make_unique<ZantorLED> (apvts, e, role->binding));
        auto* led = leds.back().get();
        led->stopTimer(); // faded by the window's frame clock
        place (*led, e, Placement::plain);
        ledAreas.push_back ({ e.x, e.y, e.width, e.height });
        if (role->isWidthEnable)
            widthEnableLed = led;

        // Each LED joins at most one list, the one its role names.
        switch (role->list)
        {
            case LedList::none: break;
            case LedList::dimmable: dimmableLeds.push_back (led); break;
            case LedList::group: groupLeds.push_back (led); break;
            // Level and clip sources read through the tick's taps, so a tap shown by several LEDs
            // is called once per tick.
            case LedList::level: levelLeds.emplace_back (led, makeValueSource (role->source, tickTaps, apvts)); break;
            case LedList::clip: clipLeds.emplace_back (led, makeValueSource (role->source, tickTaps, apvts)); break;
            // Step LEDs get an empty source; their state is set elsewhere in the tick.
            case LedList::step: stepLeds.emplace_back (led, SourceFn {}); break;
            case LedList::widthLadder: widthLadderLeds.push_back (led); break;
        }
    }

    // Clip LEDs are raised above the other LEDs, sprites and needles built so far.
    for (auto& entry : clipLeds)
        entry.first->toFront (false);
}

void ZantorEditor::buildKnobs()
{
    removeWidgets (knobs);
    if (! skin.loaded)
        return;
    for (const auto& e : skin.elements)
    {
        // An element needs both a knob parameter and a spec for that parameter; missing either, it
        // gets no knob.
        const auto parameterId = knobParameterFor (e.id);
        if (parameterId.isEmpty())
            continue;
        const auto* spec = findKnobSpec (parameterId);
        if (spec == nullptr)
            continue;
        knobs.push_back (std::make_unique<ZantorKnob> (apvts, *spec, e));
        // The knob takes heard parameter changes at the window's tick instead of its own timer.
        knobs.back()->useWindowTick();
        knobs.back()->setPreviousValueHooks (previousValueHooks.getPreviousValue, previousValueHooks.setPreviousValue,
                                             previousValueHooks.getCommittedValue,
                                             previousValueHooks.setCommittedValue);
        place (*knobs.back(), e, Placement::knob);
    }
}

void ZantorEditor::buildTransformerVisuals()
{
    removeWidgets (transformerVisuals);
    if (! skin.loaded)
        return;
    // Driven by the fixed overlay list rather than the skin's elements: an overlay whose element
    // the skin lacks is skipped.
    for (const auto& overlay : transformerOverlayIds())
        if (const auto* e = skin.find (overlay.elementId))
        {
            // Every overlay watches the same model and drive parameters and differs only in the
            // model index and thermal state it shows.
            transformerVisuals.push_back (
                std::make_unique<ZantorTransformerVisual> (apvts, *e, "inputtransformer-model",
                                                           "inputtransformer-drive", overlay.modelIndex,
                                                           (TxThermalState) overlay.thermalState));
            transformerVisuals.back()->stopTimer(); // faded by the window's frame clock
            place (*transformerVisuals.back(), *e, Placement::plain);
        }
}

void ZantorEditor::buildSelectors()
{
    removeWidgets (selectors);
    if (! skin.loaded)
        return;
    for (const auto& e : skin.elements)
        if (const auto* spec = findSelectorSpec (e.id))
        {
            selectors.push_back (std::make_unique<ZantorSelector> (apvts, *spec, e));
            // Like knobs, selectors take heard changes at the window's tick.
            selectors.back()->useWindowTick();
            place (*selectors.back(), e, Placement::selector);
        }
}

void ZantorEditor::buildButtons()
{
    // Removal comes before the loaded check, so an unloaded skin leaves no buttons, group arm or
    // banner; the all button is not touched here.
    removeButtons();
    if (! skin.loaded)
        return;
    for (const auto& e : skin.elements)
        if (const auto rule = classifyButton (e.id))
            buildButton (e, *rule);
}

void ZantorEditor::removeButtons()
{
    removeWidgets (buttons);
    forgetPlacements (groupArmButton.get());
    groupArmButton.reset();
    forgetPlacements (monoBanner.get());
    monoBanner.reset();
    // The new banner starts hidden, so the flag is reset to match it.
    monoShown = false;
}

ZantorButton* ZantorEditor::addButton (std::unique_ptr<ZantorButton> button, const SkinElement& e)
{
    // The button is owned by the list; the returned pointer stays valid until the next
    // removeButtons.
    buttons.push_back (std::move (button));
    place (*buttons.back(), e, Placement::plain);
    // Buttons are raised above everything built so far, LEDs included.
    buttons.back()->toFront (false);
    return buttons.back().get();
}

void ZantorEditor::buildButton (const SkinElement& e, const ButtonRule& rule)
{
    switch (rule.role)
    {
        case ButtonRole::skinSwitch: addButton (std::make_unique<ZantorButton> (e, skinSwitchAction()), e); break;
        case ButtonRole::guide:
            addButton (std::make_unique<ZantorButton> (e,
                                                       [this]
                                                       {
                                                           // The guide window may not exist; a click then does
                                                           // nothing.
                                                           if (guidePopup != nullptr)
                                                               guidePopup->toggleVisibility();
                                                       }),
                       e);
            break;
        case ButtonRole::oversamplingStep:
            // The step is copied into the action, so the rule need not outlive the build.
            addButton (std::make_unique<ZantorButton> (e, [this, step = rule.step] { stepOversampling (apvts, step); }),
                       e);
            break;
        case ButtonRole::linkAll:
            // The old all button's record is dropped before the assignment deletes it, so no
            // record points at a deleted component.
            forgetPlacements (allButton.get());
            allButton = std::make_unique<AllButton> (e, skinHooks, [this] { noteSessionChanged(); });
            place (*allButton, e, Placement::plain);
            allButton->toFront (false);
            break;
        case ButtonRole::groupArm:
            forgetPlacements (groupArmButton.get());
            groupArmButton = std::make_unique<GroupArmButton> (e, skinHooks, [this] { noteSessionChanged(); });
            place (*groupArmButton, e, Placement::plain);
            groupArmButton->toFront (false);
            break;
        case ButtonRole::groupStep:
            addButton (std::make_unique<ZantorButton> (e, groupStepAction (rule.step)), e);
            break;
        case ButtonRole::monoBanner:
            forgetPlacements (monoBanner.get());
            monoBanner = std::make_unique<MonoBannerLayer> (e);
            // Added hidden; the tick shows it while the input is mono.
            place (*monoBanner, e, Placement::plain, false);
            monoBanner->toFront (false);
            break;
        case ButtonRole::toggleParameter:
        {
            auto* b = addButton (std::make_unique<ZantorButton> (apvts, e, ButtonMode::toggle, rule.parameterId, 0), e);
            // Remembered so the tick can darken this switch and block its clicks while width is
            // not allowed.
            if (rule.parameterId == "width-enable")
                widthEnableButton = b;
            break;
        }
        case ButtonRole::setChoice:
            addButton (std::make_unique<ZantorButton> (apvts, e, ButtonMode::setChoice, rule.parameterId, rule.index),
                       e);
            break;
    }
}

std::function<void()> ZantorEditor::skinSwitchAction()
{
    // The switch deletes every widget, this hotspot included: it runs after the click has
    // returned, and only while the window still exists.
    return [safe = juce::Component::SafePointer<ZantorEditor> (this)]
    {
        // The queued call checks the safe pointer, which turns null once the window is deleted.
        juce::MessageManager::callAsync (
            [safe]
            {
                if (safe != nullptr)
                    safe->toggleSkin();
            });
    };
}

std::function<void()> ZantorEditor::groupStepAction (int step)
{
    return [this, step]
    {
        // Without a group getter, before is 0 and the session is never marked changed. With one,
        // e.g. group 2 stepped by +1 to 3, the ids differ and the change is noted; if the group
        // comes back as 2, nothing is noted.
        const int before = skinHooks.getGroupId ? skinHooks.getGroupId() : 0;
        stepLinkGroup (skinHooks, step);
        if (skinHooks.getGroupId && skinHooks.getGroupId() != before)
            noteSessionChanged();
    };
}
} // namespace zantor::gui
