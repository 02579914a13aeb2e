// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/ZantorEditor.h"

#include "core/DebugLog.h"
#include "core/Paths.h"
#include "gui/CornerHandle.h"
#include "gui/EditorOverlays.h"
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
// For this long after a corner drag ends, a width that drifts from the remembered one still counts
// as part of the drag and is snapped back.
constexpr std::uint32_t kResizeGraceMs = 400;
// A width within 2 pixels of the remembered one counts as the same and is left alone.
constexpr int kSnapTolerance = 3;

void drawStretched (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area)
{
    if (image.isValid())
        g.drawImage (image, area, juce::RectanglePlacement::stretchToFit);
}

// The first element with one of these IDs gives switchY, which sets the minimum scale and the
// preset bar's place.
bool isSkinSwitchId (const juce::String& id)
{
    return id == "skin-switch-button" || id == "output-handle-bonus-skin-click-area";
}

// Elements that a widget or an inner class draws, so the background leaves them out.
bool isDrawnByAChild (const juce::String& id)
{
    // A "-visual" element counts here only when its ID also names cold, warm or hot.
    return id.contains ("faceplate") || id.contains ("vuneedlecover-visualfix") || id.endsWith ("-knob")
           || id.contains ("vuneedle-meter") || id.contains ("meter-needle") || id.contains ("meter-cover")
           || id == "all-button" || id == "group-button" || id == "mono-visual" || findSelectorSpec (id) != nullptr
           || (id.endsWith ("-visual") && (id.contains ("-cold-") || id.contains ("-warm-") || id.contains ("-hot-")));
}
} // namespace

//==============================================================================
// Construction and destruction.

ZantorEditor::ZantorEditor (juce::AudioProcessor& processorToEdit, juce::AudioProcessorValueTreeState& state,
                            MeteringTaps taps, SkinHooks skin_, PreviousValueHooks previous, PresetBarHooks presetHooks,
                            SkinCache* cache)
    : juce::AudioProcessorEditor (processorToEdit), apvts (state), meteringTaps (std::move (taps)),
      skinHooks (std::move (skin_)), previousValueHooks (std::move (previous)), skinCache (cache),
      presetBarHooks (std::move (presetHooks))
{
    tickTaps = makeTickTaps();
    noteMessageThread();

    // The skin comes first: startingWidth and applySizeRulesFromSkin read its canvas, and the
    // children are built after it.
    loadStartingSkin();
    listenToEveryParameter();
    buildAllChildComponents();
    addVeilGuideAndPresetBar();
    // Read after the skin is loaded, so a window with no stored width starts at the default scale
    // of this skin's canvas.
    initialWidth = startingWidth();
    addCornerHandle();

    // No JUCE corner of its own: the editor adds its own handle below.
    setResizable (true, false);
    // Before applyClampedWidth, which clamps with the minScale set here.
    applySizeRulesFromSkin();

    // resized is called by hand because setSizeGuarded does nothing when the size is unchanged;
    // ready is still false, so this pass neither stores the width nor schedules a snap-back.
    applyClampedWidth (initialWidth);
    resized();

    // From here resized writes widths back through the hooks, and rebuildFromSkin applies size
    // rules itself.
    ready = true;
    setOpaque (true);
    startTimerHz (30);
    frameClock = std::make_unique<FrameClock> (*this);
    frameClock->startTimerHz (60);
}

void ZantorEditor::loadStartingSkin()
{
    if (skinHooks.getSelectedSkin)
    {
        const auto stored = skinHooks.getSelectedSkin();
        // Only the two shipped skin names are taken from the stored choice; any other value keeps
        // the current name.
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
        // A failed "amok" falls back to "nevy" and a failed "nevy" to "amok".
        if (currentSkinName != "nevy")
            loadDefaultSkin();
        else
            loadSkinByName ("amok");
    }
    // paint shows this text in place of the skin.
    if (! skin.loaded)
        noSkinText = describeMissingSkin();
}

void ZantorEditor::listenToEveryParameter()
{
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            apvts.addParameterListener (ranged->getParameterID(), this);
            // The IDs are kept so the destructor removes exactly the listeners added here.
            listenedParameterIds.push_back (ranged->getParameterID());
        }
}

void ZantorEditor::addVeilGuideAndPresetBar()
{
    dimVeil = std::make_unique<DimVeil>();
    // Hidden at first; while shown it takes the clicks meant for the controls under it.
    dimVeil->setInterceptsMouseClicks (true, false);
    addChildComponent (*dimVeil);

    guidePopup = std::make_unique<ZantorGuidePopup>();
    addChildComponent (*guidePopup);
    // Lets componentVisibilityChanged show and hide the veil together with the guide.
    guidePopup->addComponentListener (this);

    presetBar = std::make_unique<PresetBar> (apvts, presetBarHooks);
    addAndMakeVisible (*presetBar);
}

