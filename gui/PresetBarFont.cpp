// SPDX-License-Identifier: GPL-3.0-or-later
// The preset bar's typeface: the preferred face, and on Linux a stand-in for the characters it
// lacks (see barFont).

#include "gui/PresetBar.h"
#include "gui/PresetBarStyle.h"

#include <map>
#include <vector>

#if (JUCE_LINUX || JUCE_BSD) && JUCE_MAJOR_VERSION < 8
# include <fontconfig/fontconfig.h>
#endif

namespace zantor::gui
{
const juce::String& presetBarFontName()
{
    static const juce::String name = []
    {
        const auto installed = juce::Font::findAllTypefaceNames();
        for (const char* preferred : { "SF Pro Display", "Helvetica Neue", "Inter" })
            if (installed.contains (preferred)) // exact, case-sensitive
                return juce::String (preferred);
        return juce::Font::getDefaultSansSerifFontName();
    }();
    return name;
}

namespace
{
juce::Font plainFont (const juce::String& typefaceName, int px)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (typefaceName, (float) px, juce::Font::plain));
#else
    return juce::Font (typefaceName, (float) px, juce::Font::plain);
#endif
}

#if (JUCE_LINUX || JUCE_BSD) && JUCE_MAJOR_VERSION < 8
// The bar's typeface, standing in for itself where it has glyphs and drawing every other character
// from the first installed typeface that has one, in the order the system's font configuration
// (fontconfig) gives for standing in for the bar's typeface. The framework's typefaces here draw
// a box for a character they lack instead of handing it on, so the hand-over happens here, for a
// run of characters at a time: text the bar's typeface covers goes to it whole and is laid out and
// drawn exactly as in that typeface. A glyph of a stand-in typeface carries the stand-in's place
// in the list above the glyph number (which is the character here). Message thread only.
class FallbackTypeface final : public juce::Typeface
{
public:
    explicit FallbackTypeface (juce::Typeface::Ptr ownFace)
        : juce::Typeface (ownFace->getName(), ownFace->getStyle()), faces { ownFace }
    {
    }

    ~FallbackTypeface() override
    {
        if (sorted != nullptr)
            FcFontSetDestroy (sorted);
    }

    float getAscent() const override { return faces.front()->getAscent(); }
    float getDescent() const override { return faces.front()->getDescent(); }
    float getHeightToPointsFactor() const override { return faces.front()->getHeightToPointsFactor(); }
    bool isHinted() const override { return faces.front()->isHinted(); }

    float getStringWidth (const juce::String& text) override
    {
        float width = 0.0f;
        forEachRun (text,
                    [&] (juce::Typeface& face, int, const juce::String& run) { width += face.getStringWidth (run); });
        return width;
    }

    void getGlyphPositions (const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& xOffsets) override
    {
        if (ownFaceCovers (text))
        {
            faces.front()->getGlyphPositions (text, glyphs, xOffsets);
            return;
        }

        xOffsets.add (0.0f);
        float x = 0.0f;
        forEachRun (text,
                    [&] (juce::Typeface& face, int faceIndex, const juce::String& run)
                    {
                        juce::Array<int> runGlyphs;
                        juce::Array<float> runOffsets;
                        face.getGlyphPositions (run, runGlyphs, runOffsets);
                        for (int i = 0; i < runGlyphs.size() && i + 1 < runOffsets.size(); ++i)
                        {
                            glyphs.add (faceIndex == 0 ? runGlyphs[i]
                                                       : (faceIndex << kFaceShift) | (runGlyphs[i] & kGlyphMask));
                            xOffsets.add (x + runOffsets[i + 1]);
                        }
                        if (! runOffsets.isEmpty())
                            x += runOffsets.getLast();
                    });
    }

    bool getOutlineForGlyph (int glyph, juce::Path& path) override
    {
        const auto [face, number] = faceOf (glyph);
        return face.getOutlineForGlyph (number, path);
    }

    juce::EdgeTable* getEdgeTableForGlyph (int glyph, const juce::AffineTransform& transform, float fontHeight) override
    {
        const auto [face, number] = faceOf (glyph);
        return face.getEdgeTableForGlyph (number, transform, fontHeight);
    }

private:
    static constexpr int kFaceShift = 21; // above every character
    static constexpr int kGlyphMask = (1 << kFaceShift) - 1;
    static constexpr size_t kMaxFaces = (size_t) 1 << (31 - kFaceShift); // indexes clear of the sign bit

    struct StandIn
    {
        juce::String family;
        FcCharSet* glyphs; // owned by sorted
    };

