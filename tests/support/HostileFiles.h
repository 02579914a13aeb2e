// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <thread>

#include <zlib.h>

#include <cstdio> // before jpeglib.h, which uses FILE
#include <jpeglib.h>

#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

// Things that can sit where the plug-in expects one of its files: a FIFO, a folder, a loop of
// symbolic links, a link to nowhere, a link to a device. Tests put one in place of a file and
// check that reading it neither waits nor fails in any way but the expected one.
namespace zantor::test
{
enum class NotAFile
{
    fifo,
    folder,
    linkLoop,
    danglingLink,
    deviceLink
};

inline const char* describe (NotAFile kind)
{
    switch (kind)
    {
        case NotAFile::fifo: return "a FIFO";
        case NotAFile::folder: return "a folder";
        case NotAFile::linkLoop: return "a loop of symbolic links";
        case NotAFile::danglingLink: return "a link to nothing";
        case NotAFile::deviceLink: return "a link to /dev/zero";
    }
    return "?";
}

inline const NotAFile allNotAFileKinds[] = { NotAFile::fifo, NotAFile::folder, NotAFile::linkLoop,
                                             NotAFile::danglingLink, NotAFile::deviceLink };

// Replaces whatever is at `at` by the given kind. The link loop runs through a sibling named
// after the file with ".loop" added.
inline bool putInPlace (NotAFile kind, const juce::File& at)
{
    at.deleteRecursively();
    const auto path = at.getFullPathName();
    switch (kind)
    {
        case NotAFile::fifo: return ::mkfifo (path.toRawUTF8(), 0600) == 0;
        case NotAFile::folder: return at.createDirectory().wasOk();
        case NotAFile::linkLoop:
        {
            const auto other = at.getSiblingFile (at.getFileName() + ".loop");
            other.deleteFile();
            return ::symlink (other.getFileName().toRawUTF8(), path.toRawUTF8()) == 0
                   && ::symlink (at.getFileName().toRawUTF8(), other.getFullPathName().toRawUTF8()) == 0;
        }
        case NotAFile::danglingLink: return ::symlink ("no-such-file", path.toRawUTF8()) == 0;
        case NotAFile::deviceLink: return ::symlink ("/dev/zero", path.toRawUTF8()) == 0;
    }
    return false;
}

// While it lives, hands `text` to anyone who opens the FIFO at `at` for reading, so that a reader
// that would wait for a writer is let go and the test fails instead of hanging.
class FifoFeeder
{
public:
    FifoFeeder (const juce::File& at, const char* text)
        : thread (
            [this, path = at.getFullPathName(), text]
            {
                // A reader that refuses the FIFO closes it at once: a write that comes just after
                // finds no reader, which must fail with EPIPE here rather than end the test process
                // with SIGPIPE.
                sigset_t pipeSignal;
                sigemptyset (&pipeSignal);
                sigaddset (&pipeSignal, SIGPIPE);
                pthread_sigmask (SIG_BLOCK, &pipeSignal, nullptr);
                while (! done.load())
                {
                    const int fd = ::open (path.toRawUTF8(), O_WRONLY | O_NONBLOCK);
                    if (fd >= 0)
                    {
                        [[maybe_unused]] const auto n = ::write (fd, text, std::strlen (text));
                        ::close (fd);
                    }
                    std::this_thread::sleep_for (std::chrono::milliseconds (20));
                }
            })
    {
    }

