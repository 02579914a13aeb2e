#include "gui/PresetBar.h"

#include "core/Paths.h"
#include "core/ZantorParams.h"
#include "gui/Rounding.h"
#include "presets/FactoryPresets.h"
#include "presets/UserPresetIO.h"

#include <cstdlib>
#include <map>
#include <vector>

#if (JUCE_LINUX || JUCE_BSD) && JUCE_MAJOR_VERSION < 8
 #include <fontconfig/fontconfig.h>
#endif

namespace zantor::gui
{
namespace
{
// Colours of the bar, its menu rows and its popup (ARGB).
const juce::Colour kBarBackground { 0xdc1a1c1fu };
const juce::Colour kBarBorder { 0xff3a3d42u };
const juce::Colour kNameBackground { 0xff2a2d32u };
const juce::Colour kNameHoverBg { 0xff35383eu };
const juce::Colour kNameBorder { 0xff505358u };
const juce::Colour kNameText { 0xffedeff2u };
const juce::Colour kNameModifiedText { 0xffd8aa48u };
const juce::Colour kButtonBackground { 0xff2e3138u };
const juce::Colour kButtonHoverBg { 0xff3b3f47u };
const juce::Colour kButtonText { 0xffd8dbe0u };
const juce::Colour kButtonTextMuted { 0xff7a7d82u };
const juce::Colour kAmberLit { 0xffe7b04du };
const juce::Colour kMainsOffBlue { 0xff3c6ba0u };
const juce::Colour kDeleteMark { 0xff8a8c90u };
const juce::Colour kDeleteMarkHover { 0xffd8dbe0u };
const juce::Colour kConfirmBackground { 0xff23252au };
const juce::Colour kConfirmBorder { 0xff505358u };
const juce::Colour kConfirmText { 0xffedeff2u };
const juce::Colour kRenameHighlight { 76, 118, 168 };
const juce::Colour kRenameFocusedOutline { 108, 156, 220 };

const char* const kUserKind = "user";
const char* const kFactoryKind = "factory";

// The bar rounds halves away from zero.
int nearest (double x) noexcept { return roundHalfAway (x); }

// A width or height computed by subtraction is never negative.
int nonNegative (int x) noexcept { return juce::jmax (0, x); }

int pillFontHeight (int h) { return juce::jmax (9, nearest (0.52 * h)); }

// Shown after the preset name while the preset is modified.
const juce::String kModifiedMarker { " *" };

// Black or white text, whichever reads better on the fill.
juce::Colour textOn (juce::Colour fill)
{
    const auto luminance = 0.299f * fill.getFloatRed() + 0.587f * fill.getFloatGreen() + 0.114f * fill.getFloatBlue();
    return luminance > 0.55f ? juce::Colours::black : juce::Colours::white;
}

// The pill shape shared by the toggles and the age button.
void paintPill (juce::Graphics& g, juce::Component& c, juce::Colour fill, juce::Colour outline,
                juce::Colour text, const juce::String& label)
{
    const auto w = (float) c.getWidth(), h = (float) c.getHeight();
    const auto radius = juce::jmax (0.0f, h - 4.0f) * 0.5f;
    g.setColour (fill);
    g.fillRoundedRectangle (2.0f, 2.0f, juce::jmax (0.0f, w - 4.0f), juce::jmax (0.0f, h - 4.0f), radius);
    g.setColour (outline);
    g.drawRoundedRectangle (2.5f, 2.5f, juce::jmax (0.0f, w - 5.0f), juce::jmax (0.0f, h - 5.0f), radius, 1.0f);
    g.setColour (text);
    g.setFont (barFont (pillFontHeight (c.getHeight())));
    g.drawFittedText (label, c.getLocalBounds(), juce::Justification::centred, 1);
}

// The preset name a file shows: its "name" attribute, else its file name without extension.
juce::String displayNameOf (const juce::File& file)
{
    const auto name = presets::readPresetMetadata (file).name;
    return name.isNotEmpty() ? name : file.getFileNameWithoutExtension();
}

// The canonical path of an existing folder (links resolved), or empty.
juce::String realFolderPath (const juce::File& folder)
{
    char* resolved = ::realpath (folder.getFullPathName().toRawUTF8(), nullptr);
    if (resolved == nullptr)
        return {};
    const juce::String path { juce::CharPointer_UTF8 (resolved) };
    std::free (resolved);
    return path;
}

// True when file lies inside the user presets folder, also after resolving the links of the
// folders on its way (the listing follows links into other folders). The file itself may be a
// link: removing it removes the link, which lives inside the folder.
bool liesInsideUserPresetsFolder (const juce::File& file)
{
    const auto folder = paths::getUserPresetsDirectory();
    if (! file.isAChildOf (folder))
        return false;
    const auto realFolder = realFolderPath (folder);
    const auto realParent = realFolderPath (file.getParentDirectory());
    if (realFolder.isEmpty() || realParent.isEmpty())
        return false;
    return realParent == realFolder || juce::File (realParent).isAChildOf (juce::File (realFolder));
}

// Longest file-name stem of a user preset, in bytes. File systems take 255 bytes per name; the
// writer replaces a file through a temporary one whose name adds a suffix of its own to the stem,
// so the stem keeps well clear of that limit.
constexpr int kMaxStemBytes = 200;

// The file-name stem for a preset name: the sanitised name, shortened (at a character boundary)
// where the file name would be too long for the file system.
juce::String userPresetStemFor (const juce::String& name)
{
    const auto stem = presets::sanitiseFilename (name);
    const int maxBytes = kMaxStemBytes;
    if ((int) stem.getNumBytesAsUTF8() <= maxBytes)
        return stem;

    juce::String shortened;
    int bytes = 0;
    for (auto p = stem.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        const int size = (int) juce::CharPointer_UTF8::getBytesRequiredFor (c);
        if (bytes + size > maxBytes)
            break;
        shortened += c;
        bytes += size;
    }
    shortened = shortened.trimEnd();
    return shortened.isNotEmpty() ? shortened : juce::String ("Untitled");
}

// The user preset file for a preset name, directly inside the user presets folder. Built from the
// full path, so that a stem starting with "~" names a file in the folder and not a home folder.
juce::File userPresetFileFor (const juce::String& name)
{
    const auto folder = paths::getUserPresetsDirectory();
    return juce::File (folder.getFullPathName() + juce::File::getSeparatorString()
                       + userPresetStemFor (name) + presets::presetFileExtension);
}

// Writes the current state as the user preset name. The file always lies directly inside the
// user presets folder; the shared writer is used whenever it would pick that same file.
juce::File saveUserPreset (const juce::String& name, juce::AudioProcessorValueTreeState& tree)
{
    const auto target = userPresetFileFor (name);
    const auto folder = paths::getUserPresetsDirectory();
    if (folder.getChildFile (presets::sanitiseFilename (name) + presets::presetFileExtension) == target)
        return presets::savePreset (name, {}, tree, {});

    if (! folder.isDirectory())
        folder.createDirectory();
    if (! folder.isDirectory() || target.getParentDirectory() != folder)
        return {};
    return presets::writePresetXmlTo (target, name, {}, tree, {}, {}) ? target : juce::File();
}

// Deletes a component after the current message has been handled. Used where a component ends
// from inside one of its own callbacks (a button's click, a text editor's Return key).
void deleteSoon (std::unique_ptr<juce::Component> component)
{
    if (component == nullptr)
        return;
    if (component->isCurrentlyModal (false))
        component->exitModalState (0);
    component->setVisible (false);
    if (component->isOnDesktop())
        component->removeFromDesktop();
    if (auto* parent = component->getParentComponent())
        parent->removeChildComponent (component.get());
    component->setLookAndFeel (nullptr);

    std::shared_ptr<juce::Component> holder (std::move (component));
    juce::MessageManager::callAsync ([holder] {});
}

} // namespace

// The bar's look: its typeface on the menu and the popup's buttons, sized by the bar's scale.
class PresetBar::BarLook : public juce::LookAndFeel_V4
{
public:
    float scale = 1.0f;

