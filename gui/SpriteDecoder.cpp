// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/SpriteDecoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

namespace zantor::gui
{
namespace
{
std::uint32_t bigEndian32 (const unsigned char* p) noexcept
{
    return ((std::uint32_t) p[0] << 24) | ((std::uint32_t) p[1] << 16) | ((std::uint32_t) p[2] << 8)
           | (std::uint32_t) p[3];
}

int bigEndian16 (const unsigned char* p) noexcept { return (p[0] << 8) | p[1]; }

std::optional<ImageHeader> readPngHeader (const unsigned char* d, std::size_t size)
{
    // Signature, then the IHDR chunk: length 13, type, width, height.
    static const unsigned char signature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    if (size < 24 || std::memcmp (d, signature, sizeof (signature)) != 0 || bigEndian32 (d + 8) != 13
        || std::memcmp (d + 12, "IHDR", 4) != 0)
        return std::nullopt;

    const auto width = bigEndian32 (d + 16), height = bigEndian32 (d + 20);
    if (width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu)
        return std::nullopt;
    return ImageHeader { ImageHeader::Type::png, (int) width, (int) height };
}

bool isJpegFrameMarker (int m) noexcept
{
    // SOF0..SOF15, except DHT (C4), JPG (C8) and DAC (CC), which share the range.
    return m >= 0xc0 && m <= 0xcf && m != 0xc4 && m != 0xc8 && m != 0xcc;
}

std::optional<ImageHeader> readJpegHeader (const unsigned char* d, std::size_t size)
{
    if (size < 4 || d[0] != 0xff || d[1] != 0xd8)
        return std::nullopt;

    // Marker segments up to the first frame header, which holds the image's size.
    std::size_t i = 2;
    for (;;)
    {
        if (i >= size || d[i] != 0xff)
            return std::nullopt;
        while (i < size && d[i] == 0xff)
            ++i;
        if (i >= size)
            return std::nullopt;

        const int marker = d[i++];
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8))
            continue; // markers without a segment
        if (marker == 0xd9 || marker == 0xda)
            return std::nullopt; // end of image or scan data before any frame header

        if (i + 2 > size)
            return std::nullopt;
        const auto length = (std::size_t) bigEndian16 (d + i);
        if (length < 2)
            return std::nullopt;

        if (isJpegFrameMarker (marker))
        {
            // Length, precision, height, width.
            if (length < 8 || i + 7 > size)
                return std::nullopt;
            const int height = bigEndian16 (d + i + 3), width = bigEndian16 (d + i + 5);
            if (width == 0 || height == 0) // a height given only after the scan is not taken
                return std::nullopt;
            return ImageHeader { ImageHeader::Type::jpeg, width, height };
        }
        i += length;
    }
}

//==============================================================================
// The byte orders of JUCE's pixels on this platform, in the names libpng and libjpeg give them.
constexpr png_uint_32 pngFormatOfPixelARGB()
{
    using P = juce::PixelARGB;
    if (P::indexB == 0 && P::indexG == 1 && P::indexR == 2)
        return PNG_FORMAT_BGRA;
    if (P::indexR == 0 && P::indexG == 1 && P::indexB == 2)
        return PNG_FORMAT_RGBA;
    if (P::indexA == 0 && P::indexR == 1)
        return PNG_FORMAT_ARGB;
    return PNG_FORMAT_ABGR;
}

constexpr png_uint_32 pngFormatOfPixelRGB() { return juce::PixelRGB::indexB == 0 ? PNG_FORMAT_BGR : PNG_FORMAT_RGB; }

constexpr J_COLOR_SPACE jpegSpaceOfPixelRGB() { return juce::PixelRGB::indexB == 0 ? JCS_EXT_BGR : JCS_EXT_RGB; }

