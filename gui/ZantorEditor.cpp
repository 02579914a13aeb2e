#include "gui/ZantorEditor.h"

#include "core/DebugLog.h"
#include "core/Paths.h"
#include "gui/CornerHandle.h"
#include "gui/EditorLayout.h"
#include "gui/ElementVocabulary.h"
#include "gui/Rounding.h"
#include "gui/ScaledSprite.h"

#include <algorithm>
#include <cstdlib>

namespace zantor::gui
{
namespace
{
constexpr float kMeterFloorDb = -120.0f;
constexpr int kBlinkHalfPeriodTicks = 15;
constexpr std::uint32_t kResizeGraceMs = 400;
constexpr int kSnapTolerance = 3;

void drawStretched (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area)
{
    if (image.isValid())
        g.drawImage (image, area, juce::RectanglePlacement::stretchToFit);
}

bool isSkinSwitchId (const juce::String& id)
{
    return id == "skin-switch-button" || id == "output-handle-bonus-skin-click-area";
}

// Elements that a widget or an inner class draws, so the background leaves them out.
bool isDrawnByAChild (const juce::String& id)
{
    return id.contains ("faceplate") || id.contains ("vuneedlecover-visualfix") || id.endsWith ("-knob")
           || id.contains ("vuneedle-meter") || id.contains ("meter-needle") || id.contains ("meter-cover")
           || id == "all-button" || id == "group-button" || id == "mono-visual"
           || findSelectorSpec (id) != nullptr
           || (id.endsWith ("-visual") && (id.contains ("-cold-") || id.contains ("-warm-") || id.contains ("-hot-")));
}

} // namespace

//==============================================================================
// Inner classes.

// The glass over a VU meter: drawn again whenever its needle moves, so its sprite is kept
// resampled to its size.
class ZantorEditor::CoverSprite : public juce::Component
{
public:
    explicit CoverSprite (const SkinElement& e) : element (e), sprite (element.image)
    {
        setInterceptsMouseClicks (false, false);
        setPaintingIsUnclipped (true); // the sprite draws nothing outside the bounds
    }
    ~CoverSprite() override = default;
    void paint (juce::Graphics& g) override { sprite.draw (g, getLocalBounds()); }

private:
    SkinElement element;
    ScaledSprite sprite;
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
            sprite.draw (g, getLocalBounds());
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
        : LinkFlagButton (e, hooks.getLinkAll, hooks.setLinkAll, std::move (changed)) {}
    ~AllButton() override = default;
};

class ZantorEditor::GroupArmButton : public LinkFlagButton
{
public:
    GroupArmButton (const SkinElement& e, SkinHooks& hooks, std::function<void()> changed)
        : LinkFlagButton (e, hooks.getGroupArm, hooks.setGroupArm, std::move (changed)) {}
    ~GroupArmButton() override = default;
};

class ZantorEditor::MonoBannerLayer : public juce::Component
{
public:
    explicit MonoBannerLayer (const SkinElement& e) : element (e), sprite (element.image)
    {
        setInterceptsMouseClicks (false, false);
        setPaintingIsUnclipped (true); // the sprite draws nothing outside the bounds
    }
    ~MonoBannerLayer() override = default;
    void paint (juce::Graphics& g) override { sprite.draw (g, getLocalBounds()); }

private:
    SkinElement element;
    ScaledSprite sprite;
};

//==============================================================================
// Construction and destruction.

ZantorEditor::ZantorEditor (juce::AudioProcessor& processorToEdit, juce::AudioProcessorValueTreeState& state,
                            MeteringTaps taps, SkinHooks skin_, PreviousValueHooks previous,
                            PresetBarHooks presetHooks, SkinCache* cache)
    : juce::AudioProcessorEditor (processorToEdit),
      apvts (state),
      meteringTaps (std::move (taps)),
      skinHooks (std::move (skin_)),
      previousValueHooks (std::move (previous)),
      skinCache (cache),
      presetBarHooks (std::move (presetHooks))
{
    tickTaps = makeTickTaps();
    noteMessageThread();

    if (skinHooks.getSelectedSkin)
    {
        const auto stored = skinHooks.getSelectedSkin();
        if (stored == "amok" || stored == "nevy")
            currentSkinName = stored;
    }

    // A missing configs root has no controls file (an empty folder would put it at the file
    // system's root).
    const auto configs = paths::resolveConfigsRoot();
    if (configs != juce::File())
        loadKnobSpecOverrides (configs.getChildFile ("gui_controls.json"));

    // The chosen skin, else "nevy", else the other shipped skin: a skin that cannot be read does
    // not hide one that can.
    if (! loadSkinByName (currentSkinName))
    {
        if (currentSkinName != "nevy")
            loadDefaultSkin();
        else
            loadSkinByName ("amok");
    }
    if (! skin.loaded)
        noSkinText = describeMissingSkin();

    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            apvts.addParameterListener (ranged->getParameterID(), this);
            listenedParameterIds.push_back (ranged->getParameterID());
        }