    juce::Font getPopupMenuFont() override { return barFont (juce::jmax (10, nearest (29.0 * scale))); }
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override
    {
        return barFont (juce::jmax (9, nearest (0.52 * buttonHeight)));
    }
    juce::Font getAlertWindowMessageFont() override { return barFont (15); }
    juce::Font getAlertWindowTitleFont() override { return barFont (17).boldened(); }
    juce::Font getAlertWindowFont() override { return barFont (13); }
};

//==============================================================================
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

// The width of a line of text in a font, as the framework lays the line out to draw or shorten it.
float lineWidth (const juce::Font& font, const juce::String& text)
{
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    font.getGlyphPositions (text, glyphs, offsets);
    return offsets.isEmpty() ? 0.0f : offsets.getLast();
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
        forEachRun (text, [&] (juce::Typeface& face, int, const juce::String& run) { width += face.getStringWidth (run); });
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
        forEachRun (text, [&] (juce::Typeface& face, int faceIndex, const juce::String& run)
        {
            juce::Array<int> runGlyphs;
            juce::Array<float> runOffsets;
            face.getGlyphPositions (run, runGlyphs, runOffsets);
            for (int i = 0; i < runGlyphs.size() && i + 1 < runOffsets.size(); ++i)
            {
                glyphs.add (faceIndex == 0 ? runGlyphs[i] : (faceIndex << kFaceShift) | (runGlyphs[i] & kGlyphMask));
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

    std::vector<juce::Typeface::Ptr> faces;  // the bar's own, then stand-ins as they are needed
    juce::StringArray loadedFamilies;        // the stand-ins' families, from faces[1] on
    std::map<juce::juce_wchar, int> chosen;  // characters the bar's own lacks, and their face
    bool orderLoaded = false;
    FcFontSet* sorted = nullptr;
    FcCharSet* ownGlyphs = nullptr;          // owned by sorted; null: taken to have every glyph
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

//==============================================================================
PresetBar::BarButton::BarButton (const juce::String& name) : juce::Button (name) {}
PresetBar::BarButton::~BarButton() = default;

void PresetBar::BarButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    g.setColour (highlighted || down ? kButtonHoverBg : kButtonBackground);
    g.fillRoundedRectangle (2.0f, 2.0f, juce::jmax (0.0f, w - 4.0f), juce::jmax (0.0f, h - 4.0f), 3.0f);
    g.setColour (kNameBorder);
    g.drawRoundedRectangle (2.5f, 2.5f, juce::jmax (0.0f, w - 5.0f), juce::jmax (0.0f, h - 5.0f), 3.0f, 1.0f);
    g.setColour (kButtonText);
    g.setFont (barFont (pillFontHeight (getHeight())));
    g.drawFittedText (getName(), getLocalBounds(), juce::Justification::centred, 1);
}

//==============================================================================
PresetBar::NamePanel::NamePanel (PresetBar& owner) : bar (owner) {}
PresetBar::NamePanel::~NamePanel() = default;

void PresetBar::NamePanel::mouseUp (const juce::MouseEvent& e)
{
    if (getLocalBounds().contains (e.getPosition()) && ! bar.renaming)
        bar.beginInlineRename();
}

void PresetBar::NamePanel::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();
    const juce::Rectangle<float> box (0.5f, 0.5f, (float) nonNegative (w - 1), (float) nonNegative (h - 1));
    g.setColour (isMouseOver() ? kNameHoverBg : kNameBackground);
    g.fillRoundedRectangle (box, 3.0f);
    g.setColour (kNameBorder);
    g.drawRoundedRectangle (box, 3.0f, 1.0f);

    if (bar.renaming)
        return;

    const bool modified = bar.hookModified();
    const auto text = bar.currentDisplayName();
    const auto font = barFont (juce::jmax (8, juce::jmin (h - 4, juce::jmax (1, nearest (31.0 * bar.barScale)))));
    const juce::Rectangle<float> area (8.0f, 0.0f, (float) nonNegative (w - 16), (float) h);
    g.setColour (modified ? kNameModifiedText : kNameText);
    g.setFont (font);

    if (! modified || lineWidth (font, text) <= area.getWidth() + 1.0f) // as a shortened line is measured
    {
        g.drawText (text, area, juce::Justification::centredLeft, true);
        return;
    }

    // Too long while modified: the name alone is shortened with an ellipsis and the mark follows
    // it, so that it stays in sight.
    juce::GlyphArrangement line;
    line.addCurtailedLineOfText (font, bar.shownPresetName(), 0.0f, 0.0f,
                                 juce::jmax (0.0f, area.getWidth() - lineWidth (font, kModifiedMarker)), true);
    line.addLineOfText (font, kModifiedMarker, line.getNumGlyphs() > 0 ? line.getBoundingBox (0, -1, true).getRight() : 0.0f, 0.0f);
    line.justifyGlyphs (0, line.getNumGlyphs(), area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                        juce::Justification::centredLeft);
    line.draw (g);
}

//==============================================================================
PresetBar::PillToggle::PillToggle() : juce::Button ({})
{
    setClickingTogglesState (true);
}

PresetBar::PillToggle::~PillToggle() = default;

void PresetBar::PillToggle::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const bool on = getToggleState();
    auto fill = on ? onColour.withMultipliedAlpha (0.85f)
                   : (hasOffColour ? offColour.withMultipliedAlpha (0.85f) : kButtonBackground);
    if (highlighted || down)
        fill = fill.brighter (0.1f);

    const auto outline = hasOffColour ? (on ? onColour : offColour) : (on ? onColour : kNameBorder);
    const auto textColour = (! on && ! hasOffColour) ? kButtonTextMuted : textOn (fill);
    paintPill (g, *this, fill, outline, textColour, (! on && showOffText) ? offText : onText);
}

//==============================================================================
PresetBar::ToggleAttachment::ToggleAttachment (juce::AudioProcessorValueTreeState& tree,
                                               const juce::String& parameterID, juce::Button& button)
    : parameter (tree.getParameter (parameterID)), toggle (button)
{
    if (parameter != nullptr)
        parameter->addListener (this);
    toggle.onClick = [this] { buttonClicked(); };
    sync();
}

PresetBar::ToggleAttachment::~ToggleAttachment()
{
    toggle.onClick = nullptr;
    if (parameter != nullptr)
        parameter->removeListener (this);
}

bool PresetBar::ToggleAttachment::sync()
{
    if (parameter == nullptr || ! dirty.exchange (false))
        return false;
    const bool on = parameter->getValue() >= 0.5f;
    if (toggle.getToggleState() == on)
        return false;
    toggle.setToggleState (on, juce::dontSendNotification);
    return true;
}

// Any thread, the audio thread under host automation included: only the flag.
void PresetBar::ToggleAttachment::parameterValueChanged (int, float)
{
    dirty.store (true);
}

// The toggle has already flipped its state; the parameter follows as one gesture.
void PresetBar::ToggleAttachment::buttonClicked()
{
    if (parameter == nullptr)
        return;
    const float target = toggle.getToggleState() ? 1.0f : 0.0f;
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (target);
    parameter->endChangeGesture();
}

//==============================================================================
PresetBar::AgeCycleButton::AgeCycleButton (PresetBar& owner, const juce::String& name)
    : juce::Button (name), bar (owner)
{
}

PresetBar::AgeCycleButton::~AgeCycleButton() = default;

void PresetBar::AgeCycleButton::clicked()
{
    if (auto* parameter = bar.tree.getParameter (paramids::age))
    {
        const auto* raw = bar.tree.getRawParameterValue (paramids::age);
        const int current = raw != nullptr ? nearest (raw->load()) : 2;
        const int next = current < 3 ? juce::jlimit (0, 3, current) + 1 : 0; // 0 -> 1 -> 2 -> 3 -> 0
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) next));
        parameter->endChangeGesture();
    }
    repaint();
}

