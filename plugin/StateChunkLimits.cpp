// SPDX-License-Identifier: GPL-3.0-or-later
#include "plugin/StateChunkLimits.h"

#include "core/XmlNesting.h"
#include "plugin/StateChunkFrame.h"
#include "plugin/StateIdentityText.h"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <vector>

namespace zantor::statechunk
{
namespace
{
const juce::Identifier& idKey()
{
    static const juce::Identifier key ("id");
    return key;
}

const juce::Identifier& valueKey()
{
    static const juce::Identifier key ("value");
    return key;
}

const juce::Identifier& versionKey()
{
    static const juce::Identifier key ("version");
    return key;
}

const juce::Identifier& indexKey()
{
    static const juce::Identifier key ("index");
    return key;
}

const juce::Identifier& occupiedKey()
{
    static const juce::Identifier key ("occupied");
    return key;
}

const juce::Identifier& nameKey()
{
    static const juce::Identifier key ("name");
    return key;
}

const juce::Identifier& previousValuesType()
{
    static const juce::Identifier type ("ZantorPreviousValues");
    return type;
}

const juce::Identifier& favouritesType()
{
    static const juce::Identifier type ("Favourites");
    return type;
}

constexpr int kNumFavouriteSlots = 5;

// The root element of a chunk is nesting level 1, "Favourites" 2, "Slot" 3, a favourite's tree 4.
constexpr int kStateRootLevel = 1;
constexpr int kFavouriteTreeLevel = 4;

// The default XML declaration and the space the frame writes before the root element.
constexpr std::size_t kDeclarationBytes = 39;

//==============================================================================
// Lengths as JUCE's XmlElement writes them.

// The characters JUCE writes as they are; every other one is escaped.
bool isWrittenAsIs (juce::uint32 c) noexcept
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c)
    {
        case ' ':
        case '.':
        case ',':
        case ';':
        case ':':
        case '-':
        case '(':
        case ')':
        case '_':
        case '+':
        case '=':
        case '?':
        case '!':
        case '$':
        case '#':
        case '@':
        case '[':
        case ']':
        case '/':
        case '|':
        case '*':
        case '%':
        case '~':
        case '{':
        case '}':
        case '\'':
        case '\\': return true;
        default: return false;
    }
}

std::size_t decimalLength (std::int64_t v) noexcept
{
    std::size_t n = v < 0 ? 2 : 1;
    for (auto u = v < 0 ? -(std::uint64_t) v : (std::uint64_t) v; u >= 10; u /= 10)
        ++n;
    return n;
}

// "&amp;", "&quot;", "&lt;", "&gt;", and "&#" decimal ";" for the rest (new lines included, as
// in attribute values).
std::size_t escapedCharLength (juce::uint32 c) noexcept
{
    if (isWrittenAsIs (c))
        return 1;
    switch (c)
    {
        case '&': return 5;
        case '"': return 6;
        case '<':
        case '>': return 4;
        default: return 3 + decimalLength ((int) c);
    }
}

// Stops counting once past stopAbove.
std::size_t escapedLength (const juce::String& text, std::size_t stopAbove) noexcept
{
    std::size_t n = 0;
    for (auto p = text.getCharPointer(); n <= stopAbove;)
    {
        const auto c = (juce::uint32) p.getAndAdvance();
        if (c == 0)
            break;
        n += escapedCharLength (c);
    }
    return n;
}

// One attribute: a space, the name, '=', the quoted value. Binary data goes out as
// "base64:" + name, its size, '.', and one character per six bits.
std::size_t attributeLength (const juce::Identifier& name, const juce::var& value, std::size_t stopAbove)
{
    const auto nameBytes = name.toString().getNumBytesAsUTF8();
    if (const auto* block = value.getBinaryData())
    {
        const auto size = block->getSize();
        return 1 + 7 + nameBytes + 2 + decimalLength ((std::int64_t) size) + 1 + (size * 8 + 5) / 6 + 1;
    }
    return 1 + nameBytes + 2 + escapedLength (value.toString(), stopAbove) + 1;
}

class WrittenFormWalker
{
public:
    explicit WrittenFormWalker (std::size_t limit) : maxBytes (limit) {}

