// SPDX-License-Identifier: GPL-3.0-or-later
// The skin reader, the skin cache and the controls file: the limits of each reader on the files a
// skin folder holds (damaged, hostile, oversized, not a file). One file, over 800 lines, because the
// three share the fixture skins and hostile-file helpers written at its top.
#include "core/SafeFileRead.h"
#include "gui/SkinLoader.h"

#include "support/GuiHarness.h"
#include "support/HostileFiles.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include <unistd.h>

namespace
{
using namespace zantor::gui;
using zantor::test::writeSolidPng;

// A fresh temporary folder, removed with the object.
struct TempFolder
{
    TempFolder() : dir (zantor::test::uniqueTempFolder ("zantor-skin")) { dir.createDirectory(); }
    ~TempFolder() { dir.deleteRecursively(); }
    juce::File dir;
};

juce::File writeLayout (const juce::File& folder, const juce::String& json)
{
    folder.createDirectory();
    folder.getChildFile ("gui_layout.json").replaceWithText (json);
    return folder;
}

bool writeSolidJpeg (const juce::File& file, int w, int h, juce::Colour colour)
{
    juce::Image image (juce::Image::RGB, w, h, true);
    image.clear (image.getBounds(), colour);
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::JPEGImageFormat jpeg;
    jpeg.setQuality (1.0f);
    return out.openedOk() && jpeg.writeImageToStream (image, out);
}

bool closeTo (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) < 12 && std::abs (a.getGreen() - b.getGreen()) < 12
           && std::abs (a.getBlue() - b.getBlue()) < 12;
}

// A skin that already holds elements, another name and another canvas, to show what a read keeps.
Skin previouslyLoadedSkin (const juce::File& scratch)
{
    Skin skin;
    writeLayout (scratch.getChildFile ("before"),
                 R"({"skin":"before","canvas":{"width":800,"height":400},"elements":[{"name":"a"}]})");
    EXPECT_TRUE (skin.loadFromDirectory (scratch.getChildFile ("before")));
    return skin;
}

//==============================================================================
// Fields, defaults and text numbers; the ID loses the "<skin>-" prefix only when the name starts
// with it (case-sensitive); entries that are not objects are skipped.
TEST (SkinReader, ElementFieldsDefaultsAndIdPrefix)
{
    TempFolder temp;
    const auto folder = writeLayout (temp.dir.getChildFile ("amok"), R"({
        "elements": [
            {"name":"amok-input-gain-knob","x":10,"y":"20","width":30.9,"height":40,"pivotX":0.5,"pivotY":"0.25",
             "type":"knob","parameter":"input-gain"},
            7, "text", [1,2], [{"name":"in-an-array"}],
            {"name":"guide-button"},
            {"name":"Amok-case"},
            {"name":"amok-"},
            {}
        ]})");

    Skin skin;
    ASSERT_TRUE (skin.loadFromDirectory (folder));
    EXPECT_TRUE (skin.loaded);
    EXPECT_EQ (skin.name, "amok"); // no "skin" key: the folder's name
    EXPECT_EQ (skin.canvasWidth, 2776);
    EXPECT_EQ (skin.canvasHeight, 1372);
    ASSERT_EQ (skin.elements.size(), 5u);

    const auto& knob = skin.elements[0];
    EXPECT_EQ (knob.name, "amok-input-gain-knob");
    EXPECT_EQ (knob.id, "input-gain-knob");
    EXPECT_EQ (knob.x, 10);
    EXPECT_EQ (knob.y, 20);
    EXPECT_EQ (knob.width, 30);
    EXPECT_EQ (knob.height, 40);
    EXPECT_FLOAT_EQ (knob.pivotX, 0.5f);
    EXPECT_FLOAT_EQ (knob.pivotY, 0.25f);
    EXPECT_EQ (knob.type, "knob");
    EXPECT_EQ (knob.parameter, "input-gain");
    EXPECT_FALSE (knob.image.isValid());

    const auto& plain = skin.elements[1];
    EXPECT_EQ (plain.id, "guide-button");
    EXPECT_EQ (plain.x, 0);
    EXPECT_EQ (plain.width, 0);
    EXPECT_EQ (plain.pivotX, 0.0f);
    EXPECT_EQ (plain.type, "sprite");
    EXPECT_EQ (plain.parameter, "");

    EXPECT_EQ (skin.elements[2].id, "Amok-case");
    EXPECT_EQ (skin.elements[3].id, "");
    EXPECT_EQ (skin.elements[4].name, "");

    ASSERT_NE (skin.find ("input-gain-knob"), nullptr);
    EXPECT_EQ (skin.find ("input-gain-knob")->name, "amok-input-gain-knob");
    EXPECT_EQ (skin.find ("amok-input-gain-knob"), nullptr);
    EXPECT_EQ (skin.find ("nothing"), nullptr);
}

// The "skin" key names the skin, whatever the folder is called, and is the prefix that is stripped.
TEST (SkinReader, SkinKeyNamesTheSkinAndThePrefix)
{
    TempFolder temp;
    const auto folder = writeLayout (temp.dir.getChildFile ("folder"), R"({"skin":"nevy","elements":[
        {"name":"nevy-faceplate"},{"name":"folder-faceplate"}]})");

    Skin skin;
    ASSERT_TRUE (skin.loadFromDirectory (folder));
    EXPECT_EQ (skin.name, "nevy");
    EXPECT_EQ (skin.elements[0].id, "faceplate");
    EXPECT_EQ (skin.elements[1].id, "folder-faceplate");
}