void PresetBar::AgeCycleButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const int index = bar.ageIndex();
    const auto colour = (index % 2 != 0) ? kAmberLit : kMainsOffBlue;
    auto fill = colour.withMultipliedAlpha (0.85f);
    if (highlighted || down)
        fill = fill.brighter (0.1f);
    paintPill (g, *this, fill, colour, textOn (fill), "DEVICE AGE: " + juce::String (index + 1));
}

//==============================================================================
PresetBar::UserPresetItem::UserPresetItem (PresetBar& owner, const juce::File& file, const juce::String& name,
                                           bool isTicked, float scale)
    : juce::PopupMenu::CustomComponent (false),
      bar (&owner), presetFile (file), displayName (name), ticked (isTicked), itemScale (scale)
{
}

PresetBar::UserPresetItem::~UserPresetItem() = default;

void PresetBar::UserPresetItem::getIdealSize (int& idealWidth, int& idealHeight)
{
    idealWidth = juce::jmax (1, nearest (260.0 * itemScale));
    idealHeight = juce::jmax (1, nearest (36.0 * itemScale));
}

juce::Rectangle<int> PresetBar::UserPresetItem::deleteColumn() const
{
    const auto s = (double) itemScale;
    const int pad = juce::jmax (1, nearest (10.0 * s));
    const int innerW = nonNegative (getWidth() - 2 * pad);
    const int right = pad + innerW;
    const int tickW = juce::jmin (juce::jmax (1, nearest (14.0 * s)), innerW);
    const int crossW = juce::jmin (juce::jmax (1, nearest (22.0 * s)), nonNegative (innerW - tickW));
    return { right - crossW, 0, crossW, getHeight() };
}