    // The typefaces that may stand in, in their order, and the characters the bar's own has:
    // asked of fontconfig when the first character outside ASCII arrives.
    void loadOrder()
    {
        if (orderLoaded)
            return;
        orderLoaded = true;

        FcConfig* config = FcConfigGetCurrent();
        FcPattern* pattern = FcPatternCreate();
        if (config != nullptr && pattern != nullptr)
        {
            FcPatternAddString (pattern, FC_FAMILY, reinterpret_cast<const FcChar8*> (name.toRawUTF8()));
            FcConfigSubstitute (config, pattern, FcMatchPattern);
            FcDefaultSubstitute (pattern);
            FcResult result = FcResultNoMatch;
            sorted = FcFontSort (config, pattern, FcFalse, nullptr, &result);
        }
        if (pattern != nullptr)
            FcPatternDestroy (pattern);
        if (sorted == nullptr)
            return;

        const auto known = juce::Font::findAllTypefaceNames();
        for (int i = 0; i < sorted->nfont; ++i)
        {
            FcCharSet* glyphs = nullptr;
            if (FcPatternGetCharSet (sorted->fonts[i], FC_CHARSET, 0, &glyphs) != FcResultMatch)
                continue;
            FcChar8* family = nullptr;
            for (int n = 0; FcPatternGetString (sorted->fonts[i], FC_FAMILY, n, &family) == FcResultMatch; ++n)
            {
                const auto familyName = juce::String::fromUTF8 (reinterpret_cast<const char*> (family));
                if (familyName == name)
                {
                    if (ownGlyphs == nullptr)
                        ownGlyphs = glyphs;
                    break;
                }
                if (known.contains (familyName))
                {
                    standIns.push_back ({ familyName, glyphs });
                    break;
                }
            }
        }
    }

    bool ownFaceHas (juce::juce_wchar c)
    {
        if (c < 0x80)
            return true;
        loadOrder();
        return ownGlyphs == nullptr || FcCharSetHasChar (ownGlyphs, (FcChar32) c);
    }

    bool ownFaceCovers (const juce::String& text)
    {
        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
            if (! ownFaceHas (*p))
                return false;
        return true;
    }

    // The index in faces of the typeface that draws c (0: the bar's own), loading a stand-in the
    // first time it is needed. A character no installed typeface has stays with the bar's own.
    int faceIndexFor (juce::juce_wchar c)
    {
        if (ownFaceHas (c))
            return 0;
        const auto known = chosen.find (c);
        if (known != chosen.end())
            return known->second;

        int index = 0;
        for (const auto& standIn : standIns)
        {
            if (! FcCharSetHasChar (standIn.glyphs, (FcChar32) c))
                continue;
            const auto loaded = loadedFamilies.indexOf (standIn.family);
            if (loaded >= 0)
            {
                index = loaded + 1;
            }
            else if (faces.size() < kMaxFaces)
            {
                faces.push_back (plainFont (standIn.family, 12).getTypefacePtr());
                loadedFamilies.add (standIn.family);
                index = (int) faces.size() - 1;
            }
            break;
        }
        return chosen[c] = index;
    }

    template <typename Callback>
    void forEachRun (const juce::String& text, Callback&& callback)
    {
        auto p = text.getCharPointer();
        while (! p.isEmpty())
        {
            const auto start = p;
            const int index = faceIndexFor (*p);
            do
                ++p;
            while (! p.isEmpty() && faceIndexFor (*p) == index);
            callback (*faces[(size_t) index], index, juce::String (start, p));
        }
    }

    std::pair<juce::Typeface&, int> faceOf (int glyph) const
    {
        const int index = glyph >> kFaceShift;
        if (index <= 0 || (size_t) index >= faces.size())
            return { *faces.front(), glyph };
        return { *faces[(size_t) index], glyph & kGlyphMask };
    }

    std::vector<juce::Typeface::Ptr> faces; // the bar's own, then stand-ins as they are needed
    juce::StringArray loadedFamilies;       // the stand-ins' families, from faces[1] on
    std::map<juce::juce_wchar, int> chosen; // characters the bar's own lacks, and their face
    bool orderLoaded = false;
    FcFontSet* sorted = nullptr;
    FcCharSet* ownGlyphs = nullptr; // owned by sorted; null: taken to have every glyph
    std::vector<StandIn> standIns;
};

// The one fallback typeface of the process, released when the framework shuts down.
struct BarTypeface : private juce::DeletedAtShutdown
{
    juce::Typeface::Ptr typeface { new FallbackTypeface (plainFont (presetBarFontName(), 12).getTypefacePtr()) };

    ~BarTypeface() override { clearSingletonInstance(); }

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (BarTypeface)
};

JUCE_IMPLEMENT_SINGLETON (BarTypeface)
#endif
} // namespace

juce::Font barFont (int px)
{
#if (JUCE_LINUX || JUCE_BSD) && JUCE_MAJOR_VERSION < 8
    return juce::Font (BarTypeface::getInstance()->typeface).withHeight ((float) px);
#else
    // Elsewhere the system's typefaces hand characters they lack on to others by themselves.
    return plainFont (presetBarFontName(), px);
#endif
}

float barstyle::lineWidth (const juce::Font& font, const juce::String& text)
{
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    font.getGlyphPositions (text, glyphs, offsets);
    return offsets.isEmpty() ? 0.0f : offsets.getLast();
}
} // namespace zantor::gui