    buildAllChildComponents();

    dimVeil = std::make_unique<DimVeil>();
    dimVeil->setInterceptsMouseClicks (true, false);
    addChildComponent (*dimVeil);

    guidePopup = std::make_unique<ZantorGuidePopup>();
    addChildComponent (*guidePopup);
    guidePopup->addComponentListener (this);

    presetBar = std::make_unique<PresetBar> (apvts, presetBarHooks);
    addAndMakeVisible (*presetBar);

    if (skinHooks.getEditorWidthChangeCount)
        lastWidthChangeCount = skinHooks.getEditorWidthChangeCount();

    const int storedWidth = skinHooks.getEditorWidth ? skinHooks.getEditorWidth() : 0;
    if (storedWidth > 0)
        initialWidth = storedWidth;
    else if (skin.loaded)
        initialWidth = layout::scaledSize (layout::kDefaultScale, skin.canvasWidth);
    else
        initialWidth = 1157;

    cornerHandle = std::make_unique<CornerResizeHandle> (*this, getConstrainer());
    cornerHandle->setColour (juce::Colours::white.withAlpha (0.3f));
    addAndMakeVisible (*cornerHandle);
    cornerHandle->setAlwaysOnTop (true);

    setResizable (true, false);
    applySizeRulesFromSkin();

    applyClampedWidth (initialWidth);
    resized();

    ready = true;
    setOpaque (true);
    startTimerHz (30);
    frameClock = std::make_unique<FrameClock> (*this);
    frameClock->startTimerHz (60);
}

ZantorEditor::~ZantorEditor()
{
    frameClock.reset();
    stopTimer();
    if (guidePopup != nullptr)
        guidePopup->removeComponentListener (this);
    for (const auto& id : listenedParameterIds)
        apvts.removeParameterListener (id, this);
}

//==============================================================================
// Skins.

bool ZantorEditor::loadSkinByName (const juce::String& name)
{
    if (skinCache != nullptr)
    {
        if (! skinCache->getOrLoad (name, skin))
            return false;
        currentSkinName = name;
        return true;
    }

    if (const auto it = localSkins.find (name); it != localSkins.end())
    {
        skin = it->second;
        currentSkinName = name;
        return true;
    }

    const auto root = getDefaultSkinsRoot();
    if (root == juce::File() || ! root.isDirectory())
        return false;
    const auto folder = root.getChildFile (name);
    if (! folder.isDirectory())
        return false;

    Skin fresh;
    if (! fresh.loadFromDirectory (folder) || ! fresh.loaded)
        return false;
    localSkins[name] = fresh;
    skin = std::move (fresh);
    currentSkinName = name;
    return true;
}

void ZantorEditor::loadDefaultSkin()
{
    if (skinCache != nullptr && skinCache->getOrLoad ("nevy", skin))
        return;

    const auto root = getDefaultSkinsRoot();
    if (root != juce::File() && root.isDirectory() && root.getChildFile ("nevy").isDirectory())
        skin.loadFromDirectory (root.getChildFile ("nevy"));
}

juce::String ZantorEditor::describeMissingSkin()
{
    // "nevy" is the skin of last resort: the text says whether its folder is there at all.
    const auto root = getDefaultSkinsRoot();
    const bool folderExists = root != juce::File() && root.getChildFile ("nevy").isDirectory();
    return juce::String ("Zantor Vavozuz - skin 'nevy' ") + (folderExists ? "could not be read" : "not found");
}

void ZantorEditor::toggleSkin()
{
    const juce::String next = currentSkinName == "nevy" ? "amok" : "nevy";
    if (! loadSkinByName (next))
        return;

    rebuildFromSkin();
    if (skinHooks.setSelectedSkin)
        skinHooks.setSelectedSkin (currentSkinName);

    noteSessionChanged();

    if (isLinked() && skinHooks.broadcastSkin && ! (skinHooks.isApplyingBroadcast && skinHooks.isApplyingBroadcast()))
        skinHooks.broadcastSkin (currentSkinName);
}

