// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/SkinLoader.h"

#include "core/Paths.h"
#include "core/SafeFileRead.h"
#include "gui/SpriteDecoder.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zantor::gui
{
namespace
{
constexpr double kLayoutNumberLimit = 100000.0;
const juce::String kLayoutFileName { "gui_layout.json" };

std::string keyOf (const juce::String& s) { return s.toStdString(); }

// A JSON object. juce::var counts arrays as objects too; the files' objects are only {...}.
bool isJsonObject (const juce::var& v) { return v.getDynamicObject() != nullptr; }

// A layout number as a double, converted as juce::var converts it (text counts too). Non-finite
// numbers are treated as absent.
bool readFiniteNumber (const juce::var& object, const juce::Identifier& key, double& out)
{
    if (auto* dynamic = object.getDynamicObject(); dynamic == nullptr || ! dynamic->hasProperty (key))
        return false;

    const auto value = (double) object[key];
    if (! std::isfinite (value))
        return false;

    out = value;
    return true;
}

// A layout integer: read as a double, clamped to +-100000 and truncated toward zero as var's own
// integer conversion does; fallback when absent or not finite. The clamp only makes the conversion
// safe: an element is then held to its canvas (Skin::elementFitsCanvas).
std::int32_t readLayoutInt (const juce::var& object, const juce::Identifier& key, std::int32_t fallback)
{
    double value = 0.0;
    if (! readFiniteNumber (object, key, value))
        return fallback;
    return (std::int32_t) juce::jlimit (-kLayoutNumberLimit, kLayoutNumberLimit, value);
}

// A number stored as a float: one that is finite as a double but too large for a float (1e300)
// would become infinite, and counts as non-finite too.
float readLayoutFloat (const juce::var& object, const juce::Identifier& key, float fallback)
{
    double value = 0.0;
    if (! readFiniteNumber (object, key, value) || std::abs (value) > (double) std::numeric_limits<float>::max())
        return fallback;
    return (float) value;
}

juce::String readText (const juce::var& object, const juce::Identifier& key, const juce::String& fallback)
{
    auto* dynamic = object.getDynamicObject();
    return dynamic != nullptr && dynamic->hasProperty (key) ? object[key].toString() : fallback;
}

bool endsWithIgnoringCase (const juce::String& text, const char* suffix) { return text.endsWithIgnoreCase (suffix); }

std::vector<KnobSpec> makeBuiltInKnobSpecs()
{
    return {
        { "input-gain", "input-gain", 0.0f, -120.0f, 120.0f, " dB", 1, false },
        { "output-gain", "output-gain", 0.0f, -120.0f, 120.0f, " dB", 1, false },
        { "inputtransformer-drive", "inputtransformer-drive", 0.0f, -120.0f, 120.0f, " %", 0, false },
        { "width-width", "width-width", 0.0f, -120.0f, 120.0f, " %", 0, false },
    };
}
} // namespace

std::vector<KnobSpec> knobSpecs = makeBuiltInKnobSpecs();
std::unordered_map<std::string, VuCalibration> vuPerSkin;

//==============================================================================
SkinImageIndex SkinImageIndex::build (const juce::File& folder)
{
    SkinImageIndex index;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::yes))
    {
        const auto fileName = file.getFileName();
        const auto underscore = fileName.indexOfChar ('_');
        if (underscore <= 0)
            continue;

        const auto key = keyOf (fileName.substring (0, underscore));
        if (endsWithIgnoringCase (fileName, ".png"))
            index.png.emplace (key, file); // emplace keeps an earlier entry
        else if (endsWithIgnoringCase (fileName, ".jpg"))
            index.jpeg.emplace (key, file);
    }
    return index;
}

//==============================================================================
SpriteBudget::SpriteBudget (std::int64_t pixels, std::function<std::int64_t()> makeRoomFn)
    : room (std::max ((std::int64_t) 0, pixels)), makeRoom (std::move (makeRoomFn))
{
}

bool SpriteBudget::charge (std::int64_t pixels)
{
    if (pixels > room - charged && makeRoom)
    {
        room += std::max ((std::int64_t) 0, makeRoom());
        makeRoom = nullptr; // asked once: no more room will come
    }
    if (pixels > room - charged)
    {
        refused = true;
        return false;
    }
    charged += pixels;
    return true;
}