// Which file becomes an element's sprite.
TEST (SkinReader, SpriteKeyRules)
{
    const auto red = juce::Colours::red, blue = juce::Colours::blue, green = juce::Colours::lime;
    enum Kind
    {
        Png,
        Jpeg,
        Garbage,
        Folder
    };
    struct File
    {
        const char* name;
        Kind kind;
        juce::Colour colour;
    };
    struct Case
    {
        const char* what;
        const char* element;
        std::vector<File> files;
        std::vector<juce::Colour> acceptable; // empty: no sprite
    };

    const std::vector<Case> cases {
        { "png with any text after the underscore", "k", { { "k_sprite.png", Png, red } }, { red } },
        { "upper-case png extension", "k", { { "k_x.PNG", Png, red } }, { red } },
        { "jpg", "k", { { "k_x.jpg", Jpeg, blue } }, { blue } },
        { "upper-case jpg extension", "k", { { "k_x.JPG", Jpeg, blue } }, { blue } },
        { "four-letter jpeg extension is ignored", "k", { { "k_x.jpeg", Jpeg, blue } }, {} },
        { "other extensions are ignored", "k", { { "k_x.gif", Png, red } }, {} },
        { "no underscore: no sprite", "k", { { "k.png", Png, red } }, {} },
        { "leading underscore: no sprite", "k", { { "_k.png", Png, red } }, {} },
        { "key is the text before the first underscore", "k", { { "k_a_b.png", Png, red } }, { red } },
        { "a longer key is another element's", "k", { { "kk_a.png", Png, red } }, {} },
        { "png beats jpg", "k", { { "k_b.jpg", Jpeg, blue }, { "k_a.png", Png, red } }, { red } },
        { "png beats jpg whatever the names", "k", { { "k_a.jpg", Jpeg, blue }, { "k_z.png", Png, red } }, { red } },
        { "same key twice: one of them, listing order",
          "k",
          { { "k_a.png", Png, red }, { "k_b.PNG", Png, green } },
          { red, green } },
        { "sub-folders are not searched", "k", { { "sub/k_a.png", Folder, red } }, {} },
        { "an undecodable file leaves the element without a sprite", "k", { { "k_a.png", Garbage, red } }, {} },
        { "looked up by name, not by ID", "amok-k", { { "k_a.png", Png, red } }, {} },
        { "the prefixed name selects the file", "amok-k", { { "amok-k_a.png", Png, red } }, { red } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder temp;
        const auto folder =
            writeLayout (temp.dir.getChildFile ("amok"),
                         juce::String (R"({"elements":[{"name":")") + c.element + R"(","width":8,"height":8}]})");
        for (const auto& f : c.files)
        {
            const auto file = folder.getChildFile (f.name);
            switch (f.kind)
            {
                case Png: ASSERT_TRUE (writeSolidPng (file, 8, 8, f.colour)); break;
                case Jpeg: ASSERT_TRUE (writeSolidJpeg (file, 8, 8, f.colour)); break;
                case Garbage: ASSERT_TRUE (file.replaceWithText ("not an image at all")); break;
                case Folder:
                    file.getParentDirectory().createDirectory();
                    ASSERT_TRUE (writeSolidPng (file, 8, 8, f.colour));
                    break;
            }
        }

        Skin skin;
        ASSERT_TRUE (skin.loadFromDirectory (folder));
        ASSERT_EQ (skin.elements.size(), 1u); // the element stays, with or without a sprite
        const auto& image = skin.elements[0].image;
        if (c.acceptable.empty())
        {
            EXPECT_FALSE (image.isValid());
            continue;
        }
        ASSERT_TRUE (image.isValid());
        const auto pixel = image.getPixelAt (4, 4);
        EXPECT_TRUE (
            std::any_of (c.acceptable.begin(), c.acceptable.end(), [&] (juce::Colour a) { return closeTo (pixel, a); }))
            << pixel.toDisplayString (true);
    }
}

// A read that fails leaves no elements and loaded false; what it had already read (name, canvas)
// stays, what it had not reached keeps the earlier value.
TEST (SkinReader, FailuresAndThePartialStateTheyLeave)
{
    struct Case
    {
        const char* what;
        const char* layout; // nullptr: no layout file; "<missing>": no folder at all
        const char* name;   // expected name afterwards
        int canvasWidth;
    };
    const std::vector<Case> cases {
        { "folder missing", "<missing>", "before", 800 },
        { "no layout file", nullptr, "before", 800 },
        { "layout is not JSON", "{ this is not json", "before", 800 },
        { "layout root is an array", R"([{"name":"a"}])", "before", 800 },
        { "elements missing", R"({"skin":"x","canvas":{"width":1000}})", "x", 1000 },
        { "elements not an array", R"({"canvas":{"width":1200},"elements":{"name":"a"}})", "case", 1200 },
        { "elements only numbers", R"({"skin":"y","elements":[1,2,3]})", "y", 800 },
        { "elements empty", R"({"elements":[]})", "case", 800 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder temp;
        auto skin = previouslyLoadedSkin (temp.dir);
        ASSERT_TRUE (skin.loaded);

        const auto folder = temp.dir.getChildFile ("case");
        if (c.layout == nullptr)
            folder.createDirectory();
        else if (juce::String (c.layout) != "<missing>")
            writeLayout (folder, c.layout);

        EXPECT_FALSE (skin.loadFromDirectory (folder));
        EXPECT_FALSE (skin.loaded);
        EXPECT_TRUE (skin.elements.empty());
        EXPECT_EQ (skin.find ("a"), nullptr);
        EXPECT_EQ (skin.name, c.name);
        EXPECT_EQ (skin.canvasWidth, c.canvasWidth);
        EXPECT_EQ (skin.canvasHeight, c.canvasWidth == 800 ? 400 : 1372);
    }
}

// The canvas: absent keeps the current one; an absent dimension is the default; a dimension below
// 1 is ignored (the window divides by it); numbers are clamped before becoming integers.
TEST (SkinReader, CanvasRules)
{
    struct Case
    {
        const char* what;
        const char* canvas;
        int width, height;
    };
    const std::vector<Case> cases {
        { "no canvas keeps the current one", "", 800, 400 },
        { "canvas not an object keeps it too", R"("canvas":5,)", 800, 400 },
        { "absent dimensions are the defaults", R"("canvas":{},)", 2776, 1372 },
        { "text numbers count", R"("canvas":{"width":"1500","height":"700"},)", 1500, 700 },
        { "zero is ignored", R"("canvas":{"width":0,"height":0},)", 800, 400 },
        { "negative is ignored", R"("canvas":{"width":-5,"height":-1e12},)", 800, 400 },
        { "fractions below 1 are ignored", R"("canvas":{"width":0.5,"height":"0.9"},)", 800, 400 },
        { "non-finite is ignored", R"("canvas":{"width":1e999,"height":-1e999},)", 800, 400 },
        { "text that is no number is ignored", R"("canvas":{"width":"wide"},)", 800, 1372 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder temp;
        auto skin = previouslyLoadedSkin (temp.dir);
        const auto folder = writeLayout (temp.dir.getChildFile ("case"),
                                         juce::String ("{") + c.canvas + R"("elements":[{"name":"a"}]})");
        ASSERT_TRUE (skin.loadFromDirectory (folder));
        EXPECT_EQ (skin.canvasWidth, c.width);
        EXPECT_EQ (skin.canvasHeight, c.height);
    }

    // A new skin starts at the default canvas.
    TempFolder temp;
    Skin fresh;
    ASSERT_TRUE (fresh.loadFromDirectory (writeLayout (temp.dir.getChildFile ("s"), R"({"elements":[{"name":"a"}]})")));
    EXPECT_EQ (fresh.canvasWidth, 2776);
    EXPECT_EQ (fresh.canvasHeight, 1372);
}

// Layout numbers are read as doubles and truncated toward zero, text counts, and a non-finite one
// counts as absent. Huge ones become safe integers first and then put the element off its canvas
// (left out, below); a float field takes what a float holds.
TEST (SkinReader, LayoutNumbersAreReadAsDoublesAndNonFiniteIgnored)
{
    struct Case
    {
        const char* value;
        std::optional<int> asX; // nullopt: the element is left out
        float asFloat;
    };
    const std::vector<Case> cases {
        { "12", 12, 12.0f },
        { "12.9", 12, 12.9f },
        { "-12.9", -12, -12.9f },
        { "\"42\"", 42, 42.0f },
        { "3e9", std::nullopt, 3e9f },
        { "-3e9", std::nullopt, -3e9f },
        { "1e999", 0, 0.0f },
        { "-1e999", 0, 0.0f },
        { "\"x\"", 0, 0.0f },
        { "true", 1, 1.0f },
        { "100000.5", std::nullopt, 100000.5f },
        { "1e300", std::nullopt, 0.0f }, // finite as a double, infinite as a float
    };

    // Per case an element with the number as its x (100 x 100, so a small negative x still meets
    // the canvas) and one with it as its pivot.
    juce::String elements;
    for (size_t i = 0; i < cases.size(); ++i)
        elements << (i > 0 ? "," : "") << R"({"name":"x)" << (int) i << R"(","x":)" << cases[i].value
                 << R"(,"width":100,"height":100},{"name":"p)" << (int) i << R"(","pivotX":)" << cases[i].value << "}";

    TempFolder temp;
    Skin skin;
    ASSERT_TRUE (
        skin.loadFromDirectory (writeLayout (temp.dir.getChildFile ("s"), "{\"elements\":[" + elements + "]}")));
    for (size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE (cases[i].value);
        const auto* positioned = skin.find ("x" + juce::String ((int) i));
        EXPECT_EQ (positioned != nullptr, cases[i].asX.has_value());
        if (positioned != nullptr && cases[i].asX)
        {
            EXPECT_EQ (positioned->x, *cases[i].asX);
        }
        const auto* pivoted = skin.find ("p" + juce::String ((int) i));
        ASSERT_NE (pivoted, nullptr);
        EXPECT_FLOAT_EQ (pivoted->pivotX, cases[i].asFloat);
    }
}

// An element is held to its canvas: a side longer than the canvas's or a rectangle wholly outside
// it makes a broken element; one partly outside stays as it is (the window clips it).
TEST (SkinReader, ElementFitsItsCanvasTable)
{
    struct Case
    {
        const char* what;
        int x, y, w, h;
        bool fits;
    };
    // On a canvas of 800 x 400.
    const std::vector<Case> cases {
        { "inside", 10, 10, 100, 50, true },
        { "the whole canvas", 0, 0, 800, 400, true },
        { "one pixel wider than the canvas", 0, 0, 801, 10, false },
        { "one pixel taller than the canvas", 0, 0, 10, 401, false },
        { "100000 x 100000", 0, 0, 100000, 100000, false },
        { "wider than the canvas, centred on it", -50, 10, 900, 10, false },
        { "partly out on the left", -50, 10, 100, 10, true },
        { "partly out on the right", 750, 10, 100, 10, true },
        { "partly out at the top", 10, -5, 10, 10, true },
        { "partly out at the bottom", 10, 395, 10, 10, true },
        { "one pixel in at the right", 799, 399, 10, 10, true },
        { "touching the left edge from outside", -100, 10, 100, 10, false },
        { "touching the right edge from outside", 800, 10, 10, 10, false },
        { "touching the top edge from outside", 10, -10, 10, 10, false },
        { "touching the bottom edge from outside", 10, 400, 10, 10, false },
        { "far away", 100000, 100000, 10, 10, false },
        { "far away the other way", -100000, -100000, 10, 10, false },
        { "empty at the top-left corner", 0, 0, 0, 0, true },
        { "empty at the bottom-right corner", 800, 400, 0, 0, true },
        { "empty just outside", 801, 0, 0, 0, false },
        { "empty just above", 0, -1, 0, 0, false },
        { "negative size, at a point inside", 100, 100, -20, -20, true },
        { "negative size, at a point outside", -1, 100, -20, 20, false },
        { "negative width longer than the canvas", 100, 100, -801, 10, false },
        { "negative height longer than the canvas", 10, 10, 10, -401, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (Skin::elementFitsCanvas (c.x, c.y, c.w, c.h, 800, 400), c.fits) << c.what;
}

// The reader leaves broken elements out: no element, no ID (an earlier element of the same ID
// keeps it), and a layout of broken elements only does not load; elements that fit keep the
// rectangle the layout gives them, partly outside or not. The layout-only read agrees.
TEST (SkinReader, ElementsThatDoNotFitTheCanvasAreLeftOut)
{
    TempFolder temp;
    const auto folder = writeLayout (temp.dir.getChildFile ("s"), R"({"canvas":{"width":800,"height":400},"elements":[
        {"name":"inside","x":10,"y":10,"width":100,"height":50},
        {"name":"input-meter-cover","x":0,"y":0,"width":100000,"height":100000},
        {"name":"twin","x":20,"y":20,"width":30,"height":30},
        {"name":"twin","x":20,"y":20,"width":30000,"height":30},
        {"name":"partly","x":700,"y":350,"width":200,"height":100},
        {"name":"far","x":5000,"y":10,"width":10,"height":10},
        {"name":"faceplate","x":0,"y":0,"width":800,"height":400}]})");
    ASSERT_TRUE (writeSolidPng (folder.getChildFile ("input-meter-cover_a.png"), 8, 8, juce::Colours::white));
    ASSERT_TRUE (writeSolidPng (folder.getChildFile ("inside_a.png"), 8, 8, juce::Colours::red));

    for (const bool withSprites : { true, false })
    {
        SCOPED_TRACE (withSprites ? "with sprites" : "layout only");
        Skin skin;
        ASSERT_TRUE (withSprites ? skin.loadFromDirectory (folder) : skin.loadLayoutFromDirectory (folder));
        juce::StringArray ids;
        for (const auto& e : skin.elements)
            ids.add (e.id);
        EXPECT_EQ (ids.joinIntoString (","), "inside,twin,partly,faceplate");
        EXPECT_EQ (skin.find ("input-meter-cover"), nullptr);
        EXPECT_EQ (skin.find ("far"), nullptr);
        ASSERT_NE (skin.find ("twin"), nullptr);
        EXPECT_EQ (skin.find ("twin")->width, 30);
        ASSERT_NE (skin.find ("partly"), nullptr);
        const auto& partly = *skin.find ("partly");
        EXPECT_EQ (juce::Rectangle<int> (partly.x, partly.y, partly.width, partly.height),
                   juce::Rectangle<int> (700, 350, 200, 100));
        EXPECT_EQ (skin.find ("inside")->image.isValid(), withSprites);
    }

    TempFolder broken;
    Skin none;
    EXPECT_FALSE (none.loadFromDirectory (writeLayout (broken.dir.getChildFile ("b"), R"({"elements":[
        {"name":"faceplate","width":100000,"height":100000},{"name":"far","x":-9000,"width":10,"height":10}]})")));
    EXPECT_FALSE (none.loaded);
    EXPECT_TRUE (none.elements.empty());
}

// A canvas side over 8192 or more than 2048 elements make a broken skin: the read fails before
// any sprite is decoded, and the canvas stays as it was.
TEST (SkinReader, LimitsOfCanvasAndElements)
{
    const auto elementsOf = [] (int n, const char* extra = "")
    {
        juce::MemoryOutputStream list;
        for (int i = 0; i < n; ++i)
            list << (i > 0 ? "," : "") << R"({"name":"e)" << i << R"(","x":)" << i << "}";
        return R"("elements":[)" + list.toString() + extra + "]";
    };

    struct Case
    {
        const char* what;
        juce::String layout;
        bool loads;
        int width, height;
    };
    const std::vector<Case> cases {
        { "canvas 8192 x 8192", R"({"canvas":{"width":8192,"height":8192},)" + elementsOf (1) + "}", true, 8192, 8192 },
        { "canvas 8193 wide", R"({"canvas":{"width":8193,"height":100},)" + elementsOf (1) + "}", false, 800, 400 },
        { "canvas 8193 high", R"({"canvas":{"width":100,"height":8193},)" + elementsOf (1) + "}", false, 800, 400 },
        { "canvas 20000 x 20000", R"({"canvas":{"width":20000,"height":20000},)" + elementsOf (1) + "}", false, 800,
          400 },
        { "canvas of huge numbers", R"({"canvas":{"width":1e12,"height":3000000000},)" + elementsOf (1) + "}", false,
          800, 400 },
        { "canvas 1 x 1", R"({"canvas":{"width":1,"height":1},)" + elementsOf (1) + "}", true, 1, 1 },
        { "2048 elements", "{" + elementsOf (2048) + "}", true, 800, 400 },
        { "2049 elements", "{" + elementsOf (2049) + "}", false, 800, 400 },
        { "100 000 elements (past the size cap too)", "{" + elementsOf (100000) + "}", false, 800, 400 },
        { "2048 elements and entries that are none", "{" + elementsOf (2048, ",1,2,\"x\",[]") + "}", true, 800, 400 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder temp;
        auto skin = previouslyLoadedSkin (temp.dir);
        EXPECT_EQ (skin.loadFromDirectory (writeLayout (temp.dir.getChildFile ("case"), c.layout)), c.loads);
        EXPECT_EQ (skin.loaded, c.loads);
        EXPECT_EQ (skin.canvasWidth, c.width);
        EXPECT_EQ (skin.canvasHeight, c.height);
    }
}

// Sprites larger than the canvas, damaged ones and those past the skin's pixel total are left out;
// the skin loads with those elements drawn by nothing.
TEST (SkinReader, SpritesPastTheLimitsOrDamagedAreLeftOut)
{
    TempFolder temp;
    const auto folder = writeLayout (temp.dir.getChildFile ("s"), R"({"canvas":{"width":64,"height":48},"elements":[
        {"name":"fits"},{"name":"wide"},{"name":"tall"},{"name":"huge"},{"name":"flipped"},{"name":"cut60"},
        {"name":"cutHalf"},{"name":"jpegCut"},{"name":"fits"}]})");

    juce::Image picture (juce::Image::ARGB, 64, 48, true);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            picture.setPixelAt (x, y,
                                juce::Colour ((juce::uint8) (x * 4), (juce::uint8) (y * 5), (juce::uint8) (x * y),
                                              (juce::uint8) 200));
    juce::MemoryOutputStream encoded;
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (picture, encoded));
    const auto png = encoded.getMemoryBlock();
    const auto write = [&] (const char* name, const void* data, std::size_t size)
    { ASSERT_TRUE (folder.getChildFile (name).replaceWithData (data, size)); };

    write ("fits_a.png", png.getData(), png.getSize());
    ASSERT_TRUE (writeSolidPng (folder.getChildFile ("wide_a.png"), 65, 48, juce::Colours::red));
    ASSERT_TRUE (writeSolidPng (folder.getChildFile ("tall_a.png"), 64, 49, juce::Colours::red));
    const auto huge = zantor::test::largeBlankPng (20000, 20000);
    write ("huge_a.png", huge.getData(), huge.getSize());
    auto flipped = png;
    for (std::size_t i = 0; i < 16; ++i)
        flipped[png.getSize() / 2 + i] ^= 0x5a;
    write ("flipped_a.png", flipped.getData(), flipped.getSize());
    write ("cut60_a.png", png.getData(), 60);
    write ("cutHalf_a.png", png.getData(), png.getSize() / 2);
    ASSERT_TRUE (writeSolidJpeg (folder.getChildFile ("jpegCut_a.jpg"), 64, 48, juce::Colours::blue));
    juce::MemoryBlock jpeg;
    ASSERT_TRUE (folder.getChildFile ("jpegCut_a.jpg").loadFileAsData (jpeg));
    write ("jpegCut_a.jpg", jpeg.getData(), jpeg.getSize() / 2);

    Skin skin;
    ASSERT_TRUE (skin.loadFromDirectory (folder));
    ASSERT_EQ (skin.elements.size(), 9u);
    for (const auto& e : skin.elements)
        EXPECT_EQ (e.image.isValid(), e.name == "fits") << e.name;
    // Elements that share a name share the pixels of one decoding.
    EXPECT_EQ (skin.elements[0].image.getPixelData(), skin.elements[8].image.getPixelData());
}

TEST (SkinReader, SpritesPastThePixelTotalAreLeftOut)
{
    // Two sprites of 8192 x 6200 pixels: together just over the total, so the second is left out.
    ASSERT_GT (2 * 8192 * 6200, Skin::maxSpritePixels);
    ASSERT_LE (8192 * 6200, Skin::maxSpritePixels);
    TempFolder temp;
    const auto folder = writeLayout (temp.dir.getChildFile ("s"), R"({"canvas":{"width":8192,"height":8192},"elements":[
        {"name":"first"},{"name":"second"},{"name":"small"}]})");
    const auto big = zantor::test::largeBlankPng (8192, 6200);
    for (const auto* name : { "first_a.png", "second_a.png" })
        ASSERT_TRUE (folder.getChildFile (name).replaceWithData (big.getData(), big.getSize()));
    ASSERT_TRUE (writeSolidPng (folder.getChildFile ("small_a.png"), 4, 4, juce::Colours::red));

    Skin skin;
    ASSERT_TRUE (skin.loadFromDirectory (folder));
    EXPECT_TRUE (skin.elements[0].image.isValid());
    EXPECT_FALSE (skin.elements[1].image.isValid());
    EXPECT_TRUE (skin.elements[2].image.isValid()) << "what still fits is decoded";
}

