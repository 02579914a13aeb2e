// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/SafeFileRead.h"

#include <cerrno>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zantor::files
{
namespace
{
std::int64_t nanoseconds (const struct timespec& t) noexcept
{
    return (std::int64_t) t.tv_sec * 1000000000 + t.tv_nsec;
}

FileIdentity identityOf (const struct stat& info) noexcept
{
    return { (std::uint64_t) info.st_dev, (std::uint64_t) info.st_ino, (std::int64_t) info.st_size,
             nanoseconds (info.st_mtim), nanoseconds (info.st_ctim) };
}

// Opens the file for reading when it is a regular file of at most maxBytes; -1, with nothing left
// open, otherwise. Non-blocking, so that opening a FIFO does not wait for a writer; the type and
// size are checked on the descriptor itself (into `info`), so the file cannot change between check
// and read.
int openRegularFile (const juce::File& file, juce::int64 maxBytes, struct stat& info)
{
    const auto path = file.getFullPathName();
    if (path.isEmpty() || maxBytes < 0)
        return -1;

    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_size >= 0
        && (juce::int64) info.st_size <= maxBytes)
        return fd;
    ::close (fd);
    return -1;
}

// Reads from the descriptor until `size` bytes are in or the file ends, going on after a signal.
// The number of bytes read, or -1 on an error.
ssize_t readUpTo (int fd, char* buffer, std::size_t size) noexcept
{
    std::size_t got = 0;
    while (got < size)
    {
        const auto n = ::read (fd, buffer + got, size - got);
        if (n == 0)
            break;
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return -1;
        }
        got += (std::size_t) n;
    }
    return (ssize_t) got;
}
} // namespace

bool FileIdentity::operator== (const FileIdentity& other) const noexcept
{
    return device == other.device && inode == other.inode && size == other.size && modifiedNs == other.modifiedNs
           && changedNs == other.changedNs;
}

std::size_t FileIdentityHash::operator() (const FileIdentity& identity) const noexcept
{
    std::size_t hash = 0;
    for (const auto part : { identity.device, identity.inode, (std::uint64_t) identity.size,
                             (std::uint64_t) identity.modifiedNs, (std::uint64_t) identity.changedNs })
        hash = hash * 1000003u ^ std::hash<std::uint64_t>() (part);
    return hash;
}

std::optional<FileIdentity> identifyRegularFile (const juce::File& file)
{
    const auto path = file.getFullPathName();
    struct stat info
    {};
    if (path.isEmpty() || ::stat (path.toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        return std::nullopt;
    return identityOf (info);
}

bool readRegularFileCapped (const juce::File& file, juce::MemoryBlock& out, juce::int64 maxBytes,
                            FileIdentity* identity)
{
    out.reset();
    struct stat info
    {};
    const int fd = openRegularFile (file, maxBytes, info);
    if (fd < 0)
        return false;

    // The size may change while reading (or be reported as 0 by special file systems): read in
    // chunks and stop as soon as the cap is passed.
    char chunk[16384];
    bool ok = true;
    for (;;)
    {
        const auto n = readUpTo (fd, chunk, sizeof (chunk));
        if (n < 0 || (juce::int64) out.getSize() + n > maxBytes)
        {
            ok = false;
            break;
        }
        out.append (chunk, (size_t) n);
        if ((std::size_t) n < sizeof (chunk))
            break; // the end of the file
    }
    ::close (fd);
    if (! ok)
        out.reset();
    else if (identity != nullptr)
        *identity = identityOf (info);
    return ok;
}

bool readRegularFilePrefix (const juce::File& file, juce::MemoryBlock& out, std::size_t count, juce::int64 maxBytes)
{
    out.reset();
    struct stat info
    {};
    const int fd = openRegularFile (file, maxBytes, info);
    if (fd < 0)
        return false;

    out.setSize (count);
    const auto n = readUpTo (fd, static_cast<char*> (out.getData()), count);
    ::close (fd);
    if (n < 0)
    {
        out.reset();
        return false;
    }
    out.setSize ((std::size_t) n);
    return true;
}

juce::String textFromBytes (const juce::MemoryBlock& bytes)
{
    return juce::String::createStringFromData (bytes.getData(), (int) bytes.getSize());
}

int scanJsonNesting (const juce::String& text, int stopAbove)
{
    // juce::JSON's parser recurses into every '[' and '{' it reads as a value. Strings (in double
    // or single quotes, a backslash taking the next character with it) are stepped over as it
    // steps over them. A '-' makes it take the next character after any white space as a digit,
    // whatever it is, so that character opens nothing here either; at the end of the text the
    // parser would read past it. Everywhere else the scan may see more nesting than the parser
    // (which stops at its first error), never less.
    int depth = 0, deepest = 0;
    auto p = text.getCharPointer();
    for (;;)
    {
        const auto c = p.getAndAdvance();
        if (c == 0)
            return deepest;

        if (c == '"' || c == '\'')
        {
            for (;;)
            {
                const auto s = p.getAndAdvance();
                if (s == 0)
                    return deepest;
                if (s == c)
                    break;
                if (s == '\\' && p.getAndAdvance() == 0)
                    return deepest;
            }
        }
        else if (c == '-')
        {
            p = p.findEndOfWhitespace();
            if (p.getAndAdvance() == 0)
                return malformedJson;
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > stopAbove)
                return stopAbove + 1;
            deepest = juce::jmax (deepest, depth);
        }
        else if ((c == ']' || c == '}') && depth > 0)
        {
            --depth;
        }
    }
}

juce::var readJsonFile (const juce::File& file, juce::int64 maxBytes)
{
    juce::MemoryBlock bytes;
    if (! readRegularFileCapped (file, bytes, maxBytes))
        return {};

    const auto text = textFromBytes (bytes);
    const auto nesting = scanJsonNesting (text);
    if (nesting == malformedJson || nesting > maxJsonNesting)
        return {};
    return juce::JSON::parse (text);
}
} // namespace zantor::files
