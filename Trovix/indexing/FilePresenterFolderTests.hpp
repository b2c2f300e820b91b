#pragma once
// The folder tests that keep dependency and build-output folders out of the
// index, shared by everything that walks or watches a searchable folder.
//
// A folder named "build" (any letter case) is build output when the folder
// containing it holds a build-system marker ("CMakeLists.txt", "Makefile",
// "package.json", ...); a folder named exactly "Library" is a game engine's
// cache when its containing folder holds "ProjectSettings". Results are cached
// per path for 60 s in one process-wide cache under a lock; the cache is
// emptied before an insertion when it holds more than 1024 entries.
//
// Any thread. The marker lookups touch the file system without the lock held.

#include <filesystem>
#include <set>
#include <string>

namespace trovix::indexing {

class FilePresenterFolderTests {
public:
    /// Lower-cased folder names that are never indexed: "node_modules", "deriveddata".
    static const std::set<std::string>& skippedFolderNames();
    /// `path` is a folder named build whose containing folder holds a build marker.
    static bool isProjectBuildFolder(const std::filesystem::path& path);
    /// `path` is a folder named Library whose containing folder holds "ProjectSettings".
    static bool isProjectLibraryFolder(const std::filesystem::path& path);

    static constexpr double cacheLifetimeSeconds = 60.0;
    static constexpr std::size_t cacheLimit = 1024;
};

} // namespace trovix::indexing