    // Adds the element's bytes; returns its nesting.
    int element (const juce::ValueTree& tree, int maxNesting)
    {
        const auto type = tree.getType().toString();
        const int numProperties = tree.getNumProperties();
        if (! xml::isXmlName (type) || numProperties > kMaxAttributesPerElement)
            return fail();

        const auto typeBytes = type.getNumBytesAsUTF8();
        add (1 + typeBytes);
        for (int i = 0; i < numProperties && form.fits; ++i)
        {
            const auto name = tree.getPropertyName (i);
            if (! xml::isXmlName (name.toString()) || isRepeated (tree, i))
                return fail();
            add (attributeLength (name, tree.getProperty (name), remaining()));
        }

        const int numChildren = tree.getNumChildren();
        if (numChildren == 0)
        {
            add (2);
            return 0;
        }
        if (maxNesting < 1)
            return fail();

        add (1 + 2 + typeBytes + 1);
        int deepest = 0;
        for (int i = 0; i < numChildren && form.fits; ++i)
            deepest = std::max (deepest, element (tree.getChild (i), maxNesting - 1));
        return 1 + deepest;
    }

    WrittenForm form;

private:
    // JUCE writes a repeated attribute name once, with the last value: not the tree as it is.
    static bool isRepeated (const juce::ValueTree& tree, int index)
    {
        const auto name = tree.getPropertyName (index);
        for (int i = 0; i < index; ++i)
            if (tree.getPropertyName (i) == name)
                return true;
        return false;
    }

    int fail() noexcept
    {
        form.fits = false;
        return 0;
    }

    void add (std::size_t n) noexcept
    {
        form.bytes += n;
        if (form.bytes > maxBytes)
            form.fits = false;
    }

    std::size_t remaining() const noexcept { return form.bytes >= maxBytes ? 0 : maxBytes - form.bytes; }

    const std::size_t maxBytes;
};

//==============================================================================
// What a tree keeps.

// How much of what this version does not know one tree may keep.
struct Allowance
{
    int unknownItems;
    int unknownPreviousValues;
};

constexpr Allowance kKeepExtras { kMaxUnknownItems, kMaxUnknownPreviousValues };
constexpr Allowance kKnownOnly { 0, 0 };

// The unknown attributes and children of one tree: the first ones looked at, each kept when it
// fits in what is left.
class ExtrasBudget
{
public:
    ExtrasBudget (int maxItems, int treeLevel) : itemsLeft (maxItems), maxNesting (kMaxNesting - treeLevel) {}

    bool canLook() const noexcept { return itemsLeft > 0; }

    bool takeAttribute (const juce::Identifier& name, const juce::var& value)
    {
        if (! look() || ! xml::isXmlName (name.toString()))
            return false;
        return spend (attributeLength (name, value, kMaxUnknownBytes - bytesUsed));
    }

    bool takeChild (const juce::ValueTree& child)
    {
        if (! look())
            return false;
        const auto form = measureWritten (child, kMaxUnknownBytes - bytesUsed, maxNesting);
        return form.fits && spend (form.bytes);
    }

private:
    bool look() noexcept
    {
        if (itemsLeft <= 0)
            return false;
        --itemsLeft;
        return true;
    }

    bool spend (std::size_t bytes) noexcept
    {
        if (bytes > kMaxUnknownBytes - bytesUsed)
            return false;
        bytesUsed += bytes;
        return true;
    }

    int itemsLeft;
    const int maxNesting;
    std::size_t bytesUsed = 0;
};

juce::Identifier typeOrElse (const juce::ValueTree& tree, const char* fallback)
{
    return xml::isXmlName (tree.getType().toString()) ? tree.getType() : juce::Identifier (fallback);
}

// A number as the restore reads it: a text longer than any number needs (or a value that is no
// number or text) becomes the number it reads as.
juce::var boundedNumber (const juce::var& v)
{
    if (v.isString() ? v.toString().length() <= kMaxNumberTextLength
                     : (v.isVoid() || v.isBool() || v.isInt() || v.isInt64() || v.isDouble()))
        return v;
    return (double) v;
}