void ZantorEditor::noteSessionChanged()
{
    // The skin, the link flags and the group belong to the session: the host is told that more
    // than parameters changed, so it asks to save before the choice is lost.
    processor.updateHostDisplay (juce::AudioProcessorListener::ChangeDetails()
                                     .withLatencyChanged (true)
                                     .withParameterInfoChanged (true)
                                     .withProgramChanged (true)
                                     .withNonParameterStateChanged (true));
}

void ZantorEditor::setCurrentSkinByName (const juce::String& name)
{
    if (name != currentSkinName && loadSkinByName (name))
        rebuildFromSkin();
}

void ZantorEditor::rebuildFromSkin()
{
    widthEnableLed = nullptr;
    widthEnableButton = nullptr;
    forgetPlacements (allButton.get());
    allButton.reset();
    widthAllowedApplied = true;

    knobs.clear();
    leds.clear();
    vuNeedles.clear();
    coverSprites.clear();
    transformerVisuals.clear();
    buttons.clear();
    selectors.clear();
    levelLeds.clear();
    clipLeds.clear();
    stepLeds.clear();
    widthLadderLeds.clear();
    dimmableLeds.clear();

    buildAllChildComponents();

    for (juce::Component* c : { (juce::Component*) presetBar.get(), (juce::Component*) dimVeil.get(),
                                (juce::Component*) guidePopup.get(), (juce::Component*) cornerHandle.get() })
        if (c != nullptr)
            c->toFront (false);

    if (ready)
        applySizeRulesFromSkin();

    resized();
    repaint();
}

//==============================================================================
// Sizes.

juce::Point<int> ZantorEditor::designSize() const noexcept
{
    if (skin.loaded)
        return { skin.canvasWidth, skin.canvasHeight };
    return { layout::kDefaultCanvasWidth, layout::kDefaultCanvasHeight };
}

float ZantorEditor::switchY() const noexcept
{
    if (skin.loaded)
        for (const auto& e : skin.elements)
            if (isSkinSwitchId (e.id))
                return (float) e.y;
    return layout::kDefaultSwitchY;
}

float ZantorEditor::minimumGuiScaleForSkin() const
{
    return layout::minimumScaleForSwitchAt (switchY());
}

void ZantorEditor::applySizeRulesFromSkin()
{
    const auto design = designSize();
    minScale = juce::jmax (minimumGuiScaleForSkin(), layout::kSmallestScale);
    // The aspect ratio first: the new limits constrain the present size at once, and under the
    // previous skin's ratio a tiny canvas would give a side of zero (1 x 1 limits with a 2:1 ratio
    // make a window 1 x 0).
    if (auto* boundsConstrainer = getConstrainer())
        boundsConstrainer->setFixedAspectRatio ((double) design.x / (double) design.y);
    setResizeLimits (layout::windowSide (minScale, design.x), layout::windowSide (minScale, design.y),
                     layout::windowSide (layout::kLargestScale, design.x),
                     layout::windowSide (layout::kLargestScale, design.y));
}

void ZantorEditor::setSizeGuarded (int width, int height)
{
    if (width == getWidth() && height == getHeight())
        return;
    {
        const juce::ScopedValueSetter<bool> guard (inSetSize, true);
        setSize (width, height);
    }
    repaint();
}

void ZantorEditor::applyClampedWidth (int width)
{
    const auto design = designSize();
    rememberedWidth = layout::clampWidth (width, minScale, design.x);
    setSizeGuarded (rememberedWidth, layout::heightForWidth (rememberedWidth, design.x, design.y));
}

bool ZantorEditor::isLinked() const
{
    if (skinHooks.getLinkAll && skinHooks.getLinkAll())
        return true;
    return skinHooks.getGroupArm && skinHooks.getGroupArm();
}

void ZantorEditor::sendWidthToLinked()
{
    if (isLinked() && skinHooks.broadcastEditorWidth
        && ! (skinHooks.isApplyingBroadcast && skinHooks.isApplyingBroadcast()))
        skinHooks.broadcastEditorWidth (getWidth());
}

void ZantorEditor::deferredWidthReapply()
{
    reapplyPending = false;
    const bool withinDrag = userResizing || juce::Time::getMillisecondCounter() - lastResizeEndMs < kResizeGraceMs;
    if (! withinDrag || rememberedWidth < 1 || std::abs (getWidth() - rememberedWidth) < kSnapTolerance)
        return;
    applyClampedWidth (rememberedWidth);
}