    ~FifoFeeder()
    {
        done = true;
        thread.join();
    }

private:
    std::atomic<bool> done { false };
    std::thread thread;
};

// A valid PNG of the given size, one bit per pixel, all black: a few kilobytes per hundred
// million pixels, however much memory it takes once decoded. With a transparent colour (white, so
// every pixel stays opaque) it decodes with an alpha channel, four bytes a pixel instead of three.
inline juce::MemoryBlock largeBlankPng (int width, int height, bool withTransparentColour = false)
{
    juce::MemoryOutputStream out;
    const auto chunk = [&out] (const char* type, const juce::MemoryBlock& data)
    {
        out.writeIntBigEndian ((int) data.getSize());
        juce::MemoryBlock typed (type, 4);
        typed.append (data.getData(), data.getSize());
        out.write (typed.getData(), typed.getSize());
        out.writeIntBigEndian ((int) ::crc32 (0, static_cast<const Bytef*> (typed.getData()), (uInt) typed.getSize()));
    };

    out.write ("\x89PNG\r\n\x1a\n", 8);
    juce::MemoryOutputStream header;
    header.writeIntBigEndian (width);
    header.writeIntBigEndian (height);
    header.writeByte (1); // bit depth
    header.writeByte (0); // grey
    header.writeByte (0);
    header.writeByte (0);
    header.writeByte (0);
    chunk ("IHDR", header.getMemoryBlock());
    if (withTransparentColour)
        chunk ("tRNS", juce::MemoryBlock ("\x00\x01", 2));

    // Rows of a filter byte and zeros, deflated a row at a time.
    const auto rowBytes = (std::size_t) (width + 7) / 8 + 1;
    std::vector<Bytef> row (rowBytes, 0), buffer (1 << 16);
    z_stream z {};
    deflateInit (&z, 9);
    juce::MemoryBlock compressed;
    for (int y = 0; y <= height; ++y)
    {
        const bool last = y == height;
        z.next_in = row.data();
        z.avail_in = last ? 0 : (uInt) rowBytes;
        do
        {
            z.next_out = buffer.data();
            z.avail_out = (uInt) buffer.size();
            deflate (&z, last ? Z_FINISH : Z_NO_FLUSH);
            compressed.append (buffer.data(), buffer.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd (&z);
    chunk ("IDAT", compressed);
    chunk ("IEND", {});
    return out.getMemoryBlock();
}

// The PNG with the checksum of its last chunk before IEND broken: a reader finds out only after it
// has decoded every row.
inline juce::MemoryBlock failingAtItsEnd (juce::MemoryBlock png)
{
    // IEND is the last 12 bytes; the byte before it is the last of the preceding chunk's checksum.
    if (png.getSize() > 12)
        png[png.getSize() - 13] = (char) (png[png.getSize() - 13] ^ 0x5a);
    return png;
}

// A progressive JPEG of width x height with `scans` scans (at least 2): a DC scan of the three
// components, then one AC scan of the first component repeated. A repeat of a first scan at full
// precision is legal enough that libjpeg decodes it without a warning, every time walking every
// block of the picture again. The picture is flat within each 8 x 8 block (large squares of two
// greys), so each AC scan is a few bytes: thousands of scans fit in a small file.
inline juce::MemoryBlock progressiveJpeg (int width, int height, int scans)
{
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error (&errors);
    jpeg_create_compress (&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest (&info, &buffer, &size);
    info.image_width = (JDIMENSION) width;
    info.image_height = (JDIMENSION) height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults (&info);
    jpeg_scan_info script[2] {};
    script[0].comps_in_scan = 3;
    for (int c = 0; c < 3; ++c)
        script[0].component_index[c] = c;
    script[1].comps_in_scan = 1;
    script[1].Ss = 1;
    script[1].Se = 63;
    info.scan_info = script;
    info.num_scans = 2;
    jpeg_start_compress (&info, TRUE);
    std::vector<JSAMPLE> row ((std::size_t) width * 3);
    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < width; ++x)
            row[(std::size_t) x * 3] = row[(std::size_t) x * 3 + 1] = row[(std::size_t) x * 3 + 2] =
                (JSAMPLE) (((x / 64 + y / 64) % 2) != 0 ? 200 : 120);
        JSAMPROW rows[] = { row.data() };
        jpeg_write_scanlines (&info, rows, 1);
    }
    jpeg_finish_compress (&info);
    const juce::MemoryBlock written (buffer, size);
    std::free (buffer);
    jpeg_destroy_compress (&info);

    // Walks the markers to where the first scan's entropy-coded data ends: everything from there to
    // the end-of-image marker (the second scan, with any table it brings) is the part repeated.
    const auto* d = static_cast<const unsigned char*> (written.getData());
    const auto n = written.getSize();
    std::size_t i = 2, firstScanEnd = 0;
    while (firstScanEnd == 0 && i + 4 <= n && d[i] == 0xff)
    {
        const int marker = d[i + 1];
        const auto length = (std::size_t) ((d[i + 2] << 8) | d[i + 3]);
        i += 2 + length;
        if (marker == 0xda)
        {
            while (i + 1 < n && ! (d[i] == 0xff && d[i + 1] != 0 && (d[i + 1] < 0xd0 || d[i + 1] > 0xd7)))
                ++i;
            firstScanEnd = i;
        }
    }
    if (firstScanEnd == 0 || n < firstScanEnd + 2)
        return {};
    juce::MemoryBlock result (d, firstScanEnd);
    for (int s = 1; s < scans; ++s)
        result.append (d + firstScanEnd, n - 2 - firstScanEnd);
    result.append ("\xff\xd9", 2);
    return result;
}
} // namespace zantor::test