namespace
{
// Decodes the sprite files of one folder read, each file once by its identity: every name of one
// file (elements that share a name, hard and symbolic links to it) gets the one image, or the one
// failure. A sprite is charged to the budget once its header passes, before it is decoded.
class SpriteReader
{
public:
    SpriteReader (int canvasWidth, int canvasHeight, SpriteBudget& b)
        : maxWidth (std::min (canvasWidth, maxSpriteSide)), maxHeight (std::min (canvasHeight, maxSpriteSide)),
          budget (b)
    {
    }

    juce::Image read (const juce::File& file)
    {
        const auto identity = files::identifyRegularFile (file);
        if (! identity)
            return {};
        if (const auto it = decoded.find (*identity); it != decoded.end())
            return it->second;

        // The file read is the one remembered: it may have been replaced after it was identified.
        files::FileIdentity readIdentity;
        juce::MemoryBlock bytes;
        juce::Image image;
        if (files::readRegularFileCapped (file, bytes, files::caps::spriteImage, &readIdentity))
        {
            if (const auto it = decoded.find (readIdentity); it != decoded.end())
                return it->second;
            image = decode (bytes);
            decoded.emplace (readIdentity, image);
        }
        decoded.emplace (*identity, image);
        return image;
    }

private:
    juce::Image decode (const juce::MemoryBlock& bytes)
    {
        const auto header = readImageHeader (bytes.getData(), bytes.getSize());
        if (! header || header->width > maxWidth || header->height > maxHeight
            || ! budget.charge ((std::int64_t) header->width * header->height))
            return {};
        return decodeSpriteImage (bytes.getData(), bytes.getSize(), maxWidth, maxHeight);
    }

    const int maxWidth, maxHeight;
    SpriteBudget& budget;
    std::unordered_map<files::FileIdentity, juce::Image, files::FileIdentityHash> decoded;
};
} // namespace

bool Skin::loadLayoutFromDirectory (const juce::File& folder)
{
    loaded = false;
    elements.clear();
    idIndex.clear();

    if (! folder.isDirectory())
        return false;

    const auto root = files::readJsonFile (folder.getChildFile (kLayoutFileName), files::caps::skinLayout);
    if (! isJsonObject (root))
        return false;

    name = readText (root, "skin", folder.getFileName());

    // A canvas dimension below 1 is ignored: the window divides by these. A side over the cap
    // makes a broken skin, and the canvas stays as it was.
    if (const auto canvas = root["canvas"]; isJsonObject (canvas))
    {
        const auto readDimension = [&canvas] (const char* key, std::int32_t absent, std::int32_t current)
        {
            if (! canvas.getDynamicObject()->hasProperty (key))
                return absent;
            const auto value = readLayoutInt (canvas, key, current);
            return value >= 1 ? value : current;
        };
        const auto width = readDimension ("width", kDefaultCanvasWidth, canvasWidth);
        const auto height = readDimension ("height", kDefaultCanvasHeight, canvasHeight);
        if (width > maxCanvasSide || height > maxCanvasSide)
            return false;
        canvasWidth = width;
        canvasHeight = height;
    }

    const auto list = root["elements"];
    if (! list.isArray())
        return false;
    if ((std::size_t) std::count_if (list.getArray()->begin(), list.getArray()->end(), isJsonObject) > maxElements)
        return false;

    const auto prefix = name + "-";

    for (const auto& entry : *list.getArray())
    {
        if (! isJsonObject (entry))
            continue;

        SkinElement element;
        element.name = readText (entry, "name", {});
        element.id = element.name.startsWith (prefix) ? element.name.substring (prefix.length()) : element.name;
        element.x = readLayoutInt (entry, "x", 0);
        element.y = readLayoutInt (entry, "y", 0);
        element.width = readLayoutInt (entry, "width", 0);
        element.height = readLayoutInt (entry, "height", 0);
        element.pivotX = readLayoutFloat (entry, "pivotX", 0.0f);
        element.pivotY = readLayoutFloat (entry, "pivotY", 0.0f);
        element.type = readText (entry, "type", "sprite");
        element.parameter = readText (entry, "parameter", {});

        if (! elementFitsCanvas (element.x, element.y, element.width, element.height, canvasWidth, canvasHeight))
            continue;

        idIndex[keyOf (element.id)] = elements.size();
        elements.push_back (std::move (element));
    }

    loaded = ! elements.empty();
    return loaded;
}

bool Skin::loadFromDirectory (const juce::File& folder)
{
    SpriteBudget budget (maxSpritePixels);
    return loadFromDirectory (folder, budget);
}