juce::ResizableCornerComponent* ZantorEditor::getCornerHandle() const noexcept { return cornerHandle.get(); }
juce::Component* ZantorEditor::getDimVeil() const noexcept { return dimVeil.get(); }
juce::Component* ZantorEditor::getMonoBanner() const noexcept { return monoBanner.get(); }
juce::Component* ZantorEditor::getAllButton() const noexcept { return allButton.get(); }
juce::Component* ZantorEditor::getGroupArmButton() const noexcept { return groupArmButton.get(); }

//==============================================================================
// Layout.

void ZantorEditor::resized()
{
    const auto design = designSize();
    const int width = getWidth(), height = getHeight();
    currentScale = (float) width / (float) juce::jmax (1, design.x);
    const float s = currentScale;

    if (ready)
    {
        const bool recent = userResizing || juce::Time::getMillisecondCounter() - lastResizeEndMs < kResizeGraceMs;
        const bool needsReapply = recent && ! inSetSize && rememberedWidth > 0
                                  && std::abs (width - rememberedWidth) >= kSnapTolerance;
        if (skinHooks.setEditorWidth && width > 0 && ! needsReapply)
        {
            skinHooks.setEditorWidth (width);
        }
        else if (needsReapply && ! reapplyPending)
        {
            reapplyPending = true;
            juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<ZantorEditor> (this)]
            {
                if (safe != nullptr)
                    safe->deferredWidthReapply();
            });
        }
    }

    for (const auto& p : placed)
    {
        const auto& e = p.element;
        switch (p.how)
        {
            case Placement::knob:     p.child->setBounds (layout::knobBounds (e.getX(), e.getY(), e.getWidth(), e.getHeight(), s)); break;
            case Placement::needle:   p.child->setBounds (layout::needleBounds (e.getX(), e.getY(), e.getWidth(), e.getHeight(), s)); break;
            case Placement::selector: p.child->setBounds (layout::selectorBounds (e.getX(), e.getY(), e.getWidth(), e.getHeight(), s)); break;
            case Placement::plain:    p.child->setBounds (layout::plainBounds (e.getX(), e.getY(), e.getWidth(), e.getHeight(), s)); break;
        }
    }

    if (presetBar != nullptr)
    {
        presetBar->setBarScale (2.0f * s);
        presetBar->setBounds (layout::presetBarBounds (s, width, switchY()));
    }

    const auto half = layout::halfCanvas (skin.loaded, skin.canvasWidth, skin.canvasHeight);

    if (cornerHandle != nullptr)
    {
        const int side = layout::cornerHandleSide (s);
        cornerHandle->setBounds (width - side, height - side, side, side);
        cornerHandle->setColour (currentSkinName == "nevy" ? juce::Colours::white.withAlpha (0.3f)
                                                           : juce::Colours::black.withAlpha (0.35f));
    }

    if (dimVeil != nullptr)
        dimVeil->setBounds (getLocalBounds());

    if (guidePopup != nullptr)
    {
        guidePopup->setBounds (0, 0, half.x, half.y);
        guidePopup->setTransform (layout::guideTransform (half, width, height));
    }
}

//==============================================================================
// Building the skin's children.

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

void ZantorEditor::buildAllChildComponents()
{
    // Every container below is emptied by its own step; their placements go with them.
    placed.erase (std::remove_if (placed.begin(), placed.end(),
                                  [this] (const Placed& p) { return p.child != allButton.get(); }),
                  placed.end());

    buildVUNeedles();
    buildCoverSprites();
    buildLEDs();
    buildKnobs();
    buildTransformerVisuals();
    buildSelectors();
    buildButtons();

    for (auto& led : leds)
    {
        bool self = false, children = false;
        led->getInterceptsMouseClicks (self, children);
        if (self)
            led->toFront (false);
    }

    preparePaintPasses();
}

void ZantorEditor::buildVUNeedles()
{
    for (auto& n : vuNeedles)
        forgetPlacements (n.get());
    vuNeedles.clear();
    if (! skin.loaded)
        return;
    for (const auto& e : skin.elements)
        if (const auto source = classifyNeedle (e.id))
        {
            vuNeedles.push_back (std::make_unique<ZantorVUNeedle> (e, makeValueSource (*source, meteringTaps, apvts), skin.name));
            vuNeedles.back()->stopTimer(); // moved by the window's tick
            place (*vuNeedles.back(), e, Placement::needle);
        }
}