// The eight root attributes this version writes and reads.
bool isRootAttribute (const juce::Identifier& name)
{
    static const std::array<juce::Identifier, 8> names { "zantorInstanceSeed", "consoleUuid",   "selectedSkin",
                                                         "editorWidth",        "groupId",       "lastPresetName",
                                                         "lastPresetSource",   "presetModified" };
    return std::find (names.begin(), names.end(), name) != names.end();
}

// A root attribute as the restore reads it: the preset name and kind cut to length; any other
// text longer than kMaxNumberTextLength replaced by what the restore makes of it (a skin name that
// long is none the restore accepts, so it becomes empty).
juce::var boundedRootAttribute (const juce::Identifier& name, const juce::var& value)
{
    const auto text = value.toString();
    if (name == juce::Identifier ("lastPresetName") || name == juce::Identifier ("lastPresetSource"))
        return boundedText (text);
    if (text.length() <= kMaxNumberTextLength)
        return value;
    if (name == juce::Identifier ("zantorInstanceSeed"))
        return toHex64 (hexToUInt64 (text));
    if (name == juce::Identifier ("consoleUuid"))
    {
        const auto words = uuidWordsFromText (text);
        return toHex64 (words.a) + "-" + toHex64 (words.b);
    }
    if (name == juce::Identifier ("selectedSkin"))
        return juce::String();
    return (int) value;
}

// A parameter's entry: its type, id and value only.
juce::ValueTree parameterEntry (const juce::ValueTree& child, const juce::String& id)
{
    juce::ValueTree entry (typeOrElse (child, "PARAM"));
    entry.setProperty (idKey(), id, nullptr);
    if (child.hasProperty (valueKey()))
        entry.setProperty (valueKey(), boundedNumber (child.getProperty (valueKey())), nullptr);
    return entry;
}

// The previous values as the restore reads them (a later entry of an id replaces an earlier one):
// every known id, and the first unknown ones within the allowance, each once with its last value.
juce::ValueTree boundedPreviousValues (const juce::ValueTree& previous, const juce::StringArray& knownIds,
                                       Allowance allowance)
{
    juce::ValueTree kept (previousValuesType());
    if (previous.hasProperty (versionKey()))
        kept.setProperty (versionKey(), boundedNumber (previous.getProperty (versionKey())), nullptr);

    std::map<juce::String, juce::ValueTree> entries;
    int unknownIds = 0;
    for (const auto& child : previous)
    {
        const auto id = child.getProperty (idKey()).toString();
        if (id.isEmpty())
            continue;
        auto& entry = entries[id];
        if (! entry.isValid())
        {
            if (! knownIds.contains (id))
            {
                if (unknownIds >= allowance.unknownPreviousValues || id.length() > kMaxUnknownIdLength)
                {
                    entries.erase (id);
                    continue;
                }
                ++unknownIds;
            }
            entry = juce::ValueTree ("Param");
            entry.setProperty (idKey(), id, nullptr);
            kept.appendChild (entry, nullptr);
        }
        entry.setProperty (valueKey(), boundedNumber (child.getProperty (valueKey(), 0.0)), nullptr);
    }
    return kept;
}

juce::ValueTree boundedTree (const juce::ValueTree& tree, const juce::StringArray& knownIds, int level,
                             Allowance allowance);