int ZantorEditor::startingWidth()
{
    if (skinHooks.getEditorWidthChangeCount)
        lastWidthChangeCount = skinHooks.getEditorWidthChangeCount();

    // A stored width wins; without one, the default scale of the canvas; with no skin at all,
    // 1157.
    const int storedWidth = skinHooks.getEditorWidth ? skinHooks.getEditorWidth() : 0;
    if (storedWidth > 0)
        return storedWidth;
    if (skin.loaded)
        return layout::scaledSize (layout::kDefaultScale, skin.canvasWidth);
    return 1157;
}

void ZantorEditor::addCornerHandle()
{
    // Built on the editor's constrainer, so a corner drag keeps the aspect ratio and the limits
    // set in applySizeRulesFromSkin.
    cornerHandle = std::make_unique<CornerResizeHandle> (*this, getConstrainer());
    cornerHandle->setColour (juce::Colours::white.withAlpha (0.3f));
    addAndMakeVisible (*cornerHandle);
    cornerHandle->setAlwaysOnTop (true);
}

ZantorEditor::~ZantorEditor()
{
    // The frame clock holds a reference to this editor, so it and the timer stop before the
    // listeners are removed.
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
    // With a shared cache, the skin comes from the cache; a false result leaves both skin and
    // currentSkinName as they were.
    if (skinCache != nullptr)
    {
        if (! skinCache->getOrLoad (name, skin))
            return false;
        currentSkinName = name;
        return true;
    }

    // Without a cache, each name is read once per editor and copied afterwards; copies share the
    // sprite pixels.
    if (const auto it = localSkins.find (name); it != localSkins.end())
    {
        skin = it->second;
        currentSkinName = name;
        return true;
    }

    Skin fresh;
    // Read into a fresh skin, so a failed read leaves the current one whole.
    if (! readSkinFromSkinsRoot (name, fresh))
        return false;
    localSkins[name] = fresh;
    skin = std::move (fresh);
    currentSkinName = name;
    return true;
}

void ZantorEditor::loadDefaultSkin()
{
    // Tries the cache first, then reads the "nevy" folder straight into skin, outside localSkins;
    // currentSkinName is not changed here.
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
    // Any name other than "nevy" switches to "nevy".
    const juce::String next = currentSkinName == "nevy" ? "amok" : "nevy";
    // A skin that cannot be loaded leaves the window, the stored choice and linked windows
    // untouched.
    if (! loadSkinByName (next))
        return;

    rebuildFromSkin();
    if (skinHooks.setSelectedSkin)
        skinHooks.setSelectedSkin (currentSkinName);

    noteSessionChanged();

    // A window applying a received skin does not send it on, so a choice is not echoed back and
    // forth between linked windows.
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
    // For skins chosen elsewhere: loads and rebuilds only, without storing, notifying the host or
    // broadcasting; the current name is a no-op.
    if (name != currentSkinName && loadSkinByName (name))
        rebuildFromSkin();
}

void ZantorEditor::rebuildFromSkin()
{
    // The raw pointers into children are cleared before the owning containers, and allButton's
    // placements are dropped before it is destroyed, so resized never reaches a deleted child.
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

    // The overlays go back in front of the rebuilt children in this order, leaving the corner
    // handle on top.
    for (juce::Component* c : { (juce::Component*) presetBar.get(), (juce::Component*) dimVeil.get(),
                                (juce::Component*) guidePopup.get(), (juce::Component*) cornerHandle.get() })
        if (c != nullptr)
            c->toFront (false);

    // Before ready, the constructor applies the size rules itself, once the corner handle exists.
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
    // The top edge of the first skin-switch element, in canvas pixels; the layout's default when
    // the skin has none.
    if (skin.loaded)
        for (const auto& e : skin.elements)
            if (isSkinSwitchId (e.id))
                return (float) e.y;
    return layout::kDefaultSwitchY;
}

float ZantorEditor::minimumGuiScaleForSkin() const { return layout::minimumScaleForSwitchAt (switchY()); }

void ZantorEditor::applySizeRulesFromSkin()
{
    const auto design = designSize();
    // The switch's position may demand a larger minimum, but never one below kSmallestScale.
    minScale = juce::jmax (minimumGuiScaleForSkin(), layout::kSmallestScale);
    // The aspect ratio first: the new limits constrain the present size at once, and under the
    // previous skin's ratio a tiny canvas would give a side of zero (1 x 1 limits with a 2:1 ratio
    // make a window 1 x 0).
    if (auto* boundsConstrainer = getConstrainer())
        boundsConstrainer->setFixedAspectRatio ((double) design.x / (double) design.y);
    // Each limit is one canvas side at the smallest or largest scale.
    setResizeLimits (layout::windowSide (minScale, design.x), layout::windowSide (minScale, design.y),
                     layout::windowSide (layout::kLargestScale, design.x),
                     layout::windowSide (layout::kLargestScale, design.y));
}

void ZantorEditor::setSizeGuarded (int width, int height)
{
    if (width == getWidth() && height == getHeight())
        return;
    {
        // inSetSize marks resizes the editor makes itself, so resized does not take them for drift
        // to snap back.
        const juce::ScopedValueSetter<bool> guard (inSetSize, true);
        setSize (width, height);
    }
    repaint();
}