void ZantorEditor::buildCoverSprites()
{
    for (auto& c : coverSprites)
        forgetPlacements (c.get());
    coverSprites.clear();
    if (! skin.loaded)
        return;
    for (const auto& e : skin.elements)
        if (isCoverSprite (e.id))
        {
            coverSprites.push_back (std::make_unique<CoverSprite> (e));
            place (*coverSprites.back(), e, Placement::plain);
        }
}

float ZantorEditor::readTapNow (TapReading which) const
{
    switch (which)
    {
        case tapInputPeakL:      return meteringTaps.inputPeakDb (0);
        case tapInputPeakR:      return meteringTaps.inputPeakDb (1);
        case tapOutputPeakL:     return meteringTaps.outputPeakDb (0);
        case tapOutputPeakR:     return meteringTaps.outputPeakDb (1);
        case tapTransformerPeak: return meteringTaps.transformerInputPeakDb();
        case tapWidthPeak:       return meteringTaps.widthInputPeakDb();
        case tapInputIsStereo:   return meteringTaps.inputIsStereo() ? 1.0f : 0.0f;
        case numTapReadings:     break;
    }
    return kMeterFloorDb;
}

float ZantorEditor::readTap (TapReading which)
{
    if (! inTick)
        return readTapNow (which);
    if (! tapRead[(size_t) which])
    {
        tapValue[(size_t) which] = readTapNow (which);
        tapRead[(size_t) which] = true;
    }
    return tapValue[(size_t) which];
}

MeteringTaps ZantorEditor::makeTickTaps()
{
    MeteringTaps t;
    if (meteringTaps.inputPeakDb)
        t.inputPeakDb = [this] (int c) { return readTap (c == 0 ? tapInputPeakL : tapInputPeakR); };
    if (meteringTaps.outputPeakDb)
        t.outputPeakDb = [this] (int c) { return readTap (c == 0 ? tapOutputPeakL : tapOutputPeakR); };
    if (meteringTaps.transformerInputPeakDb)
        t.transformerInputPeakDb = [this] { return readTap (tapTransformerPeak); };
    if (meteringTaps.widthInputPeakDb)
        t.widthInputPeakDb = [this] { return readTap (tapWidthPeak); };
    if (meteringTaps.inputIsStereo)
        t.inputIsStereo = [this] { return readTap (tapInputIsStereo) != 0.0f; };
    t.inputVu = meteringTaps.inputVu;
    t.outputVu = meteringTaps.outputVu;
    t.stereoCorrelation = meteringTaps.stereoCorrelation;
    t.processingActive = meteringTaps.processingActive;
    t.widthAllowed = meteringTaps.widthAllowed;
    return t;
}

void ZantorEditor::buildLEDs()
{
    for (auto& led : leds)
        forgetPlacements (led.get());
    leds.clear();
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

        switch (role->list)
        {
            case LedList::none:        break;
            case LedList::dimmable:    dimmableLeds.push_back (led); break;
            case LedList::group:       groupLeds.push_back (led); break;
            case LedList::level:       levelLeds.emplace_back (led, makeValueSource (role->source, tickTaps, apvts)); break;
            case LedList::clip:        clipLeds.emplace_back (led, makeValueSource (role->source, tickTaps, apvts)); break;
            case LedList::step:        stepLeds.emplace_back (led, SourceFn {}); break;
            case LedList::widthLadder: widthLadderLeds.push_back (led); break;
        }
    }

    for (auto& entry : clipLeds)
        entry.first->toFront (false);
}

void ZantorEditor::buildKnobs()
{
    for (auto& k : knobs)
        forgetPlacements (k.get());
    knobs.clear();
    if (! skin.loaded)
        return;
    for (const auto& e : skin.elements)
    {
        const auto parameterId = knobParameterFor (e.id);
        if (parameterId.isEmpty())
            continue;
        const auto* spec = findKnobSpec (parameterId);
        if (spec == nullptr)
            continue;
        knobs.push_back (std::make_unique<ZantorKnob> (apvts, *spec, e));
        knobs.back()->useWindowTick();
        knobs.back()->setPreviousValueHooks (previousValueHooks.getPreviousValue, previousValueHooks.setPreviousValue,
                                             previousValueHooks.getCommittedValue, previousValueHooks.setCommittedValue);
        place (*knobs.back(), e, Placement::knob);
    }
}

