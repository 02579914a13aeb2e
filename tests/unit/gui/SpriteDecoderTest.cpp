// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/SpriteDecoder.h"

#include "support/HostileFiles.h"

#include <gtest/gtest.h>

#include <png.h>

#include <functional>
#include <random>

namespace
{
using namespace zantor::gui;

// A picture with a gradient, a pattern and (for ARGB) alpha from clear to opaque, so that every
// decoding step (channel order, premultiplying, row stride) shows in the pixels.
juce::Image testPicture (juce::Image::PixelFormat format, int w, int h)
{
    juce::Image image (format, w, h, true);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixelAt (x, y,
                              juce::Colour ((juce::uint8) (x * 255 / w), (juce::uint8) (y * 255 / h),
                                            (juce::uint8) ((x * 7 + y * 13) % 256),
                                            (juce::uint8) ((x + y) * 255 / (w + h))));
    return image;
}

juce::MemoryBlock encode (juce::ImageFileFormat& format, const juce::Image& image)
{
    juce::MemoryOutputStream out;
    EXPECT_TRUE (format.writeImageToStream (image, out));
    return out.getMemoryBlock();
}

juce::MemoryBlock pngOf (const juce::Image& image)
{
    juce::PNGImageFormat png;
    return encode (png, image);
}

juce::MemoryBlock jpegOf (const juce::Image& image)
{
    juce::JPEGImageFormat jpeg;
    jpeg.setQuality (0.9f);
    return encode (jpeg, image);
}

// A PNG in one of libpng's own formats (grey, grey with alpha, colour-mapped), which JUCE's writer
// does not produce.
juce::MemoryBlock pngInFormat (png_uint_32 format, int w, int h)
{
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    image.width = (png_uint_32) w;
    image.height = (png_uint_32) h;
    image.format = format;
    image.colormap_entries = (format & PNG_FORMAT_FLAG_COLORMAP) != 0 ? 256 : 0;
    std::vector<png_byte> pixels (PNG_IMAGE_SIZE (image));
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = (png_byte) ((i * 37) % 251);
    std::vector<png_byte> colourMap (juce::jmax ((std::size_t) 1, (std::size_t) PNG_IMAGE_COLORMAP_SIZE (image)));
    for (std::size_t i = 0; i < colourMap.size(); ++i)
        colourMap[i] = (png_byte) ((i * 53) % 256);

    png_alloc_size_t size = 0;
    EXPECT_TRUE (png_image_write_to_memory (&image, nullptr, &size, 0, pixels.data(), 0, colourMap.data()));
    juce::MemoryBlock bytes (size);
    EXPECT_TRUE (png_image_write_to_memory (&image, bytes.getData(), &size, 0, pixels.data(), 0, colourMap.data()));
    bytes.setSize (size);
    return bytes;
}

juce::Image decode (const juce::MemoryBlock& bytes, int maxW = maxSpriteSide, int maxH = maxSpriteSide)
{
    return decodeSpriteImage (bytes.getData(), bytes.getSize(), maxW, maxH);
}

// Pixel for pixel, as the images' own formats hold them.
void expectSamePixels (const juce::Image& expected, const juce::Image& actual)
{
    ASSERT_TRUE (actual.isValid());
    ASSERT_EQ (actual.getFormat(), expected.getFormat());
    ASSERT_EQ (actual.getBounds(), expected.getBounds());
    const juce::Image::BitmapData a (expected, juce::Image::BitmapData::readOnly),
        b (actual, juce::Image::BitmapData::readOnly);
    int differing = 0;
    for (int y = 0; y < expected.getHeight(); ++y)
        differing += std::memcmp (a.getLinePointer (y), b.getLinePointer (y),
                                  (std::size_t) (a.pixelStride * expected.getWidth()))
                     != 0;
    EXPECT_EQ (differing, 0) << "rows that differ";
}

// Intact images decode to exactly what JUCE's own readers make of them (safe to use on intact
// files), in every format a skin may bring.
TEST (SpriteDecoder, IntactImagesDecodeAsJuceDecodesThem)
{
    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
    };
    const std::vector<Case> cases {
        { "PNG with alpha", pngOf (testPicture (juce::Image::ARGB, 61, 37)) },
        { "PNG without alpha", pngOf (testPicture (juce::Image::RGB, 61, 37)) },
        { "PNG of one pixel", pngOf (testPicture (juce::Image::ARGB, 1, 1)) },
        { "grey PNG", pngInFormat (PNG_FORMAT_GRAY, 33, 20) },
        { "grey PNG with alpha", pngInFormat (PNG_FORMAT_GA, 33, 20) },
        { "colour-mapped PNG with alpha", pngInFormat (PNG_FORMAT_RGBA_COLORMAP, 33, 20) },
        { "JPEG", jpegOf (testPicture (juce::Image::RGB, 61, 37)) },
        { "progressive JPEG of 12 scans", zantor::test::progressiveJpeg (61, 37, 12) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::MemoryInputStream in (c.bytes, false);
        const auto expected = juce::ImageFileFormat::loadFrom (in);
        ASSERT_TRUE (expected.isValid());
        expectSamePixels (expected, decode (c.bytes));

        const auto header = readImageHeader (c.bytes.getData(), c.bytes.getSize());
        ASSERT_TRUE (header.has_value());
        EXPECT_EQ (header->width, expected.getWidth());
        EXPECT_EQ (header->height, expected.getHeight());
    }
}

juce::MemoryBlock cut (const juce::MemoryBlock& b, std::size_t size)
{
    return juce::MemoryBlock (b.getData(), std::min (size, b.getSize()));
}

juce::MemoryBlock flipped (juce::MemoryBlock b, std::size_t at, std::size_t count)
{
    for (std::size_t i = at; i < at + count && i < b.getSize(); ++i)
        b[i] = (char) (b[i] ^ 0x5a);
    return b;
}

// A JPEG whose frame header declares another size.
juce::MemoryBlock withJpegSize (juce::MemoryBlock b, int w, int h)
{
    auto* d = static_cast<unsigned char*> (b.getData());
    for (std::size_t i = 2; i + 9 < b.getSize(); ++i)
        if (d[i] == 0xff && d[i + 1] == 0xc0)
        {
            d[i + 5] = (unsigned char) (h >> 8);
            d[i + 6] = (unsigned char) h;
            d[i + 7] = (unsigned char) (w >> 8);
            d[i + 8] = (unsigned char) w;
            break;
        }
    return b;
}

// Damaged images, and images too large for the limits, are no image: never a crash (JUCE's PNG
// reader dies on the first three), never a partial picture, and nothing is decoded when the
// header is refused (a 20000 x 20000 picture would take 1.6 GB).
TEST (SpriteDecoder, DamagedOrOversizedImagesAreNoImage)
{
    const auto png = pngOf (testPicture (juce::Image::ARGB, 64, 48));
    const auto jpeg = jpegOf (testPicture (juce::Image::RGB, 64, 48));
    ASSERT_GT (png.getSize(), 2000u);

    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
        int maxW = maxSpriteSide, maxH = maxSpriteSide;
    };
    const std::vector<Case> cases {
        { "PNG with 16 bytes flipped", flipped (png, png.getSize() / 2, 16) },
        { "PNG cut to 60 bytes", cut (png, 60) },
        { "PNG cut to half", cut (png, png.getSize() / 2) },
        { "PNG header checksum broken", flipped (png, 29, 1) },
        { "PNG cut inside its header", cut (png, 20) },
        { "PNG of 20000 x 20000", zantor::test::largeBlankPng (20000, 20000) },
        { "PNG of 8193 x 1", zantor::test::largeBlankPng (8193, 1) },
        { "PNG wider than the canvas", png, 63, 48 },
        { "PNG taller than the canvas", png, 64, 47 },
        { "JPEG cut to half", cut (jpeg, jpeg.getSize() / 2) },
        { "JPEG cut to 60 bytes", cut (jpeg, 60) },
        { "JPEG of 20000 x 20000", withJpegSize (jpeg, 20000, 20000) },
        { "JPEG of another size than its data", withJpegSize (jpeg, 65, 48) },
        { "JPEG with a frame of height 0", withJpegSize (jpeg, 64, 0) },
        { "JPEG larger than the canvas", jpeg, 64, 47 },
        { "GIF", juce::MemoryBlock ("GIF89a\x10\x00\x10\x00\x00\x00\x00;", 14) },
        { "text", juce::MemoryBlock ("hello, world", 12) },
        { "nothing", juce::MemoryBlock() },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_FALSE (decode (c.bytes, c.maxW, c.maxH).isValid());
    }

