/*
 * Decides whether a folder is build output or a cache by looking for known marker entries beside
 * it, in its parent folder. Both public tests pass their marker list to one cached check, which
 * reads the shared map under its lock, probes the disk unlocked on a miss and stores the answer,
 * positive or negative. Neither test looks at the folder's own name, so the caller must have
 * matched it before asking.
 */
#include "Trovix/indexing/FilePresenterFolderTests.hpp"

#include "Trovix/indexing/internal/Shared.hpp"

#include <array>
#include <mutex>
#include <string_view>
#include <system_error>
#include <unordered_map>

namespace trovix::indexing {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 13> projectBuildMarkers = {
    "CMakeLists.txt", "Makefile",         "makefile",        "package.json",
    "build.gradle",   "build.gradle.kts", "settings.gradle", "settings.gradle.kts",
    "gradlew",        "Cargo.toml",       "meson.build",     "pom.xml",
    "Package.swift"};
constexpr std::array<std::string_view, 1> projectLibraryMarkers = {"ProjectSettings"};

struct CachedResult {
    bool result;
    double time;
};

// Both tests share one cache: a path is either a build or a Library folder by
// name, so their entries never collide.
struct MarkerCache {
    std::mutex mutex;
    std::unordered_map<std::string, CachedResult> entries; // guarded by mutex
};

MarkerCache& markerCache() {
    static auto* cache = new MarkerCache(); // process-wide, never destroyed
    return *cache;
}

template <std::size_t N>
bool parentHasMarkerFile(const fs::path& path, const std::array<std::string_view, N>& markers) {
    const fs::path parent = path.parent_path();
    for (const auto marker : markers) {
        std::error_code error;
        // Examines the entry itself and not a link's target, so a marker that is a dangling link
        // still counts. The error_code overload keeps a failed lookup from throwing.
        if (fs::exists(fs::symlink_status(parent / fs::path(std::string(marker)), error))) return true;
    }
    return false;
}

template <std::size_t N> bool cachedMarkerCheck(const fs::path& path, const std::array<std::string_view, N>& markers) {
    auto& cache = markerCache();
    const double now = internal::secondsSince1970();
    {
        std::lock_guard lock(cache.mutex);
        if (auto it = cache.entries.find(path.string());
            it != cache.entries.end() && now - it->second.time < FilePresenterFolderTests::cacheLifetimeSeconds)
            return it->second.result;
    }
    const bool result = parentHasMarkerFile(path, markers);
    std::lock_guard lock(cache.mutex);
    // The size is tested before the store, so the map can reach 1025 entries; the next store then
    // empties it and leaves one. Two threads that miss together both probe the disk, and the later
    // store wins.
    if (cache.entries.size() > FilePresenterFolderTests::cacheLimit) cache.entries.clear();
    cache.entries[path.string()] = {result, now};
    return result;
}

} // namespace

const std::set<std::string>& FilePresenterFolderTests::skippedFolderNames() {
    static const std::set<std::string> names{"node_modules", "deriveddata"};
    return names;
}

bool FilePresenterFolderTests::isProjectBuildFolder(const fs::path& path) {
    return cachedMarkerCheck(path, projectBuildMarkers);
}

bool FilePresenterFolderTests::isProjectLibraryFolder(const fs::path& path) {
    return cachedMarkerCheck(path, projectLibraryMarkers);
}

} // namespace trovix::indexing