void ZantorEditor::buildTransformerVisuals()
{
    for (auto& v : transformerVisuals)
        forgetPlacements (v.get());
    transformerVisuals.clear();
    if (! skin.loaded)
        return;
    for (const auto& overlay : transformerOverlayIds())
        if (const auto* e = skin.find (overlay.elementId))
        {
            transformerVisuals.push_back (std::make_unique<ZantorTransformerVisual> (
                apvts, *e, "inputtransformer-model", "inputtransformer-drive", overlay.modelIndex,
                (TxThermalState) overlay.thermalState));
            transformerVisuals.back()->stopTimer(); // faded by the window's frame clock
            place (*transformerVisuals.back(), *e, Placement::plain);
        }
}

void ZantorEditor::buildSelectors()
{
    for (auto& sel : selectors)
        forgetPlacements (sel.get());
    selectors.clear();
    if (! skin.loaded)
        return;
    for (const auto& e : skin.elements)
        if (const auto* spec = findSelectorSpec (e.id))
        {
            selectors.push_back (std::make_unique<ZantorSelector> (apvts, *spec, e));
            selectors.back()->useWindowTick();
            place (*selectors.back(), e, Placement::selector);
        }
}

void ZantorEditor::buildButtons()
{
    for (auto& b : buttons)
        forgetPlacements (b.get());
    buttons.clear();
    forgetPlacements (groupArmButton.get());
    groupArmButton.reset();
    forgetPlacements (monoBanner.get());
    monoBanner.reset();
    monoShown = false;
    if (! skin.loaded)
        return;

    const auto addButton = [this] (std::unique_ptr<ZantorButton> button, const SkinElement& e) -> ZantorButton*
    {
        buttons.push_back (std::move (button));
        place (*buttons.back(), e, Placement::plain);
        buttons.back()->toFront (false);
        return buttons.back().get();
    };

    for (const auto& e : skin.elements)
    {
        const auto rule = classifyButton (e.id);
        if (! rule)
            continue;
        switch (rule->role)
        {
            case ButtonRole::skinSwitch:
                // The switch deletes every widget, this hotspot included: it runs after the click
                // has returned, and only while the window still exists.
                addButton (std::make_unique<ZantorButton> (e, [safe = juce::Component::SafePointer<ZantorEditor> (this)]
                {
                    juce::MessageManager::callAsync ([safe]
                    {
                        if (safe != nullptr)
                            safe->toggleSkin();
                    });
                }), e);
                break;
            case ButtonRole::guide:
                addButton (std::make_unique<ZantorButton> (e, [this]
                {
                    if (guidePopup != nullptr)
                        guidePopup->toggleVisibility();
                }), e);
                break;
            case ButtonRole::oversamplingStep:
                addButton (std::make_unique<ZantorButton> (e, [this, step = rule->step] { stepOversampling (apvts, step); }), e);
                break;
            case ButtonRole::linkAll:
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
                addButton (std::make_unique<ZantorButton> (e, [this, step = rule->step]
                {
                    const int before = skinHooks.getGroupId ? skinHooks.getGroupId() : 0;
                    stepLinkGroup (skinHooks, step);
                    if (skinHooks.getGroupId && skinHooks.getGroupId() != before)
                        noteSessionChanged();
                }), e);
                break;
            case ButtonRole::monoBanner:
                forgetPlacements (monoBanner.get());
                monoBanner = std::make_unique<MonoBannerLayer> (e);
                place (*monoBanner, e, Placement::plain, false);
                monoBanner->toFront (false);
                break;
            case ButtonRole::toggleParameter:
            {
                auto* b = addButton (std::make_unique<ZantorButton> (apvts, e, ButtonMode::toggle, rule->parameterId, 0), e);
                if (rule->parameterId == "width-enable")
                    widthEnableButton = b;
                break;
            }
            case ButtonRole::setChoice:
                addButton (std::make_unique<ZantorButton> (apvts, e, ButtonMode::setChoice, rule->parameterId, rule->index), e);
                break;
        }
    }
}

//==============================================================================
// The 30 Hz tick.