// Every name of one file gets its one decoding, or its one failure, and is charged to the pixel
// total once: element names that repeat, hard links, symbolic links. Copies are files of their
// own. A damaged file is charged as if it had decoded: damage buys no room for more decoding.
TEST (SkinReader, OneFileIsDecodedAndChargedOnceWhateverItsNames)
{
    enum class Names
    {
        oneElementName,
        hardLinks,
        symbolicLinks,
        copies
    };
    struct Case
    {
        const char* what;
        Names names;
        bool damaged;
    };
    const Case cases[] = {
        { "an intact file under five hard links", Names::hardLinks, false },
        { "a damaged file under five hard links", Names::hardLinks, true },
        { "a damaged file under five symbolic links", Names::symbolicLinks, true },
        { "a damaged file of five elements of one name", Names::oneElementName, true },
        { "five copies of a damaged file", Names::copies, true },
    };
    constexpr int w = 40, h = 30, names = 5;
    constexpr std::int64_t pixels = w * h;
    const auto intact = zantor::test::largeBlankPng (w, h);
    const auto damaged = zantor::test::failingAtItsEnd (intact);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder temp;
        juce::String layout = R"({"canvas":{"width":64,"height":48},"elements":[)";
        for (int i = 0; i < names; ++i)
            layout << R"({"name":"e)" << (c.names == Names::oneElementName ? 0 : i) << R"("},)";
        layout << R"({"name":"after"}]})";
        const auto folder = writeLayout (temp.dir.getChildFile ("s"), layout);

        const auto first = folder.getChildFile ("e0_a.png");
        const auto& bytes = c.damaged ? damaged : intact;
        ASSERT_TRUE (first.replaceWithData (bytes.getData(), bytes.getSize()));
        for (int i = 1; i < names && c.names != Names::oneElementName; ++i)
        {
            const auto other = folder.getChildFile ("e" + juce::String (i) + "_a.png");
            if (c.names == Names::hardLinks)
                ASSERT_EQ (::link (first.getFullPathName().toRawUTF8(), other.getFullPathName().toRawUTF8()), 0);
            else if (c.names == Names::symbolicLinks)
                ASSERT_TRUE (first.createSymbolicLink (other, true));
            else
                ASSERT_TRUE (first.copyFileTo (other));
        }
        ASSERT_TRUE (folder.getChildFile ("after_a.png").replaceWithData (intact.getData(), intact.getSize()));

        // Room for two sprites: the shared file's one charge and "after".
        SpriteBudget budget (2 * pixels);
        Skin skin;
        ASSERT_TRUE (skin.loadFromDirectory (folder, budget));
        ASSERT_EQ (skin.elements.size(), (std::size_t) names + 1);
        const bool onceCharged = c.names != Names::copies;
        EXPECT_EQ (budget.getCharged(), 2 * pixels);
        EXPECT_EQ (skin.elements.back().image.isValid(), onceCharged) << "what the damaged file left of the room";
        EXPECT_EQ (budget.leftSpritesOut(), ! onceCharged);
        for (int i = 0; i < names; ++i)
        {
            const auto& image = skin.elements[(std::size_t) i].image;
            EXPECT_EQ (image.isValid(), ! c.damaged) << i;
            if (image.isValid())
            {
                EXPECT_EQ (image.getPixelData(), skin.elements[0].image.getPixelData()) << "one decoding, shared";
            }
        }
    }
}