void ZantorEditor::applyClampedWidth (int width)
{
    const auto design = designSize();
    // The width is clamped to the scale range before it is remembered; the height then follows the
    // canvas ratio.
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
    // Acts only during a drag or within the grace time; otherwise, or within tolerance, the
    // present width stands.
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
    // A 1388-pixel window on a 2776-pixel canvas gives 0.5; jmax keeps a zero-width design from
    // dividing by zero.
    currentScale = (float) width / (float) juce::jmax (1, design.x);
    const float s = currentScale;

    if (ready)
    {
        // During or just after a drag, a width 3 or more pixels from the remembered one that the
        // editor did not set itself is not stored; a single snap-back is posted instead.
        const bool recent = userResizing || juce::Time::getMillisecondCounter() - lastResizeEndMs < kResizeGraceMs;
        const bool needsReapply =
            recent && ! inSetSize && rememberedWidth > 0 && std::abs (width - rememberedWidth) >= kSnapTolerance;
        if (skinHooks.setEditorWidth && width > 0 && ! needsReapply)
        {
            skinHooks.setEditorWidth (width);
        }
        else if (needsReapply && ! reapplyPending)
        {
            reapplyPending = true;
            // Deferred out of resized; the SafePointer skips the call when the editor was deleted
            // first.
            juce::MessageManager::callAsync (
                [safe = juce::Component::SafePointer<ZantorEditor> (this)]
                {
                    if (safe != nullptr)
                        safe->deferredWidthReapply();
                });
        }
    }

    // Each placed child is set from its element's canvas rectangle by the rule for its placement
    // kind.
    for (const auto& p : placed)
    {
        const auto& e = p.element;
        switch (p.how)
        {
            case Placement::knob:
                p.child->setBounds (layout::knobBounds (e.getX(), e.getY(), e.getWidth(), e.getHeight(), s));
                break;
            case Placement::needle:
                p.child->setBounds (layout::needleBounds (e.getX(), e.getY(), e.getWidth(), e.getHeight(), s));
                break;
            case Placement::selector:
                p.child->setBounds (layout::selectorBounds (e.getX(), e.getY(), e.getWidth(), e.getHeight(), s));
                break;
            case Placement::plain:
                p.child->setBounds (layout::plainBounds (e.getX(), e.getY(), e.getWidth(), e.getHeight(), s));
                break;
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
        // The handle's colour follows the skin: light on "nevy", dark on any other.
        cornerHandle->setColour (currentSkinName == "nevy" ? juce::Colours::white.withAlpha (0.3f)
                                                           : juce::Colours::black.withAlpha (0.35f));
    }

    if (dimVeil != nullptr)
        dimVeil->setBounds (getLocalBounds());

    if (guidePopup != nullptr)
    {
        // The guide is laid out at half the canvas and transformed to the window's size.
        guidePopup->setBounds (0, 0, half.x, half.y);
        guidePopup->setTransform (layout::guideTransform (half, width, height));
    }
}

//==============================================================================
// Painting.

void ZantorEditor::preparePaintPasses()
{
    for (auto& pass : paintPasses)
        pass.clear();
    // Dropping the cache makes the next paint draw the new passes.
    backgroundCache = {};
    if (! skin.loaded)
        return;

    // Pass 0 holds faceplates, pass 2 the needle-cover fixes, pass 1 every other element no child
    // draws and whose rectangle is not exactly an LED area; paintBackground draws them in that
    // order.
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
    // The cache is at physical pixels: a 1000-pixel-wide window at a pixel scale of 2 gives a
    // 2000-pixel cache.
    const int cacheWidth = juce::roundToInt ((float) getWidth() * pixelScale);
    const int cacheHeight = juce::roundToInt ((float) getHeight() * pixelScale);
    if (cacheWidth < 1 || cacheHeight < 1)
        return;
    // Redrawn only when the pixel size or the window scale changed; a skin change clears it in
    // preparePaintPasses.
    if (! backgroundCache.isValid() || backgroundCache.getWidth() != cacheWidth
        || backgroundCache.getHeight() != cacheHeight || backgroundCacheScale != currentScale)
    {
        // The window's own size; when its memory cannot be had the background is drawn straight
        // into the window, at the cost of rescaling the skin on every repaint.
        backgroundCache =
            makeImage (juce::Image::RGB, cacheWidth, cacheHeight, false, (std::int64_t) cacheWidth * cacheHeight);
        if (! backgroundCache.isValid())
        {
            paintBackground (g, currentScale);
            return;
        }
        juce::Graphics cacheGraphics (backgroundCache);
        // The passes draw in window coordinates, scaled up to the cache's pixels.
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
    // The veil follows the guide; when shown, the guide goes in front of the veil, and the veil in
    // front of everything else.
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
    // Re-applied on every hierarchy change, since the native view may exist only once the editor
    // sits in a window.
    applyAuHostRenderTuning (*this, processor.wrapperType == juce::AudioProcessor::wrapperType_AudioUnit);
}
} // namespace zantor::gui