void ZantorEditor::timerCallback()
{
    noteMessageThread();
    inTick = true;
    tapRead.fill (false);

    for (auto& [led, source] : levelLeds)
        if (led != nullptr && source)
            led->setExternalValue (source());

    const bool processing = meteringTaps.processingActive ? meteringTaps.processingActive() : true;
    if (! clipLeds.empty())
    {
        // While processing is off the meters hold no signal: clip LEDs get the floor, so
        // switching the channel off never lights them.
        for (auto& [led, source] : clipLeds)
        {
            if (led == nullptr)
                continue;
            if (processing)
            {
                if (source)
                    led->setExternalValue (source());
            }
            else
            {
                led->setExternalValue (kMeterFloorDb);
            }
        }
    }

    for (auto* led : dimmableLeds)
        led->setBypassDimmed (! processing);

    for (auto& [led, source] : stepLeds)
        if (led != nullptr && source)
            led->setExternalValue (source());

    if (meteringTaps.stereoCorrelation && ! widthLadderLeds.empty())
    {
        const float correlation = meteringTaps.stereoCorrelation();
        for (auto* led : widthLadderLeds)
            led->setExternalValue (correlation);
    }

    if (! initialWidthApplied)
    {
        initialWidthApplied = true;
        if (initialWidth > 0 && initialWidth != getWidth())
            applyClampedWidth (initialWidth);
    }

    if (skinHooks.getEditorWidthChangeCount && skinHooks.getEditorWidth)
    {
        const auto count = skinHooks.getEditorWidthChangeCount();
        if (count != lastWidthChangeCount)
        {
            lastWidthChangeCount = count;
            const int stored = skinHooks.getEditorWidth();
            if (stored > 0)
                applyClampedWidth (stored);
        }
    }

    const bool widthAllowed = meteringTaps.widthAllowed ? meteringTaps.widthAllowed() : true;
    if (widthAllowed != widthAllowedApplied)
    {
        widthAllowedApplied = widthAllowed;
        if (widthEnableLed != nullptr)
        {
            widthEnableLed->setForcedOff (! widthAllowed);
            widthEnableLed->setEnabled (widthAllowed);
        }
        if (widthEnableButton != nullptr)
            widthEnableButton->setEnabled (widthAllowed);
    }

    ++blinkCounter;
    const bool phase = (blinkCounter / kBlinkHalfPeriodTicks) % 2 == 0;
    if (allButton != nullptr && allButton->setBlinkPhase (phase))
        allButton->repaint();
    if (groupArmButton != nullptr && groupArmButton->setBlinkPhase (phase))
        groupArmButton->repaint();

    if (monoBanner != nullptr)
    {
        const bool shown = meteringTaps.inputIsStereo ? readTap (tapInputIsStereo) == 0.0f : false;
        if (shown != monoShown)
        {
            monoShown = shown;
            monoBanner->setVisible (shown);
        }
    }

    if (! groupLeds.empty() && skinHooks.getGroupId)
    {
        const float group = (float) skinHooks.getGroupId();
        for (auto* led : groupLeds)
            led->setExternalValue (group);
    }

    // The widgets' own timers are stopped: knobs and selectors take heard parameter changes here.
    for (auto& knob : knobs)
        knob->refreshFromParameter();
    for (auto& selector : selectors)
        selector->applyPendingParameterChange();

    movedAreas.clear();
    std::vector<juce::Rectangle<int>> needleAreas;
    for (auto& needle : vuNeedles)
    {
        needleAreas.clear();
        needle->advanceTick (&needleAreas);
        for (const auto& area : needleAreas)
            movedAreas.push_back (area + needle->getPosition());
    }
    repaintJoined (movedAreas);

    inTick = false;
}

void ZantorEditor::advanceFrames()
{
    movedAreas.clear();
    for (auto& led : leds)
        if (led->advanceFrame())
            movedAreas.push_back (led->getBounds());
    for (auto& visual : transformerVisuals)
        if (visual->advanceFrame())
            movedAreas.push_back (visual->getBounds());
    repaintJoined (movedAreas);
}

void ZantorEditor::repaintJoined (std::vector<juce::Rectangle<int>>& areas)
{
    // Two areas are joined when their bounding box is at most half as large again as the two: a
    // row of LEDs becomes one area, a needle's old and new place one, while areas apart from each
    // other stay apart. Repainting more of the window than changed shows the same pixels.
    const auto size = [] (const juce::Rectangle<int>& r) { return (std::int64_t) r.getWidth() * r.getHeight(); };
    areas.erase (std::remove_if (areas.begin(), areas.end(), [] (const auto& r) { return r.isEmpty(); }), areas.end());
    for (bool joined = true; joined;)
    {
        joined = false;
        for (std::size_t i = 0; i < areas.size(); ++i)
            for (std::size_t j = i + 1; j < areas.size();)
            {
                const auto both = areas[i].getUnion (areas[j]);
                if (2 * size (both) <= 3 * (size (areas[i]) + size (areas[j])))
                {
                    areas[i] = both;
                    areas.erase (areas.begin() + (std::ptrdiff_t) j);
                    joined = true;
                }
                else
                {
                    ++j;
                }
            }
    }
    for (const auto& area : areas)
        repaint (area);
}

//==============================================================================
// Parameter moves.