// A charge fits while the room lasts; one that does not is refused, charges nothing and marks the
// read as short of room. The budget asks for more room once, when a charge first does not fit.
TEST (SpriteBudget, ChargesRefusalsAndTheRoomAskedFor)
{
    int asked = 0;
    SpriteBudget budget (100,
                         [&asked]
                         {
                             ++asked;
                             return (std::int64_t) 50;
                         });
    struct Step
    {
        std::int64_t pixels;
        bool fits;
        int askedAfter;
        std::int64_t chargedAfter;
        bool shortAfter;
    };
    const Step steps[] = {
        { 60, true, 0, 60, false },  // within the room
        { 40, true, 0, 100, false }, // exactly the rest
        { 1, true, 1, 101, false },  // the room made on request
        { 50, false, 1, 101, true }, // 49 left: refused, nothing charged, not asked again
        { 49, true, 1, 150, true },  // what is left still fits
        { 0, true, 1, 150, true },   // nothing always fits
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.pixels);
        EXPECT_EQ (budget.charge (step.pixels), step.fits);
        EXPECT_EQ (asked, step.askedAfter);
        EXPECT_EQ (budget.getCharged(), step.chargedAfter);
        EXPECT_EQ (budget.leftSpritesOut(), step.shortAfter);
    }
    EXPECT_EQ (budget.getRoom(), 150);

    // Less than nothing left (the other skins hold more than the total) is no room.
    SpriteBudget none (-10);
    EXPECT_EQ (none.getRoom(), 0);
    EXPECT_FALSE (none.charge (1));
}