bool Skin::loadFromDirectory (const juce::File& folder, SpriteBudget& budget)
{
    if (! loadLayoutFromDirectory (folder))
        return false;

    const auto images = SkinImageIndex::build (folder);
    // No sprite may be larger than the canvas it is drawn on.
    SpriteReader sprites (canvasWidth, canvasHeight, budget);
    for (auto& element : elements)
    {
        const auto key = keyOf (element.name);
        if (auto it = images.png.find (key); it != images.png.end())
            element.image = sprites.read (it->second);
        else if (auto jt = images.jpeg.find (key); jt != images.jpeg.end())
            element.image = sprites.read (jt->second);
    }
    return loaded;
}

// An element is held to its canvas. One with a side longer than the canvas's, or lying wholly
// outside it, is broken and left out of the skin: no widget, nothing painted, not found by its ID
// (an earlier element of the same ID keeps it), and a layout whose every element is broken does
// not load. Keeping it without its sprite would not do: its rectangle alone makes a hotspot over
// the whole window or a child many times the window's size. An element partly outside keeps its
// rectangle as the layout gives it, so its sprite keeps its stretch and a turning widget its
// pivot; the window, which shows exactly the canvas, clips what lies beyond. So every element kept
// spans at most the canvas and starts within one canvas side of it, and nothing the window makes
// from one is larger than the window (needles, knobs and selectors add their fixed margins). The
// shipped skins lie wholly inside their canvases.
bool Skin::elementFitsCanvas (std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                              std::int32_t canvasWidth, std::int32_t canvasHeight) noexcept
{
    // Per axis: a span of positive length needs a pixel inside [0, side); an empty span (a zero
    // or negative size, which draws nothing) is a point that must lie within [0, side].
    const auto fits = [] (std::int64_t start, std::int64_t length, std::int64_t side)
    {
        if (length > side || -length > side)
            return false;
        if (length > 0)
            return start < side && start + length > 0;
        return start >= 0 && start <= side;
    };
    return fits (x, width, canvasWidth) && fits (y, height, canvasHeight);
}

const SkinElement* Skin::find (const juce::String& id) const
{
    const auto it = idIndex.find (keyOf (id));
    return it != idIndex.end() && it->second < elements.size() ? &elements[it->second] : nullptr;
}

//==============================================================================
bool SkinCache::getOrLoad (const juce::String& skinName, Skin& out)
{
    const juce::ScopedLock sl (lock);

    if (const auto it = skins.find (skinName); it != skins.end() && ! worthReadingAgain (skinName))
    {
        out = it->second;
        return true;
    }

    // A cached skin read again is not shown, so the read may let go of it for room like any other;
    // it is kept when the read fails before that (its folder gone meanwhile).
    SpriteBudget budget (pixelTotal - heldPixels (false), [this] { return letGoOfSkinsNotShown(); });
    Skin fresh;
    if (! readSkinFromSkinsRoot (skinName, fresh, budget))
    {
        const auto kept = skins.find (skinName);
        if (kept == skins.end())
            return false;
        out = kept->second;
        return true;
    }

    if (budget.leftSpritesOut())
        shortOfRoom[skinName] = budget.getRoom();
    else
        shortOfRoom.erase (skinName);
    skins.insert_or_assign (skinName, fresh);
    out = std::move (fresh);
    return true;
}

std::int64_t SkinCache::getHeldPixels() const
{
    const juce::ScopedLock sl (lock);
    return heldPixels (false);
}

// How many of each image's references the cache itself holds (one per element that has it).
SkinCache::References SkinCache::referencesInCache() const
{
    References references;
    for (const auto& entry : skins)
        for (const auto& element : entry.second.elements)
            if (element.image.isValid())
                ++references[element.image.getPixelData()];
    return references;
}

bool SkinCache::isShown (const Skin& skin, const References& references) const
{
    for (const auto& element : skin.elements)
        if (element.image.isValid())
            if (const auto it = references.find (element.image.getPixelData());
                it != references.end() && element.image.getReferenceCount() > it->second)
                return true;
    return false;
}

// The pixels of the cached skins' images (of the shown skins only, when asked), each image once.
std::int64_t SkinCache::heldPixels (bool onlyShown) const
{
    const auto references = referencesInCache();
    std::unordered_map<const juce::ImagePixelData*, std::int64_t> images;
    for (const auto& entry : skins)
        if (! onlyShown || isShown (entry.second, references))
            for (const auto& element : entry.second.elements)
                if (element.image.isValid())
                    images.emplace (element.image.getPixelData(),
                                    (std::int64_t) element.image.getWidth() * element.image.getHeight());

    std::int64_t total = 0;
    for (const auto& image : images)
        total += image.second;
    return total;
}