void PresetBar::UserPresetItem::paint (juce::Graphics& g)
{
    const auto s = (double) itemScale;
    const int w = getWidth(), h = getHeight();
    const int pad = juce::jmax (1, nearest (10.0 * s));
    const int innerW = nonNegative (w - 2 * pad);
    const int left = pad;
    const int tickW = juce::jmin (juce::jmax (1, nearest (14.0 * s)), innerW);
    const auto cross = deleteColumn();
    const int crossW = cross.getWidth(), crossLeft = cross.getX(), right = pad + innerW;

    auto& lf = getLookAndFeel();
    juce::Colour text;
    if (isItemHighlighted())
    {
        g.fillAll (lf.findColour (juce::PopupMenu::highlightedBackgroundColourId));
        text = lf.findColour (juce::PopupMenu::highlightedTextColourId);
    }
    else
    {
        text = lf.findColour (juce::PopupMenu::textColourId);
    }

    g.setColour (text);
    if (ticked)
    {
        const float mid = (float) (h / 2);
        juce::Path tick;
        tick.startNewSubPath ((float) left + 2.0f, mid);
        tick.lineTo ((float) left + 6.0f, mid + 4.0f);
        tick.lineTo ((float) left + 12.0f, mid - 4.0f);
        g.strokePath (tick, juce::PathStrokeType (juce::jmax (1.0f, 1.6f * itemScale)));
    }

    g.setFont (barFont (juce::jmax (10, nearest (29.0 * s))));
    g.drawFittedText (displayName, juce::Rectangle<int> (left + tickW, 0, nonNegative (innerW - tickW - crossW), h),
                      juce::Justification::centredLeft, 1);

    const int i = juce::jmax (2, nearest (3.0 * s));
    const bool overCross = isMouseOver() && cross.contains (getMouseXYRelative());
    g.setColour (overCross ? kDeleteMarkHover : kDeleteMark);
    const float thickness = juce::jmax (1.0f, 1.4f * itemScale);
    g.drawLine ((float) (crossLeft + 2 * i), (float) (2 * i), (float) (right - 2 * i), (float) (h - 2 * i), thickness);
    g.drawLine ((float) (right - 2 * i), (float) (2 * i), (float) (crossLeft + 2 * i), (float) (h - 2 * i), thickness);
}

void PresetBar::UserPresetItem::mouseUp (const juce::MouseEvent& e)
{
    if (deleteColumn().contains (e.getPosition()))
    {
        if (bar == nullptr)
            return;
        const auto file = presetFile;
        juce::Component::SafePointer<PresetBar> safeBar (bar);
        bar->showConfirm ("Remove this user preset?", localAreaToGlobal (deleteColumn()), [safeBar, file]
        {
            if (safeBar != nullptr)
                safeBar->deleteUserPresetFile (file);
        });
        return;
    }
    triggerMenuItem();
}

//==============================================================================
PresetBar::ConfirmPopup::ConfirmPopup (PresetBar& owner, const juce::String& message, std::function<void()> action)
    : bar (owner), onConfirm (std::move (action)), yesButton ("Yes"), noButton ("No")
{
    messageLabel.setText (message, juce::dontSendNotification);
    messageLabel.setJustificationType (juce::Justification::centredLeft);
    messageLabel.setColour (juce::Label::textColourId, kConfirmText);
    messageLabel.setFont (barFont (juce::jmax (1, nearest (31.0 * bar.barScale))));
    messageLabel.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (messageLabel);

    for (auto* button : { &yesButton, &noButton })
    {
        button->setColour (juce::TextButton::buttonColourId, kButtonBackground);
        button->setColour (juce::TextButton::buttonOnColourId, kButtonHoverBg);
        button->setColour (juce::TextButton::textColourOnId, kButtonText);
        button->setColour (juce::TextButton::textColourOffId, kButtonText);
        addAndMakeVisible (*button);
    }
    yesButton.onClick = [this] { confirm(); };
    noButton.onClick = [this] { bar.closeConfirmPopup(); };
}