// Whatever sits in place of the layout or a sprite, the read neither waits nor fails in any other
// way than a missing file does: no layout, no skin; no sprite file, no sprite.
TEST (SkinReader, NotAFileInPlaceOfTheLayoutOrASprite)
{
    for (const auto kind : zantor::test::allNotAFileKinds)
    {
        SCOPED_TRACE (describe (kind));
        TempFolder temp;
        const auto folder = writeLayout (temp.dir.getChildFile ("s"), R"({"elements":[{"name":"k"},{"name":"j"}]})");
        ASSERT_TRUE (writeSolidPng (folder.getChildFile ("j_a.png"), 4, 4, juce::Colours::red));
        const auto sprite = folder.getChildFile ("k_a.png");
        ASSERT_TRUE (putInPlace (kind, sprite));
        {
            const zantor::test::FifoFeeder feeder (sprite, "\x89PNG");
            Skin skin;
            ASSERT_TRUE (skin.loadFromDirectory (folder));
            EXPECT_EQ (skin.elements.size(), 2u);
            EXPECT_FALSE (skin.elements[0].image.isValid());
            EXPECT_TRUE (skin.elements[1].image.isValid());
        }

        const auto layout = folder.getChildFile ("gui_layout.json");
        ASSERT_TRUE (putInPlace (kind, layout));
        const zantor::test::FifoFeeder feeder (layout, R"({"elements":[{"name":"k"}]})");
        Skin skin;
        EXPECT_FALSE (skin.loadFromDirectory (folder));
        EXPECT_FALSE (skin.loaded);
    }
}

// A layout that nests deeper than the parser can take, or is larger than any layout, is not read.
TEST (SkinReader, LayoutsTooDeepOrTooLargeAreNotRead)
{
    const auto valid = juce::String (R"({"elements":[{"name":"k"}]})");
    struct Case
    {
        const char* what;
        juce::String text;
    };
    const std::vector<Case> cases {
        { "300 000 nested '['", juce::String::repeatedString ("[", 300000) },
        { "nesting 65 deep inside a valid layout", R"({"elements":[{"name":"k","x":)"
                                                       + juce::String::repeatedString ("[", 62)
                                                       + juce::String::repeatedString ("]", 62) + "}]}" },
        { "over the size cap", valid + juce::String::repeatedString (" ", (int) zantor::files::caps::skinLayout) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder temp;
        Skin skin;
        EXPECT_FALSE (skin.loadFromDirectory (writeLayout (temp.dir.getChildFile ("s"), c.text)));
    }
}

// Two elements with one ID: both are kept, find returns the later.
TEST (SkinReader, DuplicateIdsTheLastOneWins)
{
    TempFolder temp;
    const auto folder = writeLayout (temp.dir.getChildFile ("nevy"), R"({"elements":[
        {"name":"group-button","x":1},{"name":"other","x":2},{"name":"nevy-group-button","x":3}]})");

    Skin skin;
    ASSERT_TRUE (skin.loadFromDirectory (folder));
    ASSERT_EQ (skin.elements.size(), 3u);
    EXPECT_EQ (skin.elements[0].id, "group-button");
    EXPECT_EQ (skin.elements[2].id, "group-button");
    ASSERT_NE (skin.find ("group-button"), nullptr);
    EXPECT_EQ (skin.find ("group-button")->x, 3);

    // A second read of another folder rebuilds the index from scratch.
    const auto other = writeLayout (temp.dir.getChildFile ("amok"), R"({"elements":[{"name":"other","x":9}]})");
    ASSERT_TRUE (skin.loadFromDirectory (other));
    EXPECT_EQ (skin.find ("group-button"), nullptr);
    ASSERT_NE (skin.find ("other"), nullptr);
    EXPECT_EQ (skin.find ("other")->x, 9);
}

