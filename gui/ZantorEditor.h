// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "gui/PresetBar.h"
#include "gui/ZantorButton.h"
#include "gui/ZantorGuidePopup.h"
#include "gui/ZantorKnob.h"
#include "gui/ZantorLED.h"
#include "gui/ZantorSelector.h"
#include "gui/ZantorTransformerVisual.h"
#include "gui/ZantorVUNeedle.h"
#include "gui/SkinLoader.h"
#include "plugin/EditorHooks.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace zantor::gui
{
struct ButtonRule;

// The plug-in window. It shows one skin: the faceplate and the other static sprites painted as its
// background, and widgets made from the skin's elements on top, with the preset bar, the guide
// window and the corner handle above them. It reaches the processor only through the four hook
// structures, the parameter tree and its editor base; its 30 Hz timer is the only place where it
// reads meters, flags and the stored width; it also moves the needles and lets knobs and selectors
// take heard parameter changes (their own timers stopped). A second clock at 60 Hz
// advances the fades of its LEDs and transformer overlays, whose own timers it stops, so that the
// message thread wakes once per frame and not once per widget. Message thread, except
// parameterChanged.
class ZantorEditor : public juce::AudioProcessorEditor,
                     public juce::Timer,
                     public juce::AudioProcessorValueTreeState::Listener,
                     public juce::ComponentListener
{
public:
    ZantorEditor (juce::AudioProcessor& processor, juce::AudioProcessorValueTreeState& apvts, MeteringTaps taps,
                  SkinHooks skinHooks, PreviousValueHooks previousValueHooks, PresetBarHooks presetBarHooks,
                  SkinCache* skinCache);
    ~ZantorEditor() override;

    void parentHierarchyChanged() override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void timerCallback() override;
    void componentVisibilityChanged (juce::Component&) override;

    // Makes the named skin the one shown (without rebuilding); false leaves everything as it was.
    bool loadSkinByName (const juce::String& name);
    // Tries "nevy" as the skin; the current skin name stays.
    void loadDefaultSkin();
    // Makes every skin-made widget (needles, covers, LEDs, knobs, transformer overlays, selectors,
    // buttons), then brings the clickable LEDs to the front.
    void buildAllChildComponents();
    // Replaces every skin-made child after the skin changed.
    void rebuildFromSkin();
    // Shows a skin received from a linked instance: no store, no announcement, no broadcast.
    void setCurrentSkinByName (const juce::String& name);
    // The skin switch: the other skin, stored, announced and sent to linked instances.
    void toggleSkin();
    // Smallest scale at which the preset bar fits above the skin switch.
    float minimumGuiScaleForSkin() const;

    // Read-only views for diagnostics and tests.
    const juce::String& getCurrentSkinName() const noexcept { return currentSkinName; }
    // The line shown in place of a skin when none could be loaded.
    const juce::String& getNoSkinText() const noexcept { return noSkinText; }
    const Skin& getSkin() const noexcept { return skin; }
    float getCurrentScale() const noexcept { return currentScale; }
    float getMinScale() const noexcept { return minScale; }
    int getRememberedWidth() const noexcept { return rememberedWidth; }
    bool isReapplyPending() const noexcept { return reapplyPending; }
    juce::Component* getPresetBar() const noexcept { return presetBar.get(); }
    juce::Component* getGuidePopup() const noexcept { return guidePopup.get(); }
    juce::Component* getDimVeil() const noexcept;
    juce::ResizableCornerComponent* getCornerHandle() const noexcept;
    const std::vector<std::unique_ptr<ZantorLED>>& getLeds() const noexcept { return leds; }
    const std::vector<std::unique_ptr<ZantorKnob>>& getKnobs() const noexcept { return knobs; }
    const std::vector<std::unique_ptr<ZantorButton>>& getButtons() const noexcept { return buttons; }
    juce::Component* getMonoBanner() const noexcept;
    juce::Component* getAllButton() const noexcept;
    juce::Component* getGroupArmButton() const noexcept;

    class CoverSprite;
    class DimVeil;
    class AllButton;
    class GroupArmButton;
    class MonoBannerLayer;
    class CornerResizeHandle;
    class FrameClock;

private:
    // A value source of an LED: read at every tick, may be empty.
    using SourceFn = std::function<float()>;
    using SourcedLed = std::pair<ZantorLED*, SourceFn>;

    void buildVUNeedles();
    void buildCoverSprites();
    void buildLEDs();
    void buildKnobs();
    void buildTransformerVisuals();
    void buildSelectors();
    void buildButtons();
    void removeButtons();
    ZantorButton* addButton (std::unique_ptr<ZantorButton> button, const SkinElement& element);
    void buildButton (const SkinElement& element, const ButtonRule& rule);
    // The skin switch's click: toggles the skin once the click has returned (the switch deletes
    // every widget, its own hotspot included).
    std::function<void()> skinSwitchAction();
    // A group arrow's click: steps the link group and marks the session changed when it moved.
    std::function<void()> groupStepAction (int step);

    // The constructor's parts, in its order.
    // The stored skin, else "nevy", else "amok"; the knob overrides of the controls file.
    void loadStartingSkin();
    void listenToEveryParameter();
    void addVeilGuideAndPresetBar();
    // The stored width, else the skin's default size; notes the stored width's change count.
    int startingWidth();
    void addCornerHandle();

    // The minimum scale, the size limits and the aspect ratio the skin's canvas asks for.
    void applySizeRulesFromSkin();
    juce::Point<int> designSize() const noexcept;
    float switchY() const noexcept;
    // Clamps a width into the window's limits, remembers it and sets the size when it changed.
    void applyClampedWidth (int width);
    void setSizeGuarded (int width, int height);
    bool isLinked() const;
    void noteSessionChanged();
    void sendWidthToLinked();
    void deferredWidthReapply();

    // Adds a skin-made child and remembers its element's canvas rectangle and how it is laid out.
    enum class Placement
    {
        plain,
        knob,
        needle,
        selector
    };
    void place (juce::Component& child, const SkinElement& element, Placement how, bool visible = true);
    void forgetPlacements (const juce::Component* child);
    // Forgets where every widget of the list was placed and deletes them.
    template <typename Widget>
    void removeWidgets (std::vector<std::unique_ptr<Widget>>& widgets)
    {
        for (auto& widget : widgets)
            forgetPlacements (widget.get());
        widgets.clear();
    }
    // The background's three passes as element positions, decided once per build.
    void preparePaintPasses();
    // The line for a window without a skin: "nevy" not found, or there but unreadable.
    static juce::String describeMissingSkin();
    void paintBackground (juce::Graphics& g, float scale) const;

    // The 30 Hz tick's updates, in the order the tick makes them.
    // Level, clip and step LEDs from their sources (clip LEDs at the floor while processing is off).
    void updateMeterLeds (bool processing);
    // The width ladder shows the stereo correlation.
    void updateWidthLadder();
    // The stored width: once at the first tick, then whenever the processor's copy changed.
    void applyStoredWidth();
    // While width is not allowed (a mono input) the width switch's LED is dark and neither it nor
    // the switch takes clicks.
    void applyWidthAllowed();
    // The lit link buttons blink while their flags are on.
    void blinkLinkButtons();
    // The mono banner shows while the input is mono.
    void updateMonoBanner();
    void updateGroupLeds();
    // Knobs and selectors take the parameter changes they heard (their own timers are stopped).
    void takeHeardParameterChanges();
    // Advances the needles and repaints where they moved.
    void moveNeedles();

    // One 60 Hz frame of every LED's and transformer overlay's fade (their own timers are
    // stopped: one wake-up of the message thread per frame instead of one per widget).
    void advanceFrames();
    // Repaints the areas (window coordinates), joined where joining adds little area: the
    // windowing system transfers and acknowledges every repainted area of a frame on its own.
    void repaintJoined (std::vector<juce::Rectangle<int>>& areas);

    // Meter readings made during one tick: each tap is called at most once per tick however many
    // LEDs show it. Outside a tick every read goes to the tap.
    enum TapReading
    {
        tapInputPeakL,
        tapInputPeakR,
        tapOutputPeakL,
        tapOutputPeakR,
        tapTransformerPeak,
        tapWidthPeak,
        tapInputIsStereo,
        numTapReadings
    };
    float readTap (TapReading which);
    float readTapNow (TapReading which) const;
    // The taps as the LEDs' sources read them: through the per-tick readings.
    MeteringTaps makeTickTaps();

    juce::AudioProcessorValueTreeState& apvts;
    MeteringTaps meteringTaps;
    SkinHooks skinHooks;
    PreviousValueHooks previousValueHooks;
    Skin skin;
    SkinCache* skinCache = nullptr;
    std::map<juce::String, Skin> localSkins;
    float currentScale = 0.41666666f;
    std::unique_ptr<CornerResizeHandle> cornerHandle;
    std::unique_ptr<FrameClock> frameClock;
    bool ready = false;
    bool userResizing = false;
    bool inSetSize = false;
    bool reapplyPending = false;
    std::int32_t rememberedWidth = 0;
    std::uint32_t lastResizeEndMs = 0;
    std::int32_t initialWidth = 0;
    bool initialWidthApplied = false;
    std::uint32_t lastWidthChangeCount = 0;
    float minScale = 0.25f;
    std::vector<std::unique_ptr<ZantorKnob>> knobs;
    std::vector<std::unique_ptr<ZantorLED>> leds;
    std::vector<std::unique_ptr<ZantorVUNeedle>> vuNeedles;
    std::vector<std::unique_ptr<CoverSprite>> coverSprites;
    std::vector<std::unique_ptr<ZantorTransformerVisual>> transformerVisuals;
    std::vector<std::unique_ptr<ZantorButton>> buttons;
    std::vector<std::unique_ptr<ZantorSelector>> selectors;
    std::unique_ptr<AllButton> allButton;
    std::unique_ptr<GroupArmButton> groupArmButton;
    std::unique_ptr<MonoBannerLayer> monoBanner;
    std::vector<ZantorLED*> groupLeds;
    bool monoShown = false;
    ZantorLED* widthEnableLed = nullptr;
    ZantorButton* widthEnableButton = nullptr;
    bool widthAllowedApplied = true;
    std::int32_t blinkCounter = 0;
    juce::String currentSkinName { "nevy" };
    juce::String noSkinText;
    std::unique_ptr<DimVeil> dimVeil;
    std::unique_ptr<ZantorGuidePopup> guidePopup;
    std::unique_ptr<PresetBar> presetBar;
    PresetBarHooks presetBarHooks;
    std::vector<SourcedLed> levelLeds, clipLeds, stepLeds;
    std::vector<ZantorLED*> widthLadderLeds, dimmableLeds;
    std::vector<juce::String> listenedParameterIds;
    MeteringTaps tickTaps;

    struct Placed
    {
        juce::Component* child = nullptr;
        juce::Rectangle<int> element;
        Placement how = Placement::plain;
    };
    std::vector<Placed> placed;
    std::vector<juce::Rectangle<int>> ledAreas;
    std::array<std::vector<std::size_t>, 3> paintPasses;
    juce::Image backgroundCache;
    float backgroundCacheScale = 0.0f;
    bool inTick = false;
    // The thread that runs the window's timer: the message thread, known without a lock.
    std::atomic<juce::Thread::ThreadID> messageThread { nullptr };
    void noteMessageThread() noexcept;
    std::array<bool, numTapReadings> tapRead {};
    std::array<float, numTapReadings> tapValue {};
    std::vector<juce::Rectangle<int>> movedAreas;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZantorEditor)
};

// Tunes how an Audio Unit host's view renders the window; does nothing in any other host.
void applyAuHostRenderTuning (juce::Component& component, bool isAudioUnitHost);
} // namespace zantor::gui