// The favourite slots as the restore reads them: for each index 1..5, the last entry (its flag
// and name) and the last occupied entry with a tree (its tree), which may be the same; the rest
// changes nothing the restore keeps.
juce::ValueTree boundedFavourites (const juce::ValueTree& favourites, const juce::StringArray& knownIds,
                                   Allowance allowance)
{
    const int numChildren = favourites.getNumChildren();
    std::vector<int> indexes ((size_t) numChildren, 0);
    std::array<int, kNumFavouriteSlots + 1> lastEntry {}, lastTree {};
    lastEntry.fill (-1);
    lastTree.fill (-1);
    for (int i = 0; i < numChildren; ++i)
    {
        const auto slot = favourites.getChild (i);
        const int index = slot.getProperty (indexKey(), 0);
        if (index < 1 || index > kNumFavouriteSlots)
            continue;
        indexes[(size_t) i] = index;
        lastEntry[(size_t) index] = i;
        if ((int) slot.getProperty (occupiedKey(), 0) != 0 && slot.getNumChildren() > 0)
            lastTree[(size_t) index] = i;
    }

    juce::ValueTree kept (favouritesType());
    for (int i = 0; i < numChildren; ++i)
    {
        const int index = indexes[(size_t) i];
        if (index == 0 || (lastEntry[(size_t) index] != i && lastTree[(size_t) index] != i))
            continue;
        const auto slot = favourites.getChild (i);
        juce::ValueTree entry (typeOrElse (slot, "Slot"));
        entry.setProperty (indexKey(), index, nullptr);
        entry.setProperty (occupiedKey(), (int) slot.getProperty (occupiedKey(), 0) != 0 ? 1 : 0, nullptr);
        if (slot.hasProperty (nameKey()))
            entry.setProperty (nameKey(), boundedText (slot.getProperty (nameKey()).toString()), nullptr);
        if (lastTree[(size_t) index] == i)
            entry.appendChild (boundedTree (slot.getChild (0), knownIds, kFavouriteTreeLevel, allowance), nullptr);
        kept.appendChild (entry, nullptr);
    }
    return kept;
}

// A parameter tree (the state's root, level 1, or a favourite's tree, level 4) as it is kept.
// At the state's root the eight root attributes are known, and its last "ZantorPreviousValues"
// and "Favourites" children are bounded in their own ways; at every level the last child that
// carries a known parameter's id (the one JUCE's parameter tree binds) is that parameter's entry.
juce::ValueTree boundedTree (const juce::ValueTree& tree, const juce::StringArray& knownIds, int level,
                             Allowance allowance)
{
    const bool isStateRoot = level == kStateRootLevel;
    juce::ValueTree kept (isStateRoot ? tree.getType() : typeOrElse (tree, "ZANTOR_STATE"));
    ExtrasBudget extras (allowance.unknownItems, level);

    // Attributes in their order. Of a repeated name only the first is ever read.
    const int numProperties = tree.getNumProperties();
    for (int i = 0; i < numProperties; ++i)
    {
        const auto name = tree.getPropertyName (i);
        const bool known = isStateRoot && isRootAttribute (name);
        if ((! known && ! extras.canLook()) || kept.hasProperty (name))
            continue;
        const auto& value = tree.getProperty (name);
        if (known)
            kept.setProperty (name, boundedRootAttribute (name, value), nullptr);
        else if (extras.takeAttribute (name, value))
            kept.setProperty (name, value, nullptr);
    }

    // Children in their order.
    enum class Kind : unsigned char
    {
        extra,
        dropped,
        parameter,
        previousValues,
        favourites
    };
    const int numChildren = tree.getNumChildren();
    std::vector<Kind> kinds ((size_t) numChildren, Kind::extra);
    std::vector<int> parameterIndexes ((size_t) numChildren, -1);
    std::vector<int> lastEntry ((size_t) knownIds.size(), -1);
    int lastPrevious = -1, lastFavourites = -1;
    for (int i = 0; i < numChildren; ++i)
    {
        const auto child = tree.getChild (i);
        auto& kind = kinds[(size_t) i];
        if (isStateRoot && (child.hasType (previousValuesType()) || child.hasType (favouritesType())))
        {
            kind = Kind::dropped;
            (child.hasType (previousValuesType()) ? lastPrevious : lastFavourites) = i;
            continue;
        }
        const int known = knownIds.indexOf (child.getProperty (idKey()).toString());
        if (known < 0)
            continue;
        auto& last = lastEntry[(size_t) known];
        if (last >= 0)
            kinds[(size_t) last] = Kind::dropped;
        last = i;
        kind = Kind::parameter;
        parameterIndexes[(size_t) i] = known;
    }
    if (lastPrevious >= 0)
        kinds[(size_t) lastPrevious] = Kind::previousValues;
    if (lastFavourites >= 0)
        kinds[(size_t) lastFavourites] = Kind::favourites;

    for (int i = 0; i < numChildren; ++i)
    {
        const auto child = tree.getChild (i);
        switch (kinds[(size_t) i])
        {
            case Kind::dropped: break;
            case Kind::parameter:
                kept.appendChild (parameterEntry (child, knownIds[parameterIndexes[(size_t) i]]), nullptr);
                break;
            case Kind::previousValues:
                kept.appendChild (boundedPreviousValues (child, knownIds, allowance), nullptr);
                break;
            case Kind::favourites: kept.appendChild (boundedFavourites (child, knownIds, allowance), nullptr); break;
            case Kind::extra:
                if (extras.takeChild (child))
                    kept.appendChild (child.createCopy(), nullptr);
                break;
        }
    }
    return kept;
}