PresetBar::ConfirmPopup::~ConfirmPopup() = default;

void PresetBar::ConfirmPopup::paint (juce::Graphics& g)
{
    const juce::Rectangle<float> box (0.5f, 0.5f, (float) nonNegative (getWidth() - 1), (float) nonNegative (getHeight() - 1));
    g.setColour (kConfirmBackground);
    g.fillRoundedRectangle (box, 3.0f);
    g.setColour (kConfirmBorder);
    g.drawRoundedRectangle (box, 3.0f, 1.0f);
}

void PresetBar::ConfirmPopup::resized()
{
    const juce::Rectangle<int> content (10, 8, nonNegative (getWidth() - 20), nonNegative (getHeight() - 16));
    const int bh = juce::jmin (28, content.getHeight());
    const int rowY = content.getBottom() - bh;
    const int yesW = juce::jmin (60, content.getWidth());
    yesButton.setBounds (content.getRight() - yesW, rowY, yesW, bh);
    int rest = content.getWidth() - yesW;
    const int gap = juce::jmin (6, rest);
    rest -= gap;
    const int noW = juce::jmin (60, rest);
    noButton.setBounds (content.getRight() - yesW - gap - noW, rowY, noW, bh);
    messageLabel.setBounds (content.getX(), content.getY(), content.getWidth(), nonNegative (content.getHeight() - bh));
}

void PresetBar::ConfirmPopup::inputAttemptWhenModal()
{
    bar.closeConfirmPopup();
}

void PresetBar::ConfirmPopup::confirm()
{
    auto action = std::move (onConfirm);
    onConfirm = nullptr;
    bar.closeConfirmPopup(); // this popup is gone after this line
    if (action)
        action();
}

//==============================================================================
PresetBar::PresetBar (juce::AudioProcessorValueTreeState& parameterTree, PresetBarHooks hooks)
    : tree (parameterTree),
      barHooks (std::move (hooks)),
      presetsButton ("PRESETS"),
      namePanel (*this),
      ageButton (*this, "DEVICE AGE"),
      look (std::make_unique<BarLook>())
{
    setLookAndFeel (look.get());

    setInterceptsMouseClicks (true, true);
    presetsButton.onClick = [this] { showPresetPopup(); };
    addAndMakeVisible (presetsButton);
    addAndMakeVisible (namePanel);

    const auto makeToggle = [this] (LabelledToggle& t, const char* on, const char* off, juce::Colour offColour,
                                    bool hasOffColour, const char* parameterID)
    {
        t.toggle = std::make_unique<PillToggle>();
        t.toggle->onText = on;
        t.toggle->offText = off;
        t.toggle->onColour = kAmberLit;
        t.toggle->offColour = offColour;
        t.toggle->showOffText = true;
        t.toggle->hasOffColour = hasOffColour;
        t.toggle->setName (on);
        addAndMakeVisible (*t.toggle);
        t.attachment = std::make_unique<ToggleAttachment> (tree, parameterID, *t.toggle);
    };
    makeToggle (noiseToggle, "NOISE ON", "NOISE OFF", kButtonBackground, false, paramids::noise);
    makeToggle (mainsToggle, "MAINS: 60HZ", "MAINS: 50HZ", kMainsOffBlue, true, paramids::mains60);

    addAndMakeVisible (ageButton);
    lastAgeIndex = ageIndex();
    namePanel.repaint();

    lastModified = hookModified();
    lastName = hookName();

    startTimerHz (30);
}

PresetBar::~PresetBar()
{
    stopTimer();
    closeConfirmPopup();
    if (menuOpen)
        juce::PopupMenu::dismissAllActiveMenus();
    if (saveAsDialog != nullptr)
    {
        saveAsDialog->setLookAndFeel (nullptr);
        saveAsDialog->exitModalState (0); // its callback finds the bar gone and saves nothing
    }
    if (renameEditor != nullptr)
        renameEditor->setLookAndFeel (nullptr);
    setLookAndFeel (nullptr);
}

juce::String PresetBar::hookName() const
{
    return barHooks.getLastPresetName ? barHooks.getLastPresetName() : juce::String();
}

juce::String PresetBar::hookSource() const
{
    return barHooks.getLastPresetSource ? barHooks.getLastPresetSource() : juce::String();
}

bool PresetBar::hookModified() const
{
    return barHooks.getPresetModified ? barHooks.getPresetModified() : false;
}

int PresetBar::ageIndex() const
{
    const auto* raw = tree.getRawParameterValue (paramids::age);
    if (raw == nullptr)
        return 1;
    return juce::jlimit (0, 3, nearest (raw->load()));
}

juce::String PresetBar::shownPresetName() const
{
    const auto name = hookName();
    return name.isNotEmpty() ? name : juce::String ("Default");
}

juce::String PresetBar::currentDisplayName() const
{
    return hookModified() ? shownPresetName() + kModifiedMarker : shownPresetName();
}

void PresetBar::setBarScale (float scale)
{
    scale = juce::jlimit (0.4f, 2.5f, scale);
    if (std::abs (scale - barScale) < 0.005f)
        return;
    barScale = scale;
    look->scale = scale;
    resized();
    repaint();
}

