// SPDX-License-Identifier: GPL-3.0-or-later
// The preset name as the bar draws it: a long name keeps its modified mark in sight, and a name in
// another script is drawn with real glyphs, not the box of a character the typeface lacks.

#include "unit/gui/PresetBarTestSupport.h"

#include <fontconfig/fontconfig.h>

// The bar's typeface asks fontconfig for the typefaces that stand in for it. fontconfig (2.14) loses
// a few hundred bytes while it parses its configuration files, the first time it loads them, once
// per process. The leak checker of the sanitizer build passes over leaks inside fontconfig: its
// quick stack walk sees no frame beyond the library, so no narrower rule can single them out.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace
{
using namespace zantor::test;
using zantor::gui::PresetBar;

// A character no typeface has a glyph for (unassigned): every typeface draws its box for it.
constexpr juce::juce_wchar kUnassigned = 0x0378;

const juce::String kCyrillic =
    juce::String::fromUTF8 ("\xd0\xa2\xd1\x91\xd0\xbf\xd0\xbb\xd1\x8b\xd0\xb9 \xd0\xb1\xd0\xb0\xd1\x81");
const juce::String kGreek =
    juce::String::fromUTF8 ("\xce\x96\xce\xb5\xcf\x83\xcf\x84\xcf\x8c "
                            "\xce\xbb\xce\xb5\xcf\x89\xcf\x86\xce\xbf\xcf\x81\xce\xb5\xce\xaf\xce\xbf");
const juce::String kJapanese =
    juce::String::fromUTF8 ("\xe6\x9a\x96\xe3\x81\x8b\xe3\x81\x84\xe3\x83\x99\xe3\x83\xbc\xe3\x82\xb9");
const juce::String kChinese = juce::String::fromUTF8 ("\xe6\xb8\xa9\xe6\x9a\x96\xe7\x9a\x84\xe6\xaf\x8d\xe7\xba\xbf");
const juce::String kArabic = juce::String::fromUTF8 ("\xd8\xaf\xd8\xa7\xd9\x81\xd8\xa6");
const juce::String kMixed = juce::String::fromUTF8 ("Bus \xe6\x9a\x96\xe3\x81\x8b 2 (\xd0\x96)");

// Whether any installed typeface has a glyph for c, as the system's font configuration knows it.
bool systemHasGlyphFor (juce::juce_wchar c)
{
    FcPattern* pattern = FcPatternCreate();
    FcCharSet* chars = FcCharSetCreate();
    FcCharSetAddChar (chars, (FcChar32) c);
    FcPatternAddCharSet (pattern, FC_CHARSET, chars);
    FcObjectSet* objects = FcObjectSetBuild (FC_FAMILY, nullptr);
    FcFontSet* fonts = FcFontList (nullptr, pattern, objects);
    const bool found = fonts != nullptr && fonts->nfont > 0;
    if (fonts != nullptr)
        FcFontSetDestroy (fonts);
    FcObjectSetDestroy (objects);
    FcCharSetDestroy (chars);
    FcPatternDestroy (pattern);
    return found;
}

juce::String codePoint (juce::juce_wchar c) { return "U+" + juce::String::toHexString ((int) c).toUpperCase(); }

bool sameImage (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

// One character drawn alone in a font, white on black.
juce::Image drawnAlone (const juce::Font& font, juce::juce_wchar c)
{
    juce::Image image (juce::Image::RGB, 96, 64, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);
    juce::GlyphArrangement glyph;
    glyph.addLineOfText (font, juce::String::charToString (c), 16.0f, 44.0f);
    glyph.draw (g);
    return image;
}

// A font has a glyph for c when c draws as something, and not as the box of an unknown character.
::testing::AssertionResult drawsAGlyph (const juce::Font& font, juce::juce_wchar c)
{
    const auto drawn = drawnAlone (font, c);
    if (sameImage (drawn, drawnAlone (font, kUnassigned)))
        return ::testing::AssertionFailure() << codePoint (c) << " draws as a box in " << font.getTypefaceName();
    if (sameImage (drawn, juce::Image (juce::Image::RGB, 96, 64, true)))
        return ::testing::AssertionFailure() << codePoint (c) << " draws nothing in " << font.getTypefaceName();
    return ::testing::AssertionSuccess();
}

// The first character of these texts that no installed typeface has, 0 when there is none.
juce::juce_wchar firstWithoutAGlyph (std::initializer_list<juce::String> texts)
{
    for (const auto& text : texts)
        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
            if (! systemHasGlyphFor (*p))
                return *p;
    return 0;
}

#define SKIP_WITHOUT_GLYPHS_FOR(...)                                                                                   \
 if (const auto missing_ = firstWithoutAGlyph ({ __VA_ARGS__ }))                                                       \
 GTEST_SKIP() << "no installed typeface has a glyph for " << codePoint (missing_)                                      \
              << " (scripts/install-deps.sh installs typefaces for the scripts tested here)"

// The name panel as drawn in the bar's window for this name.
juce::Image panelShowing (LinkedInstance& instance, PresetBar& bar, const juce::String& name, bool modified)
{
    instance.presetBar.setLastPresetName (name);
    instance.presetBar.setPresetModified (modified);
    EXPECT_EQ (Access::displayName (bar), name + (modified ? " *" : ""));
    return snapshot (bar).getClippedImage (Access::namePanel (bar).getBounds());
}

// Every character of a name in another script draws in the window as a glyph: not as the box that
// a character no typeface has gets, and not as nothing.
TEST_F (PresetBarTest, NamesInOtherScriptsDrawEveryCharacter)
{
    SKIP_WITHOUT_GLYPHS_FOR (kCyrillic, kGreek, kJapanese, kChinese, kArabic, kMixed);
    const juce::String names[] = { kCyrillic, kGreek, kJapanese, kChinese, kArabic, kMixed };

    const auto box = panelShowing (*instance, *bar, juce::String::charToString (kUnassigned), false);
    const auto blank = panelShowing (*instance, *bar, " ", false);
    int shot = 0;
    for (const auto& name : names)
    {
        SCOPED_TRACE (name);
        for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
        {
            if (juce::CharacterFunctions::isWhitespace (*p))
                continue;
            const auto alone = panelShowing (*instance, *bar, juce::String::charToString (*p), false);
            EXPECT_FALSE (sameImage (alone, box)) << codePoint (*p) << " draws as a box";
            EXPECT_FALSE (sameImage (alone, blank)) << codePoint (*p) << " draws nothing";
        }
        panelShowing (*instance, *bar, name, true);
        saveSnapshot ("script-" + juce::String (shot++));
    }
}

// Text that the bar's typeface covers (Latin script here, and the Cyrillic and Greek the set-up's
// typeface has) is laid out and drawn exactly as in that typeface alone; the typeface order is the
// bar's own. Text it does not cover draws each character as a glyph.
TEST_F (PresetBarTest, TextTheBarsTypefaceCoversDrawsAsInItAlone)
{
    const auto drawn = [] (const juce::Font& font, const juce::String& text)
    {
        juce::Image image (juce::Image::RGB, 900, 48, true);
        juce::Graphics g (image);
        g.setColour (juce::Colours::white);
        g.setFont (font);
        g.drawText (text, image.getBounds().toFloat().reduced (4.0f), juce::Justification::centredLeft, true);
        return image;
    };

    for (const int px : { 12, 26, 31 })
    {
        const auto plain = juce::Font (zantor::gui::presetBarFontName(), (float) px, juce::Font::plain);
        const auto fontOfBar = zantor::gui::barFont (px);
        EXPECT_EQ (fontOfBar.getTypefaceName(), plain.getTypefacePtr()->getName());
        EXPECT_FLOAT_EQ (fontOfBar.getAscent(), plain.getAscent());
        EXPECT_FLOAT_EQ (fontOfBar.getDescent(), plain.getDescent());

        for (const auto& text : { juce::String ("Warm Bus * Very long preset name AVAToWa"),
                                  juce::String::fromUTF8 ("Gr\xc3\xb6\xc3\x9f"
                                                          "e Stra\xc3\x9f"
                                                          "e, Caf\xc3\xa9 \xc3\x85ngstr\xc3\xb6m \xc5\x81\xc3\xb3"
                                                          "d\xc5\xba"),
                                  kCyrillic, kGreek })
        {
            SCOPED_TRACE (text + " at " + juce::String (px));
            juce::Array<int> plainGlyphs, barGlyphs;
            juce::Array<float> plainOffsets, barOffsets;
            plain.getGlyphPositions (text, plainGlyphs, plainOffsets);
            fontOfBar.getGlyphPositions (text, barGlyphs, barOffsets);
            EXPECT_EQ (barGlyphs, plainGlyphs);
            EXPECT_EQ (barOffsets, plainOffsets);
            EXPECT_EQ (fontOfBar.getStringWidthFloat (text), plain.getStringWidthFloat (text));
            EXPECT_TRUE (sameImage (drawn (fontOfBar, text), drawn (plain, text)));
        }
    }

    SKIP_WITHOUT_GLYPHS_FOR (kJapanese, kChinese, kArabic, kMixed);
    for (const auto& text : { kJapanese, kChinese, kArabic, kMixed })
        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
            if (! juce::CharacterFunctions::isWhitespace (*p))
            {
                EXPECT_TRUE (drawsAGlyph (zantor::gui::barFont (26), *p));
            }
}

// The fields that edit a name (the rename field, the Save As field) draw its characters as glyphs,
// also when it is typed; so does the question whether to overwrite a preset of that name.
TEST_F (PresetBarTest, NameFieldsDrawTheNamesGlyphs)
{
    SKIP_WITHOUT_GLYPHS_FOR (kJapanese, kMixed);
    const auto expectGlyphs = [] (const juce::Font& font, const juce::String& text)
    {
        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
            if (! juce::CharacterFunctions::isWhitespace (*p))
            {
                EXPECT_TRUE (drawsAGlyph (font, *p));
            }
    };

    instance->presetBar.setLastPresetName (kJapanese);

    // The inline rename, then typing another name over it.
    clickChild (Access::namePanel (*bar));
    auto* rename = Access::renameEditor (*bar);
    ASSERT_NE (rename, nullptr);
    EXPECT_EQ (rename->getText(), kJapanese);
    expectGlyphs (rename->getFont(), kJapanese);
    saveSnapshot ("script-rename");
    rename->setText (kMixed, true);
    pumpPostedMessages(); // the editor's change message, as typing sends it
    expectGlyphs (rename->getFont(), kMixed);
    rename->onEscapeKey();
    pumpPostedMessages(); // the closed editor, handed to a posted deletion, goes

    // Save As offers the current name.
    Access::handleSaveAsPressed (*bar);
    auto* dialog = Access::saveAsDialog (*bar);
    ASSERT_NE (dialog, nullptr);
    auto* field = dialog->getTextEditor ("name");
    ASSERT_NE (field, nullptr);
    EXPECT_EQ (field->getText(), kJapanese);
    expectGlyphs (field->getFont(), kJapanese);
    dialog->exitModalState (0);
    EXPECT_TRUE (pumpUntil ([this] { return Access::saveAsDialog (*bar) == nullptr; })) << "the dialog did not close";

    // "Save" of a named preset asks whether to overwrite it, naming it: each of the name's
    // characters draws in the question as a glyph.
    const auto question = [this] (const juce::String& name)
    {
        instance->presetBar.setLastPresetName (name); // saving under the current name asks first
        Access::savePresetNamed (*bar, name);
        auto* popup = Access::confirmPopup (*bar);
        EXPECT_NE (popup, nullptr);
        if (popup == nullptr)
            return juce::Image();
        EXPECT_EQ (popup->messageLabel.getText(), "Overwrite preset '" + name + "'?");
        return snapshot (popup->messageLabel);
    };
    const auto box = question (juce::String::charToString (kUnassigned));
    for (auto p = kJapanese.getCharPointer(); ! p.isEmpty(); ++p)
        EXPECT_FALSE (sameImage (question (juce::String::charToString (*p)), box))
            << codePoint (*p) << " draws as a box";
    question (kJapanese);
    saveSnapshotOf (*Access::confirmPopup (*bar), "script-confirm");
    answerConfirm (false);
}

// Rows of the text drawn in a panel: the columns that hold text pixels, grouped where blank
// columns part them, each with its topmost and lowest text row.
struct Blob
{
    int left, right, top, bottom;
};

std::vector<Blob> textBlobs (const juce::Image& panel)
{
    const auto isText = [&] (int x, int y)
    {
        const auto c = panel.getPixelAt (x, y);
        return juce::jmax (c.getRed(), c.getGreen(), c.getBlue()) > 120;
    };
    std::vector<Blob> blobs;
    bool inBlob = false;
    for (int x = 3; x < panel.getWidth() - 3; ++x)
    {
        int top = -1, bottom = -1;
        for (int y = 3; y < panel.getHeight() - 3; ++y)
            if (isText (x, y))
            {
                if (top < 0)
                    top = y;
                bottom = y;
            }
        if (top < 0)
        {
            inBlob = false;
            continue;
        }
        if (! inBlob)
            blobs.push_back ({ x, x, top, bottom });
        auto& b = blobs.back();
        b.right = x;
        b.top = juce::jmin (b.top, top);
        b.bottom = juce::jmax (b.bottom, bottom);
        inBlob = true;
    }
    return blobs;
}

// A name too long for the panel is shortened with an ellipsis; while the preset is modified the
// " *" follows the ellipsis: the last mark drawn is the asterisk, high on the line, after the
// dots on the baseline.
TEST_F (PresetBarTest, ALongModifiedNameKeepsItsMarkAfterTheEllipsis)
{
    const juce::String longNames[] = { juce::String::repeatedString ("Very long preset name ", 12),
                                       juce::String::repeatedString (kJapanese, 12),
                                       juce::String::repeatedString (kMixed + " ", 8) };
    SKIP_WITHOUT_GLYPHS_FOR (kJapanese, kMixed);

    int shot = 0;
    for (const auto& name : longNames)
    {
        SCOPED_TRACE (name.substring (0, 24));
        for (const bool modified : { false, true })
        {
            SCOPED_TRACE (modified ? "modified" : "not modified");
            const auto panel = panelShowing (*instance, *bar, name, modified);
            const auto blobs = textBlobs (panel);
            ASSERT_GE (blobs.size(), 4u);
            const auto& last = blobs.back();
            const auto& beforeLast = blobs[blobs.size() - 2];
            // The text runs on to the end of the panel's text area (it was shortened).
            EXPECT_GT (last.right, panel.getWidth() - 8 - 40);
            EXPECT_LE (last.right, panel.getWidth() - 8 + 1);
            if (modified)
            {
                // An asterisk above the baseline, after a dot on it.
                EXPECT_LT (last.bottom, beforeLast.top) << "the last mark is not above the ellipsis' dots";
                EXPECT_LE (beforeLast.right - beforeLast.left, 5) << "no ellipsis dot before the mark";
            }
            else
            {
                // Dots on the baseline end the line.
                EXPECT_LE (last.right - last.left, 5);
                EXPECT_EQ (last.bottom, beforeLast.bottom);
            }
            saveSnapshot ("long-name-" + juce::String (shot++));
        }
    }
}

// A name that fits keeps its " *" right after it, as any text is drawn.
TEST_F (PresetBarTest, AShortModifiedNameEndsInItsMark)
{
    const auto panel = panelShowing (*instance, *bar, "Warm Bus", true);
    const auto blobs = textBlobs (panel);
    ASSERT_GE (blobs.size(), 3u);
    const auto& mark = blobs.back();
    EXPECT_LT (mark.bottom, blobs[blobs.size() - 2].bottom) << "the last mark is not an asterisk";
    EXPECT_LT (mark.right, panel.getWidth() / 2) << "the mark is not right after the name";
}
} // namespace
