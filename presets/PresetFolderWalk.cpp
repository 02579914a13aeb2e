// SPDX-License-Identifier: GPL-3.0-or-later
#include "presets/PresetFolderWalk.h"

#include "presets/UserPresetIO.h"

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zantor::presets
{
namespace
{
std::int64_t nanoseconds (const struct timespec& t) noexcept
{
    return (std::int64_t) t.tv_sec * 1'000'000'000LL + (std::int64_t) t.tv_nsec;
}

PresetFileIdentity identityOf (const struct stat& info) noexcept
{
    PresetFileIdentity id;
    id.device = (std::uint64_t) info.st_dev;
    id.inode = (std::uint64_t) info.st_ino;
    id.size = (std::int64_t) info.st_size;
    id.modifiedNs = nanoseconds (info.st_mtim);
    id.changedNs = nanoseconds (info.st_ctim);
    return id;
}

// The canonical path (every link resolved) of an existing path, or empty.
std::string realPath (const std::string& path)
{
    char* resolved = ::realpath (path.c_str(), nullptr);
    if (resolved == nullptr)
        return {};
    std::string result (resolved);
    std::free (resolved);
    return result;
}

bool endsWith (const char* name, const char* suffix) noexcept
{
    const auto n = std::strlen (name), s = std::strlen (suffix);
    return n >= s && std::memcmp (name + n - s, suffix, s) == 0;
}

class Walk
{
public:
    explicit Walk (std::string realRoot) : root (std::move (realRoot)) {}

    // Enters the folder at `path` (a real folder inside the root, reached by its path below the
    // root) at the given depth below the root.
    void enter (const std::string& path, int depth)
    {
        DIR* dir = ::opendir (path.c_str());
        if (dir == nullptr)
            return;
        const int dirFd = ::dirfd (dir);

        while (const auto* entry = ::readdir (dir))
        {
            const char* name = entry->d_name;
            if (std::strcmp (name, ".") == 0 || std::strcmp (name, "..") == 0)
                continue;
            const auto childPath = path + "/" + name;

            struct stat info
            {};
            if (::fstatat (dirFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISLNK (info.st_mode))
            {
                // Followed only to a place inside the root; a broken link or a loop of links
                // resolves to nothing.
                if (! liesInsideRoot (realPath (childPath)) || ::stat (childPath.c_str(), &info) != 0)
                    continue;
            }

            if (S_ISDIR (info.st_mode))
            {
                if (depth < maxPresetFolderDepth && visited.insert ({ info.st_dev, info.st_ino }).second)
                    enter (childPath, depth + 1);
            }
            else if (S_ISREG (info.st_mode) && endsWith (name, presetFileExtension))
            {
                // Only regular files: a FIFO or device of that name is no preset.
                found.push_back ({ juce::File (juce::String::fromUTF8 (childPath.c_str())), identityOf (info) });
            }
        }
        ::closedir (dir);
    }

    bool liesInsideRoot (const std::string& real) const
    {
        if (real.empty())
            return false;
        if (root == "/")
            return true;
        return real == root
               || (real.size() > root.size() && real.compare (0, root.size(), root) == 0 && real[root.size()] == '/');
    }

    const std::string root;
    std::set<std::pair<dev_t, ino_t>> visited;
    std::vector<FoundPresetFile> found;
};
} // namespace

std::vector<FoundPresetFile> findPresetFiles (const juce::File& folder)
{
    const auto path = folder.getFullPathName();
    if (path.isEmpty())
        return {};

    // The folder itself may be a link (a presets folder kept elsewhere): what is inside is judged
    // against where it really lies.
    const std::string given (path.toRawUTF8());
    struct stat info
    {};
    const auto real = realPath (given);
    if (real.empty() || ::stat (given.c_str(), &info) != 0 || ! S_ISDIR (info.st_mode))
        return {};

    Walk walk (real);
    walk.visited.insert ({ info.st_dev, info.st_ino });
    walk.enter (given, 0);
    return std::move (walk.found);
}
} // namespace zantor::presets
