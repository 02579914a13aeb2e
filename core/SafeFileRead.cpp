#include "core/SafeFileRead.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zantor::files
{
bool readRegularFileCapped (const juce::File& file, juce::MemoryBlock& out, juce::int64 maxBytes)
{
    out.reset();
    const auto path = file.getFullPathName();
    if (path.isEmpty() || maxBytes < 0)
        return false;

    // Non-blocking, so that opening a FIFO does not wait for a writer; the type and size are
    // checked on the descriptor itself, so the file cannot change between check and read.
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;

    bool ok = false;
    struct stat info {};
    if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_size >= 0
        && (juce::int64) info.st_size <= maxBytes)
    {
        // The size may change while reading (or be reported as 0 by special file systems):
        // read in chunks and stop as soon as the cap is passed.
        char chunk[16384];
        ok = true;
        for (;;)
        {
            const auto n = ::read (fd, chunk, sizeof (chunk));
            if (n == 0)
                break;
            if (n < 0)
            {
                if (errno == EINTR)
                    continue;
                ok = false;
                break;
            }
            out.append (chunk, (size_t) n);
            if ((juce::int64) out.getSize() > maxBytes)
            {
                ok = false;
                break;
            }
        }
    }
    ::close (fd);
    if (! ok)
        out.reset();
    return ok;
}
} // namespace zantor::files