// A read again of a skin that ran short of room is worth it when nothing shows the cached one and
// the skins that cannot be let go leave more room than that read had.
bool SkinCache::worthReadingAgain (const juce::String& name) const
{
    const auto shortOf = shortOfRoom.find (name);
    const auto entry = skins.find (name);
    return shortOf != shortOfRoom.end() && entry != skins.end() && ! isShown (entry->second, referencesInCache())
           && pixelTotal - heldPixels (true) > shortOf->second;
}

// Lets go of every cached skin that holds images and is shown by nothing outside the cache;
// returns the pixels that freed.
std::int64_t SkinCache::letGoOfSkinsNotShown()
{
    const auto before = heldPixels (false);
    const auto references = referencesInCache();
    for (auto it = skins.begin(); it != skins.end();)
    {
        const auto& skin = it->second;
        const bool holdsImages = std::any_of (skin.elements.begin(), skin.elements.end(),
                                              [] (const SkinElement& e) { return e.image.isValid(); });
        if (holdsImages && ! isShown (skin, references))
        {
            shortOfRoom.erase (it->first);
            it = skins.erase (it);
        }
        else
        {
            ++it;
        }
    }
    return before - heldPixels (false);
}

juce::File getDefaultSkinsRoot() { return paths::resolveSkinsRoot(); }

bool readSkinFromSkinsRoot (const juce::String& name, Skin& out)
{
    SpriteBudget budget (Skin::maxSpritePixels);
    return readSkinFromSkinsRoot (name, out, budget);
}

bool readSkinFromSkinsRoot (const juce::String& name, Skin& out, SpriteBudget& budget)
{
    const auto root = getDefaultSkinsRoot();
    if (! root.isDirectory())
        return false;

    const auto folder = root.getChildFile (name);
    if (! folder.isDirectory())
        return false;

    Skin fresh;
    if (! fresh.loadFromDirectory (folder, budget) || ! fresh.loaded)
        return false;
    out = std::move (fresh);
    return true;
}

//==============================================================================
const KnobSpec* findKnobSpec (const juce::String& paramId)
{
    for (const auto& spec : knobSpecs)
        if (spec.paramId == paramId)
            return &spec;
    return nullptr;
}

void loadKnobSpecOverrides (const juce::File& controlsFile)
{
    const auto root = files::readJsonFile (controlsFile, files::caps::controlsFile);
    if (! isJsonObject (root))
        return;

    if (const auto knobs = root["knobs"]; isJsonObject (knobs))
    {
        for (const auto& property : knobs.getDynamicObject()->getProperties())
        {
            if (! isJsonObject (property.value))
                continue;

            const auto key = property.name.toString();
            auto row = std::find_if (knobSpecs.begin(), knobSpecs.end(),
                                     [&key] (const KnobSpec& s) { return s.elementKey == key; });
            if (row == knobSpecs.end())
                continue;

            // A non-finite angle is ignored: the field keeps its value.
            row->imageAngleDeg = readLayoutFloat (property.value, "imageAngleDeg", row->imageAngleDeg);
            row->minAngleDeg = readLayoutFloat (property.value, "minAngleDeg", row->minAngleDeg);
            row->maxAngleDeg = readLayoutFloat (property.value, "maxAngleDeg", row->maxAngleDeg);
        }
    }

    vuPerSkin.clear();

    if (const auto perSkin = root["vu_per_skin"]; isJsonObject (perSkin))
    {
        for (const auto& property : perSkin.getDynamicObject()->getProperties())
        {
            if (! isJsonObject (property.value))
                continue;

            const auto minAngle = readLayoutFloat (property.value, "minAngleDeg", 0.0f);
            const auto maxAngle = readLayoutFloat (property.value, "maxAngleDeg", 135.0f);
            // 20/23 in single precision: 0 VU sits 20 of the 23 dB from -20 to +3 along the arc.
            const float defaultZero = minAngle + (maxAngle - minAngle) * 0.8695652f;
            const auto zeroAngle = readLayoutFloat (property.value, "zeroAngleDeg", defaultZero);
            vuPerSkin[keyOf (property.name.toString())] = { minAngle, zeroAngle, maxAngle };
        }
    }
}

VuCalibration getVuCalibrationForSkin (const juce::String& skinName)
{
    const auto it = vuPerSkin.find (keyOf (skinName));
    return it != vuPerSkin.end() ? it->second : VuCalibration {};
}
} // namespace zantor::gui
