// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <optional>

// Decoding a skin's sprite images from bytes already in memory. The header is checked before
// anything is decoded: only PNG and JPEG, with both sides within the caller's limits. A damaged
// image (bad data, a checksum that fails, a file cut short) is reported as no image at all.
//
// Why this does not go through juce::ImageFileFormat: JUCE's PNG reader, built against the
// system's libpng as this build is, installs an error handler that, where libpng supports
// setjmp, calls setjmp on libpng's own jump buffer instead of jumping. The handler returns,
// libpng then takes the error as unhandled and longjmps to that buffer, into the handler's stack
// frame that has already gone: any damaged PNG crashes the process. (JUCE's bundled copy of
// libpng is built without setjmp support, where the handler longjmps to JUCE's own buffer; the
// system library is not.) JUCE's JPEG reader lets libjpeg go on after a fatal error and hands
// back whatever rows it got. Here PNGs are read through libpng's simplified API, which keeps its
// error handling inside the library and reports failure by its result; JPEGs through libjpeg
// with an error handler that jumps back to the caller, and any warning about corrupt data counts
// as damage.
namespace zantor::gui
{
// No sprite side may exceed this, whatever the canvas.
inline constexpr int maxSpriteSide = 8192;

// A JPEG with more scans than this is damaged. Each scan walks every block of the picture again,
// and the format lets a file repeat a scan thousands of times in a few bytes each. libjpeg's own
// progressive scripts use at most 10 scans; a few hundred is far above any real file, and keeps
// the work on one sprite of the largest size (8192 x 8192) to about three seconds. Our choice of
// limit.
inline constexpr int maxJpegScans = 256;

struct ImageHeader
{
    enum class Type
    {
        png,
        jpeg
    };
    Type type = Type::png;
    int width = 0, height = 0;
};

// The type and size the image's first bytes declare (PNG signature and IHDR chunk; JPEG start
// marker and frame header). Empty for anything else, a size of zero, or a header cut short.
std::optional<ImageHeader> readImageHeader (const void* data, std::size_t size);

// Decodes a PNG (to ARGB, premultiplied, when it has alpha or a transparent colour, else RGB) or
// a JPEG (to RGB). Invalid when the header is not one of those, a side is larger than maxWidth or
// maxHeight, or the image is damaged (for a JPEG, also one with more than maxJpegScans scans).
juce::Image decodeSpriteImage (const void* data, std::size_t size, int maxWidth, int maxHeight);
} // namespace zantor::gui