// Copies of a skin share the sprites' pixel data.
TEST (SkinReader, CopiesShareSpritePixels)
{
    TempFolder temp;
    const auto folder = writeLayout (temp.dir.getChildFile ("s"), R"({"elements":[{"name":"k"}]})");
    ASSERT_TRUE (writeSolidPng (folder.getChildFile ("k_a.png"), 4, 4, juce::Colours::red));
    Skin skin;
    ASSERT_TRUE (skin.loadFromDirectory (folder));
    const Skin copy = skin;
    ASSERT_TRUE (copy.elements[0].image.isValid());
    EXPECT_EQ (copy.elements[0].image.getPixelData(), skin.elements[0].image.getPixelData());
    ASSERT_NE (copy.find ("k"), nullptr);
    EXPECT_EQ (copy.find ("k"), &copy.elements[0]);
}

//==============================================================================
// The cache reads from the skins root (the application-data one here: a test binary has no bundle).
class SkinCacheTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = home.appData().getChildFile ("skins");
        // The skins root is the folder that carries "amok".
        writeLayout (root.getChildFile ("amok"), R"({"elements":[{"name":"amok-faceplate","x":1}]})");
        ASSERT_TRUE (writeSolidPng (root.getChildFile ("amok").getChildFile ("amok-faceplate_bg.png"), 4, 4,
                                    juce::Colours::red));
    }

    // A skin of elements at x, each with a square sprite of its own of the given side.
    void writeSpriteSkin (const juce::String& name, std::vector<int> sides, int x = 0)
    {
        const auto folder = root.getChildFile (name);
        ASSERT_TRUE (folder.createDirectory());
        juce::StringArray elements;
        for (std::size_t i = 0; i < sides.size(); ++i)
        {
            const auto element = name + "-s" + juce::String ((int) i);
            elements.add (R"({"name":")" + element + R"(","x":)" + juce::String (x) + "}");
            ASSERT_TRUE (
                writeSolidPng (folder.getChildFile (element + "_a.png"), sides[i], sides[i], juce::Colours::red));
        }
        writeLayout (folder, R"({"elements":[)" + elements.joinIntoString (",") + "]}");
    }

    static bool allSprites (const Skin& skin, bool valid)
    {
        return std::all_of (skin.elements.begin(), skin.elements.end(),
                            [valid] (const SkinElement& e) { return e.image.isValid() == valid; });
    }

    zantor::test::TempHome home;
    juce::File root;
    SkinCache cache;
};

TEST_F (SkinCacheTest, AMissIsNotRememberedAndLeavesTheOutputAlone)
{
    Skin out;
    out.name = "untouched";
    out.canvasWidth = 123;

    EXPECT_FALSE (cache.getOrLoad ("later", out));
    EXPECT_EQ (out.name, "untouched");
    EXPECT_EQ (out.canvasWidth, 123);

    // A folder that does not load (no elements) is a miss as well, and not remembered.
    writeLayout (root.getChildFile ("later"), R"({"elements":[]})");
    EXPECT_FALSE (cache.getOrLoad ("later", out));
    EXPECT_EQ (out.name, "untouched");

    writeLayout (root.getChildFile ("later"),
                 R"({"canvas":{"width":1000,"height":500},"elements":[{"name":"later-a"}]})");
    ASSERT_TRUE (cache.getOrLoad ("later", out));
    EXPECT_TRUE (out.loaded);
    EXPECT_EQ (out.name, "later");
    EXPECT_EQ (out.canvasWidth, 1000);
    ASSERT_NE (out.find ("a"), nullptr);
}

TEST_F (SkinCacheTest, NoSkinsRootIsAMiss)
{
    root.getChildFile ("amok").deleteRecursively(); // the root no longer qualifies
    Skin out;
    EXPECT_FALSE (cache.getOrLoad ("amok", out));
    EXPECT_FALSE (out.loaded);
}

TEST_F (SkinCacheTest, AnEntryIsNeverRefreshedAndItsPixelsAreShared)
{
    Skin first;
    ASSERT_TRUE (cache.getOrLoad ("amok", first));
    ASSERT_TRUE (first.elements[0].image.isValid());

    // Whatever happens on disk afterwards, the cached skin is what every later call gets.
    writeLayout (root.getChildFile ("amok"), R"({"elements":[{"name":"amok-faceplate","x":2},{"name":"b"}]})");
    Skin second;
    ASSERT_TRUE (cache.getOrLoad ("amok", second));
    EXPECT_EQ (second.elements.size(), 1u);
    EXPECT_EQ (second.elements[0].x, 1);
    EXPECT_EQ (second.elements[0].image.getPixelData(), first.elements[0].image.getPixelData());

    // Names are case-sensitive: another spelling is another entry (and here another miss).
    Skin other;
    EXPECT_FALSE (cache.getOrLoad ("Amok", other));
}

// The lock is held across the disk read: callers racing for a new name all get the one cached copy.
TEST_F (SkinCacheTest, RacingCallersShareOneRead)
{
    constexpr int kThreads = 6;
    std::vector<Skin> outs (kThreads);
    std::atomic<int> ready { 0 };
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back (
            [&, i]
            {
                ++ready;
                while (ready.load() < kThreads)
                {
                }
                EXPECT_TRUE (cache.getOrLoad ("amok", outs[(size_t) i]));
            });
    for (auto& t : threads)
        t.join();

    for (const auto& out : outs)
    {
        ASSERT_EQ (out.elements.size(), 1u);
        EXPECT_EQ (out.elements[0].image.getPixelData(), outs[0].elements[0].image.getPixelData());
    }
}

