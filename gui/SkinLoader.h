// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

// A skin is a folder with "gui_layout.json" and sprite images: named elements placed on a fixed
// design canvas. This file holds the skin model, the folder reader, the process-wide cache of
// loaded skins, and the two calibration tables that "gui_controls.json" can override. Everything
// here runs on the message thread.
namespace zantor::gui
{
// One named element of a skin.
struct SkinElement
{
    juce::String name;                                // as the layout gives it; also selects the sprite files
    juce::String id;                                  // name without the "<skin>-" prefix
    std::int32_t x = 0, y = 0, width = 0, height = 0; // canvas pixels
    float pivotX = 0.0f, pivotY = 0.0f;               // rotation pivot as fractions of the size
    juce::String type { "sprite" };
    juce::String parameter;
    juce::Image image; // invalid when no sprite file matched or decoded
};

// The pixels a skin read may still decode. Each sprite that passes its header check is charged
// its width x height before it is decoded, and stays charged when it turns out damaged: a damaged
// sprite costs the decoding work of a good one, and damage must not buy a skin more of it. A
// sprite that does not fit is left out; before the first one is, the budget asks once for more
// room (the skin cache lets go of skins no window shows).
class SpriteBudget
{
public:
    // makeRoom returns the pixels it freed.
    explicit SpriteBudget (std::int64_t pixels, std::function<std::int64_t()> makeRoom = {});

    // Charges the pixels and returns true when they fit; false charges nothing.
    bool charge (std::int64_t pixels);

    // All the pixels the budget could give (the room made on request included), those charged,
    // and whether a sprite was left out for lack of room.
    std::int64_t getRoom() const noexcept { return room; }
    std::int64_t getCharged() const noexcept { return charged; }
    bool leftSpritesOut() const noexcept { return refused; }

private:
    std::int64_t room, charged = 0;
    bool refused = false;
    std::function<std::int64_t()> makeRoom;
};

// One loaded skin. Copies share the sprites' pixel data.
class Skin
{
public:
    static constexpr std::int32_t kDefaultCanvasWidth = 2776;
    static constexpr std::int32_t kDefaultCanvasHeight = 1372;

    // Limits of a skin, far above the shipped ones (2776 x 1372, 99 elements, 5.6 million sprite
    // pixels): a layout with a longer canvas side or more elements is a broken skin; sprites
    // past the pixel total (400 MB of pixels) are left out like sprites that cannot be decoded.
    // The total holds for one read, and for every skin the skin cache holds together.
    static constexpr std::int32_t maxCanvasSide = 8192;
    static constexpr std::size_t maxElements = 2048;
    static constexpr std::int64_t maxSpritePixels = 100'000'000;

    // Reads a skin folder into this skin; returns loaded. A failed read leaves no elements, but
    // the name and canvas read before the failure stay. Every file is read through the safe
    // reader (core/SafeFileRead.h); a sprite larger than the canvas, or damaged, is left out, and
    // so are sprites past the pixel total. Each file is decoded once, whatever the number of
    // names it has (element names that share it, hard and symbolic links). An element that does
    // not fit the canvas (elementFitsCanvas) is broken and left out of the skin altogether, as if
    // the layout did not list it.
    bool loadFromDirectory (const juce::File& folder);

    // The same read with the sprites charged to the given budget instead of a fresh one.
    bool loadFromDirectory (const juce::File& folder, SpriteBudget& budget);

    // The same read without decoding any sprite: the layout's elements with invalid images, and
    // the same result (a folder loads or fails alike with or without its sprites).
    bool loadLayoutFromDirectory (const juce::File& folder);

    // The element with that ID (the last one when several share it), or null.
    const SkinElement* find (const juce::String& id) const;

    // Whether an element's rectangle belongs on a canvas of that size: no side longer than the
    // canvas's (in either direction), and the rectangle has a pixel on the canvas (an empty one,
    // of a zero or negative size, lies on it, edges included). The reader leaves out every
    // element that does not (see loadLayoutFromDirectory).
    static bool elementFitsCanvas (std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                                   std::int32_t canvasWidth, std::int32_t canvasHeight) noexcept;