void PresetBar::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    g.setColour (kBarBackground);
    g.fillRoundedRectangle (0.0f, 0.0f, juce::jmax (0.0f, w - 1.0f), juce::jmax (0.0f, h - 1.0f), 4.0f);
    g.setColour (kBarBorder);
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (0.0f, w - 1.0f), juce::jmax (0.0f, h - 1.0f), 4.0f, 1.0f);
}

void PresetBar::resized()
{
    const double s = barScale;
    int pad = nearest (3.0 * s);
    if (pad < 3)
        pad = 2;
    int gap = nearest (2.0 * s);
    if (gap < 3)
        gap = 2;

    const int x0 = pad, y0 = pad;
    const int innerW = nonNegative (getWidth() - 2 * pad);
    const int innerH = nonNegative (getHeight() - 2 * pad);
    const int topH = nonNegative (juce::jmin (innerH, (innerH - pad + 1) / 2));

    const int buttonW = juce::jmin (innerW, juce::jmax (topH, nearest (96.0 * s)));
    presetsButton.setBounds (x0, y0, buttonW, topH);
    const int g = juce::jmin (innerW - buttonW, gap);
    namePanel.setBounds (x0 + buttonW + g, y0, nonNegative (innerW - buttonW - g), topH);

    const int below = juce::jmin (innerH - topH, pad);
    const int y1 = y0 + topH + below;
    const int h2 = nonNegative (innerH - topH - below);

    int x = x0, rest = innerW;
    const auto place = [&] (juce::Component& c, int wanted)
    {
        const int width = juce::jmin (rest, juce::jmax (h2, wanted));
        c.setBounds (x, y1, width, h2);
        x += width;
        rest -= width;
        const int sep = juce::jmin (rest, gap);
        x += sep;
        rest -= sep;
    };
    place (*noiseToggle.toggle, nearest (110.0 * s));
    place (*mainsToggle.toggle, nearest (126.0 * s));
    place (ageButton, nearest (136.0 * s));

    if (renameEditor != nullptr)
    {
        const auto p = namePanel.getBounds();
        renameEditor->setBounds (p.getX() + 4, p.getY() + 2, nonNegative (p.getWidth() - 8), nonNegative (p.getHeight() - 4));
    }
}

void PresetBar::timerCallback()
{
    const bool modified = hookModified();
    if (modified != lastModified)
    {
        lastModified = modified;
        namePanel.repaint();
    }

    const int age = ageIndex();
    if (age != lastAgeIndex)
    {
        lastAgeIndex = age;
        ageButton.repaint();
    }

    const auto name = hookName();
    if (name != lastName)
    {
        lastName = name;
        namePanel.repaint();
    }

    for (auto* t : { &noiseToggle, &mainsToggle })
        if (t->attachment->sync())
            t->toggle->repaint();
}

//==============================================================================
// The preset menu.

void PresetBar::refreshPresetList()
{
    presetEntries.clear();
    const auto& factory = presets::getFactoryPresets();
    for (size_t i = 0; i < factory.size(); ++i)
        presetEntries.push_back ({ factory[i].name, juce::File(), (int) i, true });

    for (const auto& file : presets::listUserPresetFiles())
        presetEntries.push_back ({ displayNameOf (file), file, -1, false });
}

juce::PopupMenu PresetBar::createPresetMenu()
{
    refreshPresetList();

    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());
    const auto currentName = hookName();
    const auto currentKind = hookSource();

    bool headerShown = false;
    for (size_t i = 0; i < presetEntries.size(); ++i)
    {
        const auto& entry = presetEntries[i];
        if (entry.isFactory)
            continue;
        if (! headerShown)
        {
            menu.addSectionHeader ("User");
            headerShown = true;
        }
        const bool ticked = entry.displayName == currentName && currentKind == kUserKind;
        juce::PopupMenu::Item item (entry.displayName);
        item.itemID = (int) i + 1;
        item.isEnabled = true;
        item.isTicked = ticked;
        item.customComponent = new UserPresetItem (*this, entry.presetFile, entry.displayName, ticked, barScale);
        menu.addItem (std::move (item));
    }

    headerShown = false;
    for (size_t i = 0; i < presetEntries.size(); ++i)
    {
        const auto& entry = presetEntries[i];
        if (! entry.isFactory)
            continue;
        if (! headerShown)
        {
            menu.addSectionHeader ("Factory");
            headerShown = true;
        }
        menu.addItem ((int) i + 1, entry.displayName, true,
                      entry.displayName == currentName && currentKind == kFactoryKind);
    }

    menu.addSeparator();
    menu.addItem (kSaveItemId, "Save");
    menu.addItem (kSaveAsItemId, "Save As...");
    menu.addItem (kLoadItemId, "Load...");
    return menu;
}

void PresetBar::showPresetPopup()
{
    auto menu = createPresetMenu();
    const int minimumWidth = juce::jmax (1, juce::jmax (namePanel.getWidth(), nearest (260.0 * barScale)));
    const auto options = juce::PopupMenu::Options()
                             .withTargetComponent (&presetsButton)
                             .withDeletionCheck (*this)
                             .withMinimumWidth (minimumWidth);

    menuOpen = true;
    juce::Component::SafePointer<PresetBar> safeThis (this);
    menu.showMenuAsync (options, [safeThis] (int result)
    {
        if (safeThis == nullptr)
            return;
        safeThis->menuOpen = false;
        safeThis->handleMenuResult (result);
    });
}