// The cache's sprites share one pixel total, each image counted once. A skin that something
// outside the cache shows (a window's whole skin, or only a widget's copy of one element) is never
// let go: the next skin gets what it leaves. A skin that nothing shows is let go for the room.
TEST_F (SkinCacheTest, ThePixelTotalCoversEverySkinItHolds)
{
    enum class Holder
    {
        wholeSkin,
        oneElement,
        nothing
    };
    struct Case
    {
        const char* what;
        Holder holder;
    };
    const Case cases[] = {
        { "the first skin shown by a window", Holder::wholeSkin },
        { "one element of the first skin kept by a widget", Holder::oneElement },
        { "the first skin shown by nothing", Holder::nothing },
    };
    writeSpriteSkin ("one", { 20, 20 }); // 800 pixels each
    writeSpriteSkin ("two", { 20, 20 });
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SkinCache small (1000); // room for two of the 400-pixel sprites and half a third
        Skin window;
        ASSERT_TRUE (small.getOrLoad ("one", window));
        ASSERT_TRUE (allSprites (window, true));
        EXPECT_EQ (small.getHeldPixels(), 800);
        std::vector<SkinElement> widgets;
        if (c.holder == Holder::oneElement)
            widgets.push_back (window.elements[1]);
        if (c.holder != Holder::wholeSkin)
            window = Skin();

        Skin second;
        ASSERT_TRUE (small.getOrLoad ("two", second));
        EXPECT_TRUE (second.loaded);
        EXPECT_EQ (small.getHeldPixels(), 800);
        EXPECT_TRUE (allSprites (second, c.holder == Holder::nothing)) << "200 pixels left while the first is shown";

        // A shown skin stays cached with the very pixels it is shown with.
        if (c.holder != Holder::nothing)
        {
            Skin first;
            ASSERT_TRUE (small.getOrLoad ("one", first));
            EXPECT_EQ (first.elements[1].image.getPixelData(),
                       widgets.empty() ? window.elements[1].image.getPixelData() : widgets[0].image.getPixelData());
            EXPECT_EQ (small.getHeldPixels(), 800);
        }
    }

    // Elements that share a sprite file hold its pixels once.
    writeLayout (root.getChildFile ("shared"), R"({"elements":[{"name":"a"},{"name":"a"},{"name":"b"}]})");
    ASSERT_TRUE (writeSolidPng (root.getChildFile ("shared").getChildFile ("a_x.png"), 20, 20, juce::Colours::red));
    const auto linked = root.getChildFile ("shared").getChildFile ("b_x.png");
    ASSERT_EQ (::link (root.getChildFile ("shared").getChildFile ("a_x.png").getFullPathName().toRawUTF8(),
                       linked.getFullPathName().toRawUTF8()),
               0);
    SkinCache small (1000);
    Skin shared;
    ASSERT_TRUE (small.getOrLoad ("shared", shared));
    ASSERT_TRUE (allSprites (shared, true));
    EXPECT_EQ (small.getHeldPixels(), 400);
}

// A skin whose read ran short of room is kept while the room it had is all there is (no read from
// disk on every request), and read again once nothing shows it and the room has grown.
TEST_F (SkinCacheTest, ASkinShortOfRoomIsReadAgainOnceThereIsMoreRoom)
{
    SkinCache small (1000);
    writeSpriteSkin ("one", { 20, 20 });
    writeSpriteSkin ("two", { 10, 20, 20 }, 5);
    const auto onlyTheSmallSprite = [] (const Skin& skin)
    {
        return skin.elements.size() == 3 && skin.elements[0].image.isValid() && ! skin.elements[1].image.isValid()
               && ! skin.elements[2].image.isValid();
    };
    Skin window;
    ASSERT_TRUE (small.getOrLoad ("one", window));
    Skin second;
    ASSERT_TRUE (small.getOrLoad ("two", second));
    ASSERT_TRUE (onlyTheSmallSprite (second)) << "200 pixels left";
    second = Skin();

    // A read from disk would see the new positions.
    writeSpriteSkin ("two", { 10, 20, 20 }, 9);
    Skin again;
    ASSERT_TRUE (small.getOrLoad ("two", again));
    EXPECT_EQ (again.elements[0].x, 5) << "the first skin is still shown: no more room, the cached copy stays";
    EXPECT_TRUE (onlyTheSmallSprite (again));

    // Shown by the window too, the short skin is kept even when room is free.
    window = Skin();
    ASSERT_TRUE (small.getOrLoad ("two", second));
    EXPECT_EQ (second.elements[0].x, 5);

    // Shown by nothing, it is read again; while its folder is gone, the cached copy still serves.
    second = Skin();
    const auto away = root.getChildFile ("two-away");
    ASSERT_TRUE (root.getChildFile ("two").moveFileTo (away));
    ASSERT_TRUE (small.getOrLoad ("two", second));
    EXPECT_EQ (second.elements[0].x, 5);
    EXPECT_TRUE (onlyTheSmallSprite (second));
    second = Skin();

    // Read again, the first skin is let go to make room.
    ASSERT_TRUE (away.moveFileTo (root.getChildFile ("two")));
    again = Skin();
    ASSERT_TRUE (small.getOrLoad ("two", again));
    EXPECT_EQ (again.elements[0].x, 9);
    EXPECT_TRUE (allSprites (again, true));
    EXPECT_EQ (small.getHeldPixels(), 900);
}

//==============================================================================
// The two process-wide tables are saved and restored around each test.
class ControlsFileTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        knobSpecs = savedKnobs;
        vuPerSkin = savedVu;
    }

    juce::File controls (const juce::String& json)
    {
        const auto file = temp.dir.getChildFile ("gui_controls.json");
        file.replaceWithText (json);
        return file;
    }

    const std::vector<KnobSpec> savedKnobs = knobSpecs;
    const std::unordered_map<std::string, VuCalibration> savedVu = vuPerSkin;
    TempFolder temp;
};

TEST_F (ControlsFileTest, KnobRowsAndLookup)
{
    struct Row
    {
        const char* param;
        const char* suffix;
        int decimals;
    };
    const Row rows[] = { { "input-gain", " dB", 1 },
                         { "output-gain", " dB", 1 },
                         { "inputtransformer-drive", " %", 0 },
                         { "width-width", " %", 0 } };
    ASSERT_EQ (knobSpecs.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (rows[i].param);
        const auto* spec = findKnobSpec (rows[i].param);
        ASSERT_EQ (spec, &knobSpecs[i]);
        EXPECT_EQ (spec->elementKey, rows[i].param);
        EXPECT_EQ (spec->imageAngleDeg, 0.0f);
        EXPECT_EQ (spec->minAngleDeg, -120.0f);
        EXPECT_EQ (spec->maxAngleDeg, 120.0f);
        EXPECT_EQ (spec->unitSuffix, rows[i].suffix);
        EXPECT_EQ (spec->decimals, rows[i].decimals);
        EXPECT_FALSE (spec->frequencyDisplay);
    }
    EXPECT_EQ (findKnobSpec ("output-oversampling"), nullptr);
    EXPECT_EQ (findKnobSpec ("tx-drive"), nullptr);
}