juce::Image decodePng (const void* data, std::size_t size, const ImageHeader& header)
{
    png_image png;
    std::memset (&png, 0, sizeof (png));
    png.version = PNG_IMAGE_VERSION;
    // On failure libpng frees what it allocated for the image itself.
    if (png_image_begin_read_from_memory (&png, data, size) == 0)
        return {};
    if ((int) png.width != header.width || (int) png.height != header.height)
    {
        png_image_free (&png);
        return {};
    }

    const bool alpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    png.format = alpha ? pngFormatOfPixelARGB() : pngFormatOfPixelRGB();

    juce::Image image (alpha ? juce::Image::ARGB : juce::Image::RGB, header.width, header.height, false);
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    if (pixels.pixelStride != (alpha ? 4 : 3))
    {
        png_image_free (&png);
        return {};
    }

    // One byte per component, so the row stride in components is the stride in bytes.
    if (png_image_finish_read (&png, nullptr, pixels.data, pixels.lineStride, nullptr) == 0)
        return {};

    if (alpha)
        for (int y = 0; y < header.height; ++y)
        {
            auto* p = reinterpret_cast<juce::PixelARGB*> (pixels.getLinePointer (y));
            for (int x = 0; x < header.width; ++x)
                p[x].premultiply();
        }
    return image;
}

//==============================================================================
struct JpegErrors
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void jpegFatalError (j_common_ptr info) { std::longjmp (reinterpret_cast<JpegErrors*> (info->err)->jump, 1); }

void jpegQuiet (j_common_ptr) {}

// libjpeg calls this before each piece of input it takes in, a row of blocks at a time, so it
// sees the scan number as soon as a scan past the limit has begun, before any of its data.
void jpegScanLimit (j_common_ptr info)
{
    if (reinterpret_cast<j_decompress_ptr> (info)->input_scan_number > maxJpegScans)
        jpegFatalError (info);
}

// Decodes into rows that the caller owns (width x height pixels of three bytes). Nothing in this
// function has a destructor, so a jump back from libjpeg's error handler skips none. False on any
// error, past maxJpegScans scans, or when libjpeg warned about corrupt data (it then makes up
// what was missing).
bool decodeJpegRows (const unsigned char* data, std::size_t size, int width, int height, unsigned char* rows,
                     int lineStride)
{
    jpeg_decompress_struct info;
    JpegErrors errors;
    info.err = jpeg_std_error (&errors.manager);
    errors.manager.error_exit = jpegFatalError;
    errors.manager.output_message = jpegQuiet;
    jpeg_progress_mgr progress {};
    progress.progress_monitor = jpegScanLimit;

    if (setjmp (errors.jump) != 0)
    {
        jpeg_destroy_decompress (&info);
        return false;
    }

    jpeg_create_decompress (&info);
    info.progress = &progress;
    jpeg_mem_src (&info, data, (unsigned long) size);
    jpeg_read_header (&info, TRUE);
    info.out_color_space = jpegSpaceOfPixelRGB();
    jpeg_start_decompress (&info);

    bool ok = (int) info.output_width == width && (int) info.output_height == height && info.output_components == 3;
    while (ok && (int) info.output_scanline < height)
    {
        JSAMPROW row = rows + (std::size_t) info.output_scanline * (std::size_t) lineStride;
        ok = jpeg_read_scanlines (&info, &row, 1) == 1;
    }
    if (ok)
        jpeg_finish_decompress (&info);

    ok = ok && errors.manager.num_warnings == 0;
    jpeg_destroy_decompress (&info);
    return ok;
}

juce::Image decodeJpeg (const void* data, std::size_t size, const ImageHeader& header)
{
    juce::Image image (juce::Image::RGB, header.width, header.height, false);
    {
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        if (pixels.pixelStride != 3
            || ! decodeJpegRows (static_cast<const unsigned char*> (data), size, header.width, header.height,
                                 pixels.data, pixels.lineStride))
            return {};
    }
    return image;
}
} // namespace

std::optional<ImageHeader> readImageHeader (const void* data, std::size_t size)
{
    if (data == nullptr)
        return std::nullopt;
    const auto* d = static_cast<const unsigned char*> (data);
    if (auto png = readPngHeader (d, size))
        return png;
    return readJpegHeader (d, size);
}

juce::Image decodeSpriteImage (const void* data, std::size_t size, int maxWidth, int maxHeight)
{
    const auto header = readImageHeader (data, size);
    if (! header || header->width > juce::jmin (maxWidth, maxSpriteSide)
        || header->height > juce::jmin (maxHeight, maxSpriteSide))
        return {};
    return header->type == ImageHeader::Type::png ? decodePng (data, size, *header) : decodeJpeg (data, size, *header);
}
} // namespace zantor::gui