    bool loaded = false;
    juce::String name;
    std::int32_t canvasWidth = kDefaultCanvasWidth;
    std::int32_t canvasHeight = kDefaultCanvasHeight;
    std::vector<SkinElement> elements;
    std::unordered_map<std::string, std::size_t> idIndex;
};

// The sprite files of one skin folder by key (the file name before its first underscore).
struct SkinImageIndex
{
    std::unordered_map<std::string, juce::File> png, jpeg;

    // Lists the folder's files (not recursive). The first file listed for a key wins.
    static SkinImageIndex build (const juce::File& folder);
};

// Process-wide cache of loaded skins by name.
//
// Its sprites share one pixel total (Skin::maxSpritePixels): the pixels of every decoded image that
// the cached skins hold, each image once however many elements or skins share it. A skin read
// decodes within what the other cached skins leave of it. When a sprite would not fit, the cache
// lets go of the skins that nothing outside it shows: a skin is shown while any of its images is
// shared with a holder outside the cache (a window's skin, a widget's element), seen by the
// image's reference count passing the references the cache itself holds. Letting go of a shown
// skin would free none of its pixels, so a shown skin is never let go. The images of a skin let go
// are freed with it; its next request reads it again. A skin whose read left sprites out for lack
// of room is read again when it is requested, nothing shows it, and more room is free than its
// read had.
class SkinCache
{
public:
    // The pixel total is Skin::maxSpritePixels; tests give a smaller one.
    explicit SkinCache (std::int64_t spritePixelTotal = Skin::maxSpritePixels) : pixelTotal (spritePixelTotal) {}

    // The cached skin copied into out, read from the skins root and cached first when needed.
    // The lock is held across the disk read. False leaves out untouched; failures are not
    // remembered, so the next call reads the disk again.
    bool getOrLoad (const juce::String& name, Skin& out);

    // The pixels the cached skins hold, as the total counts them.
    std::int64_t getHeldPixels() const;

private:
    using References = std::unordered_map<const juce::ImagePixelData*, int>;
    References referencesInCache() const;
    bool isShown (const Skin& skin, const References& references) const;
    std::int64_t heldPixels (bool onlyShown) const;
    bool worthReadingAgain (const juce::String& name) const;
    std::int64_t letGoOfSkinsNotShown();

    const std::int64_t pixelTotal;
    std::map<juce::String, Skin> skins;
    std::map<juce::String, std::int64_t> shortOfRoom; // skins whose read left sprites out: the room it had
    juce::CriticalSection lock;
};

// The skins root (the bundle's "skins", else the application-data one); empty when none exists.
juce::File getDefaultSkinsRoot();

// Reads the named skin's folder under the skins root into out. False, leaving out untouched, when
// there is no such folder or it holds no readable skin.
bool readSkinFromSkinsRoot (const juce::String& name, Skin& out);

// The same with the sprites charged to the given budget.
bool readSkinFromSkinsRoot (const juce::String& name, Skin& out, SpriteBudget& budget);

// How a knob shows and maps its parameter.
struct KnobSpec
{
    juce::String paramId;
    juce::String elementKey; // skin element stem (ID without "-knob") and controls-file key
    float imageAngleDeg = 0.0f;
    float minAngleDeg = -120.0f, maxAngleDeg = 120.0f;
    juce::String unitSuffix;
    std::int32_t decimals = 0;
    bool frequencyDisplay = false;
};

// The four knobs; the controls file can override the three angles of each row.
extern std::vector<KnobSpec> knobSpecs;

// VU needle angles in degrees at -20, 0 and +3 VU.
struct VuCalibration
{
    float minAngleDeg = 0.0f, zeroAngleDeg = 117.4f, maxAngleDeg = 135.0f;
};

// Needle calibration per skin name, from the controls file; empty at start.
extern std::unordered_map<std::string, VuCalibration> vuPerSkin;

// First row of knobSpecs for the parameter, or null.
const KnobSpec* findKnobSpec (const juce::String& paramId);

// Applies a controls file: knob angle overrides (sticky for the process) and the VU table,
// which every readable file replaces whole. A missing or unreadable file changes nothing.
void loadKnobSpecOverrides (const juce::File& controlsFile);

// The skin's needle calibration, else {0, 117.4, 135}.
VuCalibration getVuCalibrationForSkin (const juce::String& skinName);
} // namespace zantor::gui