    // At the limits exactly, the images decode.
    EXPECT_TRUE (decode (png, 64, 48).isValid());
    EXPECT_TRUE (decode (jpeg, 64, 48).isValid());
    EXPECT_TRUE (decode (zantor::test::largeBlankPng (8192, 2)).isValid());
}

// A JPEG decodes up to maxJpegScans scans; one more and it is damaged, however the scans come:
// the decoder stops at the first scan past the limit instead of walking the picture thousands of
// times. The repeated scan raises no warning of its own: below the limit, the picture decodes.
TEST (SpriteDecoder, JpegsWithMoreScansThanTheLimitAreDamaged)
{
    struct Case
    {
        int scans;
        bool decodes;
    };
    const Case cases[] = {
        { 2, true }, { 10, true }, { maxJpegScans, true }, { maxJpegScans + 1, false }, { 12000, false },
    };
    juce::Image reference;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.scans);
        const auto jpeg = zantor::test::progressiveJpeg (96, 64, c.scans);
        ASSERT_GT (jpeg.getSize(), 0u);
        const auto image = decode (jpeg);
        EXPECT_EQ (image.isValid(), c.decodes);
        if (image.isValid() && ! reference.isValid())
            reference = image;
        else if (image.isValid())
            expectSamePixels (reference, image); // repeats of one scan change nothing in the picture
    }
}

// Random damage anywhere in a PNG or JPEG: whatever comes back, nothing crashes or reads out of
// bounds (the sanitizer build runs this too), and a PNG whose checksums no longer hold is no image.
TEST (SpriteDecoder, RandomDamageNeverCrashes)
{
    const auto png = pngOf (testPicture (juce::Image::ARGB, 40, 30));
    const auto jpeg = jpegOf (testPicture (juce::Image::RGB, 40, 30));
    std::mt19937 random (1234);
    int pngsDecoded = 0;
    for (int round = 0; round < 400; ++round)
    {
        const bool isPng = round % 2 == 0;
        auto bytes = isPng ? png : jpeg;
        const int changes = 1 + (int) (random() % 8);
        for (int i = 0; i < changes; ++i)
            bytes[random() % bytes.getSize()] = (char) random();
        if (random() % 4 == 0)
            bytes.setSize (random() % bytes.getSize());
        const auto image = decode (bytes, 40, 30);
        if (isPng && image.isValid() && bytes != png)
            ++pngsDecoded;
    }
    // Damage to a PNG's pixel data breaks a checksum; only changes the reader does not check
    // (ancillary chunk bytes) can leave a valid image.
    EXPECT_LT (pngsDecoded, 20);
}
} // namespace