void PresetBar::handleMenuResult (int result)
{
    if (result <= 0)
        return;

    if (result == kLoadItemId)
        return handleLoadPressed();
    if (result == kSaveAsItemId)
        return handleSaveAsPressed();
    if (result == kSaveItemId)
    {
        const auto name = hookName();
        if (name.isNotEmpty())
            savePresetNamed (name);
        else
            handleSaveAsPressed();
        return;
    }

    if (result > (int) presetEntries.size())
        return;
    const auto entry = presetEntries[(size_t) (result - 1)];
    if (entry.factoryIndex < 0)
        applyPresetFile (entry.presetFile);
    else
        applyFactoryByIndex (entry.factoryIndex, entry.displayName);
}

//==============================================================================
// Saving.

void PresetBar::savePresetNamed (const juce::String& name)
{
    auto current = hookName();
    if (current.isEmpty())
        current = "Default";

    const auto target = userPresetFileFor (name);
    if (name == current || target.existsAsFile())
    {
        juce::Component::SafePointer<PresetBar> safeThis (this);
        showConfirm ("Overwrite preset '" + name + "'?", namePanel.getScreenBounds(), [safeThis, name]
        {
            if (safeThis != nullptr)
                safeThis->doSavePreset (name);
        });
        return;
    }
    doSavePreset (name);
}

void PresetBar::doSavePreset (const juce::String& name)
{
    const auto file = saveUserPreset (name, tree);
    if (file == juce::File())
        return;

    if (barHooks.setLastPresetName) barHooks.setLastPresetName (name);
    if (barHooks.setLastPresetSource) barHooks.setLastPresetSource (kUserKind);
    if (barHooks.setPresetModified) barHooks.setPresetModified (false);
    lastModified = false;
    refreshPresetList();
    namePanel.repaint();
}

//==============================================================================
// Loading.

void PresetBar::scheduleDelayedModifiedReset()
{
    delayedModifiedReset.action = [this]
    {
        if (barHooks.setPresetModified)
            barHooks.setPresetModified (false);
        lastModified = false;
        namePanel.repaint();
    };
    delayedModifiedReset.startTimer (300);
}

void PresetBar::applyPresetFile (const juce::File& file)
{
    if (barHooks.beginPresetLoad)
        barHooks.beginPresetLoad();

    const ScopedPresetLoadingDeadline bracket; // raised now and again on the way out
    if (! presets::loadPreset (file, tree))
        return;

    // The tree takes the new values now, inside the load's window, so that no later flush of
    // the parameters counts as an edit.
    tree.copyState();

    const auto name = displayNameOf (file);
    if (barHooks.setLastPresetName) barHooks.setLastPresetName (name);
    if (barHooks.setLastPresetSource) barHooks.setLastPresetSource (kUserKind);
    if (barHooks.setPresetModified) barHooks.setPresetModified (false);
    lastModified = false;
    namePanel.repaint();
    scheduleDelayedModifiedReset();
    if (barHooks.resetPreviousValues) barHooks.resetPreviousValues();
    if (barHooks.broadcastPresetLoad) barHooks.broadcastPresetLoad (kUserKind, -1, name);
}

void PresetBar::applyFactoryByIndex (int index, const juce::String& name)
{
    if (barHooks.beginPresetLoad)
        barHooks.beginPresetLoad();

    const ScopedPresetLoadingDeadline bracket;
    presets::applyFactoryPreset (tree, index);
    tree.copyState();

    if (barHooks.setLastPresetName) barHooks.setLastPresetName (name);
    if (barHooks.setLastPresetSource) barHooks.setLastPresetSource (kFactoryKind);
    if (barHooks.setPresetModified) barHooks.setPresetModified (false);
    lastModified = false;
    namePanel.repaint();
    scheduleDelayedModifiedReset();
    if (barHooks.resetPreviousValues) barHooks.resetPreviousValues();
    if (barHooks.broadcastPresetLoad) barHooks.broadcastPresetLoad (kFactoryKind, index, name);
}

//==============================================================================
// Save As and Load.

void PresetBar::handleSaveAsPressed()
{
    if (saveAsDialog != nullptr)
    {
        saveAsDialog->toFront (true);
        return;
    }

    auto* dialog = new juce::AlertWindow ("Save preset as", "Enter a name for the new preset:",
                                          juce::MessageBoxIconType::NoIcon, nullptr);
    dialog->setLookAndFeel (look.get());
    saveAsDialog = dialog;
    dialog->addTextEditor ("name", hookName(), {}, false);
    dialog->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
    dialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    juce::Component::SafePointer<PresetBar> safeThis (this);
    juce::Component::SafePointer<juce::AlertWindow> safeDialog (dialog);
    dialog->enterModalState (true, juce::ModalCallbackFunction::create ([safeThis, safeDialog] (int result)
    {
        if (safeDialog != nullptr)
            safeDialog->setLookAndFeel (nullptr);
        if (safeThis == nullptr)
            return;
        safeThis->saveAsDialog = nullptr;
        if (result != 1 || safeDialog == nullptr)
            return;
        const auto text = safeDialog->getTextEditorContents ("name").trim();
        if (text.isNotEmpty())
            safeThis->savePresetNamed (text);
    }), true);
}