void ZantorEditor::noteMessageThread() noexcept
{
    messageThread.store (juce::Thread::getCurrentThreadId());
}

void ZantorEditor::parameterChanged (const juce::String& parameterID, float newValue)
{
    // Host automation arrives here on the audio thread, where nothing may lock: JUCE's own test
    // for the message thread takes a mutex, so the window compares with the thread it last saw
    // running its timer (or its constructor). Only there does anything happen, the debug log's
    // line included (the log drops lines from other threads in any case).
    if (juce::Thread::getCurrentThreadId() != messageThread.load())
        return;
    debugging::defaultLog().logParameter (parameterID, newValue);

    if (! ready)
        return;
    if (! isLinked() || ! skinHooks.broadcastParameter)
        return;
    if (skinHooks.isApplyingBroadcast && skinHooks.isApplyingBroadcast())
        return;
    if (isWithinPresetLoadingWindow())
        return;
    skinHooks.broadcastParameter (parameterID, newValue);
}

//==============================================================================
// Painting.

void ZantorEditor::preparePaintPasses()
{
    for (auto& pass : paintPasses)
        pass.clear();
    backgroundCache = {};
    if (! skin.loaded)
        return;

    for (std::size_t i = 0; i < skin.elements.size(); ++i)
    {
        const auto& e = skin.elements[i];
        if (e.id.contains ("faceplate"))
            paintPasses[0].push_back (i);
        else if (e.id.contains ("vuneedlecover-visualfix"))
            paintPasses[2].push_back (i);
        else if (! isDrawnByAChild (e.id))
        {
            const juce::Rectangle<int> area (e.x, e.y, e.width, e.height);
            if (std::find (ledAreas.begin(), ledAreas.end(), area) == ledAreas.end())
                paintPasses[1].push_back (i);
        }
    }
}

void ZantorEditor::paintBackground (juce::Graphics& g, float s) const
{
    g.fillAll (juce::Colour (18, 18, 18));
    for (const auto& pass : paintPasses)
        for (const auto index : pass)
        {
            const auto& e = skin.elements[index];
            drawStretched (g, e.image, { (float) e.x * s, (float) e.y * s, (float) e.width * s, (float) e.height * s });
        }
}

void ZantorEditor::paint (juce::Graphics& g)
{
    if (! skin.loaded)
    {
        g.fillAll (juce::Colour (18, 18, 18));
        g.setColour (juce::Colours::orange);
        g.setFont (juce::Font ("Inter", 18.0f, juce::Font::plain));
        g.drawFittedText (noSkinText, getLocalBounds(), juce::Justification::centred, 2);
        return;
    }

    // The skin's background is drawn once per window size and skin, at the context's pixel scale,
    // and then copied: rescaling the full-canvas faceplate on every repaint would dominate the
    // window's cost.
    const float pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const int cacheWidth = juce::roundToInt ((float) getWidth() * pixelScale);
    const int cacheHeight = juce::roundToInt ((float) getHeight() * pixelScale);
    if (cacheWidth < 1 || cacheHeight < 1)
        return;
    if (! backgroundCache.isValid() || backgroundCache.getWidth() != cacheWidth
        || backgroundCache.getHeight() != cacheHeight || backgroundCacheScale != currentScale)
    {
        backgroundCache = juce::Image (juce::Image::RGB, cacheWidth, cacheHeight, false);
        juce::Graphics cacheGraphics (backgroundCache);
        cacheGraphics.addTransform (juce::AffineTransform::scale (pixelScale));
        paintBackground (cacheGraphics, currentScale);
        backgroundCacheScale = currentScale;
    }
    // Copied as an image fill of the area to repaint: the window repaints a scattered set of small
    // areas (needles, LEDs), and a fill walks exactly those, where drawing the image would first
    // cut the whole window's outline down to them.
    g.setFillType (juce::FillType (backgroundCache, juce::AffineTransform::scale (1.0f / pixelScale)));
    g.fillRect (getLocalBounds());
}

void ZantorEditor::componentVisibilityChanged (juce::Component& component)
{
    if (&component != guidePopup.get() || dimVeil == nullptr)
        return;
    const bool shown = guidePopup->isVisible();
    dimVeil->setVisible (shown);
    if (shown)
    {
        dimVeil->toFront (false);
        guidePopup->toFront (false);
    }
}

void ZantorEditor::parentHierarchyChanged()
{
    applyAuHostRenderTuning (*this, processor.wrapperType == juce::AudioProcessor::wrapperType_AudioUnit);
}
} // namespace zantor::gui