// Writes the state and reads it back as the restore would.
bool writeAndReadBack (const juce::ValueTree& state, juce::MemoryBlock& dest)
{
    const auto xml = state.createXml();
    if (xml == nullptr)
        return false;
    writeFrame (*xml, dest);
    if (dest.getSize() > (std::size_t) std::numeric_limits<int>::max())
        return false;
    const auto readBack = parseChunk (dest.getData(), (int) dest.getSize());
    return readBack != nullptr && readBack->hasTagName (state.getType().toString());
}
} // namespace

juce::StringArray parameterIdsOf (juce::AudioProcessorValueTreeState& parameters)
{
    juce::StringArray ids;
    for (auto* p : parameters.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (parameters.getParameter (ranged->getParameterID()) == ranged)
                ids.add (ranged->getParameterID());
    return ids;
}

juce::String boundedText (const juce::String& text)
{
    auto end = text.getCharPointer();
    for (int i = 0; i < kMaxTextLength; ++i)
    {
        if (end.isEmpty())
            return text;
        ++end;
    }
    return end.isEmpty() ? text : juce::String (text.getCharPointer(), end);
}

juce::ValueTree boundedState (const juce::ValueTree& restored, const juce::StringArray& knownIds)
{
    if (! restored.isValid())
        return {};
    return boundedTree (restored, knownIds, kStateRootLevel, kKeepExtras);
}

juce::ValueTree boundedFavouriteTree (const juce::ValueTree& tree, const juce::StringArray& knownIds)
{
    if (! tree.isValid())
        return {};
    return boundedTree (tree, knownIds, kFavouriteTreeLevel, kKeepExtras);
}

bool mayStoreValueFor (const std::unordered_map<std::string, float>& values, const juce::String& id,
                       const juce::StringArray& knownIds)
{
    if (knownIds.contains (id) || values.find (id.toStdString()) != values.end())
        return true;
    if (id.length() > kMaxUnknownIdLength)
        return false;
    int unknownIds = 0;
    for (const auto& entry : values)
        if (! knownIds.contains (juce::String::fromUTF8 (entry.first.c_str(), (int) entry.first.size())))
            ++unknownIds;
    return unknownIds < kMaxUnknownPreviousValues;
}

WrittenForm measureWritten (const juce::ValueTree& tree, std::size_t maxBytes, int maxNesting)
{
    WrittenFormWalker walker (maxBytes);
    if (! tree.isValid())
    {
        walker.form.fits = false;
        return walker.form;
    }
    const int nesting = walker.element (tree, maxNesting);
    walker.form.nesting = nesting;
    if (nesting > maxNesting)
        walker.form.fits = false;
    return walker.form;
}

juce::ValueTree withoutUnknownExtras (const juce::ValueTree& state, const juce::StringArray& knownIds)
{
    if (! state.isValid())
        return {};
    return boundedTree (state, knownIds, kStateRootLevel, kKnownOnly);
}

void writeStateChunk (const juce::ValueTree& state, const juce::StringArray& knownIds, juce::MemoryBlock& dest)
{
    if (measureWritten (state, kMaxTextBytes - kDeclarationBytes, kMaxNesting).fits && writeAndReadBack (state, dest))
        return;

    // Never reached by a state within the limits above; the known settings alone always fit.
    const bool written = writeAndReadBack (withoutUnknownExtras (state, knownIds), dest);
    jassert (written);
    juce::ignoreUnused (written);
}
} // namespace zantor::statechunk