// Overrides change only the fields a file names and stay for the process: a later file that
// names nothing, a missing file and an unreadable one leave them in place.
TEST_F (ControlsFileTest, KnobOverridesAreSticky)
{
    loadKnobSpecOverrides (controls (R"({"knobs":{
        "width-width":{"minAngleDeg":-150},
        "input-gain":{"maxAngleDeg":"90","imageAngleDeg":1e999,"minAngleDeg":-1e300},
        "inputtransformer-drive":5,
        "no-such-knob":{"minAngleDeg":-1},
        "Output-gain":{"minAngleDeg":-1}}})"));

    const auto* width = findKnobSpec ("width-width");
    const auto* input = findKnobSpec ("input-gain");
    EXPECT_EQ (width->minAngleDeg, -150.0f);
    EXPECT_EQ (width->maxAngleDeg, 120.0f);
    EXPECT_EQ (width->imageAngleDeg, 0.0f);
    EXPECT_EQ (input->maxAngleDeg, 90.0f);   // text numbers count
    EXPECT_EQ (input->imageAngleDeg, 0.0f);  // a non-finite angle is ignored
    EXPECT_EQ (input->minAngleDeg, -120.0f); // so is one too large for a float
    EXPECT_EQ (findKnobSpec ("inputtransformer-drive")->minAngleDeg, -120.0f);
    EXPECT_EQ (findKnobSpec ("output-gain")->minAngleDeg, -120.0f); // keys are case-sensitive

    loadKnobSpecOverrides (controls (R"({"vu_per_skin":{}})"));
    loadKnobSpecOverrides (temp.dir.getChildFile ("missing.json"));
    loadKnobSpecOverrides (controls ("[1,2]"));
    EXPECT_EQ (width->minAngleDeg, -150.0f);
    EXPECT_EQ (input->maxAngleDeg, 90.0f);

    loadKnobSpecOverrides (controls (R"({"knobs":{"width-width":{"minAngleDeg":-100,"imageAngleDeg":10}}})"));
    EXPECT_EQ (width->minAngleDeg, -100.0f);
    EXPECT_EQ (width->imageAngleDeg, 10.0f);
}

// Every readable file replaces the VU table whole; missing fields take their defaults, the zero
// angle computed in single precision.
TEST_F (ControlsFileTest, VuTableIsReplacedByEveryReadableFile)
{
    const auto singleZero = [] (float mn, float mx) { return mn + (mx - mn) * 0.8695652f; };

    loadKnobSpecOverrides (controls (R"({"vu_per_skin":{
        "nevy":{"maxAngleDeg":90},
        "amok":{"minAngleDeg":-47.3,"maxAngleDeg":51.9,"zeroAngleDeg":"20"},
        "empty":{},
        "odd":{"minAngleDeg":-10.1,"maxAngleDeg":10.3},
        "array":[{"minAngleDeg":5}],
        "inf":{"minAngleDeg":1e999,"maxAngleDeg":-1e999},
        "float overflow":{"minAngleDeg":-1e300,"maxAngleDeg":1e300,"zeroAngleDeg":3.5e38},
        "skipped":3}})"));

    struct Case
    {
        const char* skin;
        float mn, zero, mx;
    };
    const Case cases[] = {
        { "nevy", 0.0f, singleZero (0.0f, 90.0f), 90.0f },
        { "amok", -47.3f, 20.0f, 51.9f },
        { "empty", 0.0f, singleZero (0.0f, 135.0f), 135.0f },
        { "odd", -10.1f, singleZero (-10.1f, 10.3f), 10.3f },
        { "array", 0.0f, 117.4f, 135.0f },                             // an array is no entry
        { "inf", 0.0f, singleZero (0.0f, 135.0f), 135.0f },            // non-finite angles are ignored
        { "float overflow", 0.0f, singleZero (0.0f, 135.0f), 135.0f }, // infinite as floats: ignored too
        { "skipped", 0.0f, 117.4f, 135.0f },
        { "absent", 0.0f, 117.4f, 135.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.skin);
        const auto cal = getVuCalibrationForSkin (c.skin);
        EXPECT_EQ (cal.minAngleDeg, c.mn);
        EXPECT_EQ (cal.zeroAngleDeg, c.zero);
        EXPECT_EQ (cal.maxAngleDeg, c.mx);
    }
    EXPECT_NEAR (getVuCalibrationForSkin ("nevy").zeroAngleDeg, 78.26086f, 1e-4f);
    EXPECT_NEAR (getVuCalibrationForSkin ("empty").zeroAngleDeg, 117.3913f, 1e-4f);

    // The single-precision default differs from the same formula in double precision here.
    ASSERT_NE ((float) (-10.1 + (10.3 - -10.1) * 0.8695652), singleZero (-10.1f, 10.3f));
    ASSERT_NE ((float) (-10.1f + ((double) 10.3f - (double) -10.1f) * 0.8695652), singleZero (-10.1f, 10.3f));

    // A missing or unreadable file keeps the table.
    loadKnobSpecOverrides (temp.dir.getChildFile ("missing.json"));
    loadKnobSpecOverrides (controls ("not json"));
    loadKnobSpecOverrides (controls (R"([{"vu_per_skin":{}}])")); // an array is not an object
    EXPECT_EQ (getVuCalibrationForSkin ("nevy").maxAngleDeg, 90.0f);

    // A readable file without "vu_per_skin" (or with one that is not an object) empties it.
    loadKnobSpecOverrides (controls (R"({"knobs":{}})"));
    EXPECT_TRUE (vuPerSkin.empty());
    EXPECT_EQ (getVuCalibrationForSkin ("nevy").zeroAngleDeg, 117.4f);

    loadKnobSpecOverrides (controls (R"({"vu_per_skin":{"nevy":{}}})"));
    ASSERT_EQ (vuPerSkin.size(), 1u);
    loadKnobSpecOverrides (controls (R"({"vu_per_skin":[1]})"));
    EXPECT_TRUE (vuPerSkin.empty());
}
// A controls file that is not a regular file, nests too deep or is larger than any controls file
// changes nothing, and is neither waited for nor parsed.
TEST_F (ControlsFileTest, UnreadableFilesChangeNothing)
{
    loadKnobSpecOverrides (
        controls (R"({"knobs":{"width-width":{"minAngleDeg":-150}},"vu_per_skin":{"nevy":{"maxAngleDeg":90}}})"));
    const auto file = temp.dir.getChildFile ("gui_controls.json");
    const auto unchanged = [&]
    {
        EXPECT_EQ (findKnobSpec ("width-width")->minAngleDeg, -150.0f);
        EXPECT_EQ (getVuCalibrationForSkin ("nevy").maxAngleDeg, 90.0f);
    };

    for (const auto kind : zantor::test::allNotAFileKinds)
    {
        SCOPED_TRACE (describe (kind));
        ASSERT_TRUE (putInPlace (kind, file));
        const zantor::test::FifoFeeder feeder (file, "{}");
        loadKnobSpecOverrides (file);
        unchanged();
    }

    file.deleteRecursively();
    loadKnobSpecOverrides (controls (juce::String::repeatedString (R"({"knobs":)", 200000)));
    unchanged();
    loadKnobSpecOverrides (
        controls ("{}" + juce::String::repeatedString (" ", (int) zantor::files::caps::controlsFile)));
    unchanged();
}
} // namespace