void PresetBar::handleLoadPressed()
{
    auto chooser = std::make_shared<juce::FileChooser> ("Load preset", paths::getUserPresetsDirectory(),
                                                        juce::String ("*") + presets::presetFileExtension,
                                                        true, false);
    juce::Component::SafePointer<PresetBar> safeThis (this);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [safeThis, chooser] (const juce::FileChooser& fc)
    {
        const auto result = fc.getResult();
        if (safeThis != nullptr && result != juce::File() && result.existsAsFile())
            safeThis->applyPresetFile (result);
    });
}

//==============================================================================
// Inline rename.

void PresetBar::beginInlineRename()
{
    if (renaming)
        return;
    renaming = true;

    if (renameEditor != nullptr)
        deleteSoon (std::move (renameEditor));
    renameEditor = std::make_unique<juce::TextEditor>();
    auto& editor = *renameEditor;
    editor.setFont (barFont (juce::jmax (8, juce::jmin (namePanel.getHeight() - 6, juce::jmax (1, nearest (31.0 * barScale))))));
    editor.setColour (juce::TextEditor::backgroundColourId, kNameBackground);
    editor.setColour (juce::TextEditor::textColourId, kNameText);
    editor.setColour (juce::TextEditor::highlightColourId, kRenameHighlight);
    editor.setColour (juce::TextEditor::outlineColourId, kNameBorder);
    editor.setColour (juce::TextEditor::focusedOutlineColourId, kRenameFocusedOutline);
    editor.setIndents (6, 3);
    editor.setBorder (juce::BorderSize<int> (0));
    const auto name = hookName();
    editor.setText (name.isNotEmpty() ? name : juce::String ("Default"), false);
    editor.selectAll();

    // The editor ends from inside these callbacks; it is deleted only after they return. Its
    // callbacks are posted messages, so one may arrive after a newer rename has begun (the focus
    // loss of an editor that was just closed): only the current editor's callbacks count.
    juce::Component::SafePointer<PresetBar> safeThis (this);
    const juce::Component::SafePointer<juce::TextEditor> self (&editor); // null once deleted
    const auto isCurrent = [safeThis, self]
    {
        return safeThis != nullptr && self != nullptr && safeThis->renameEditor.get() == self.getComponent();
    };
    editor.onReturnKey = [safeThis, isCurrent] { if (isCurrent()) safeThis->commitInlineRename(); };
    editor.onEscapeKey = [safeThis, isCurrent] { if (isCurrent()) safeThis->cancelInlineRename(); };
    editor.onFocusLost = [safeThis, isCurrent] { if (isCurrent()) safeThis->cancelInlineRename(); };

    const auto p = namePanel.getBounds();
    addAndMakeVisible (editor);
    editor.setBounds (p.getX() + 4, p.getY() + 3, nonNegative (p.getWidth() - 8), nonNegative (p.getHeight() - 6));
    editor.grabKeyboardFocus();
    namePanel.repaint();
}

void PresetBar::commitInlineRename()
{
    if (! renaming || renameEditor == nullptr)
        return;
    const auto text = renameEditor->getText().trim();
    renaming = false;
    deleteSoon (std::move (renameEditor));
    namePanel.repaint();
    if (text.isNotEmpty())
        savePresetNamed (text);
}

void PresetBar::cancelInlineRename()
{
    if (! renaming)
        return;
    renaming = false;
    deleteSoon (std::move (renameEditor));
    namePanel.repaint();
}

//==============================================================================
// Deleting and the confirmation popup.

void PresetBar::deleteUserPresetFile (const juce::File& file)
{
    // Only a preset file of the user presets folder is ever removed.
    if (file.existsAsFile() && file.hasFileExtension (presets::presetFileExtension)
        && liesInsideUserPresetsFolder (file))
        file.deleteFile();

    refreshPresetList();
    namePanel.repaint();
    juce::PopupMenu::dismissAllActiveMenus();

    juce::Component::SafePointer<PresetBar> safeThis (this);
    juce::MessageManager::callAsync ([safeThis]
    {
        if (safeThis != nullptr)
            safeThis->showPresetPopup();
    });
}

void PresetBar::showConfirm (const juce::String& message, juce::Rectangle<int> anchor, std::function<void()> action)
{
    closeConfirmPopup();

    confirmPopup = std::make_unique<ConfirmPopup> (*this, message, std::move (action));
    auto& popup = *confirmPopup;
    popup.setLookAndFeel (look.get());

    const int width = juce::jmax (nearest (260.0 * barScale), 210);
    const int height = juce::jmax (nearest (88.0 * barScale), 66);
    int x = anchor.getRight() - width;
    int y = anchor.getBottom() + 4;

    if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForPoint (anchor.getCentre());
        display != nullptr && display->totalArea.contains (anchor.getCentre()))
    {
        const auto area = display->userArea;
        // The lower limit wins when the popup does not fit.
        const auto keepInside = [] (int v, int start, int end, int size)
        {
            return juce::jmax (start + 4, juce::jmin (v, end - size - 4));
        };
        x = keepInside (x, area.getX(), area.getRight(), width);
        y = keepInside (y, area.getY(), area.getBottom(), height);
    }

    popup.setBounds (x, y, width, height);
    popup.setAlwaysOnTop (true);
    popup.addToDesktop (juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowHasDropShadow);
    popup.setVisible (true);
    popup.toFront (true);
    popup.enterModalState (true, nullptr, false);
}

void PresetBar::closeConfirmPopup()
{
    // The popup may be closing from inside its own button; it is deleted once that returns.
    deleteSoon (std::move (confirmPopup));
}
} // namespace zantor::gui
