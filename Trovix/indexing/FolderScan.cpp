/*
 * Decides which folders a walk stays out of and, once the walk is over, which stored documents
 * have disappeared. The build and Library checks look for marker files beside a folder and share
 * one process-wide cache of answers. The pseudo file system check compares path components first
 * and asks the system for the mount's type only when they settle nothing. orphanedHashes()
 * subtracts what a walk saw from what is stored and holds back wherever the walk could not tell.
 */
#include "Trovix/indexing/FolderScan.hpp"

#include "Trovix/indexing/internal/Shared.hpp"
#include "UlaTools/Log.hpp"

#include <sys/stat.h>
#include <sys/vfs.h>

#include <mutex>

namespace fs = std::filesystem;

namespace trovix::indexing {
using internal::secondsSince1970;

namespace {

struct MarkerCheck {
    bool result;
    // Seconds since 1970, taken before the file system was asked, so an entry's age includes the
    // check itself.
    double time;
};

std::mutex markerCacheMutex;
std::map<std::string, MarkerCheck>& markerCheckCache() { // guarded by markerCacheMutex
    // Never deleted, so the map stays usable for threads that still run while static objects are
    // destroyed at exit.
    static auto* cache = new std::map<std::string, MarkerCheck>();
    return *cache;
}

bool parentHasMarkerFile(const fs::path& path, const std::vector<std::string>& markers) {
    const auto parent = path.parent_path();
    for (const auto& name : markers) {
        std::error_code ec;
        // symlink_status does not follow links, so a dangling link with a marker's name counts
        // too. With the error code, a failed query does not throw.
        if (fs::exists(fs::symlink_status(parent / name, ec))) return true;
    }
    return false;
}

bool cachedMarkerCheck(const fs::path& path, const std::vector<std::string>& markers) {
    const double now = secondsSince1970();
    const std::string key = path.string();
    {
        std::lock_guard lock(markerCacheMutex);
        auto& cache = markerCheckCache();
        // An answer stored at second 100 is reused at 159 and worked out anew at 160.
        if (auto it = cache.find(key); it != cache.end() && now - it->second.time < 60) return it->second.result;
    }
    // The lock is free here, so two threads that miss the same path may both check it; the later
    // one overwrites the entry.
    const bool result = parentHasMarkerFile(path, markers);
    std::lock_guard lock(markerCacheMutex);
    auto& cache = markerCheckCache();
    if (cache.size() > 1024) cache.clear();
    cache[key] = {result, now};
    return result;
}

bool isPseudoFileSystemType(long type) {
    switch (static_cast<unsigned long>(type)) {
    case 0x9fa0:     // proc
    case 0x62656572: // sysfs
    case 0x1cd1:     // devpts
    case 0x27e0eb:   // cgroup
    case 0x63677270: // cgroup2
    case 0x64626720: // debugfs
    case 0x74726163: // tracefs
    case 0x73636673: // securityfs
    case 0xcafe4a11: // bpf
    case 0x6165676c: // pstore
    case 0x62656570: // configfs
    case 0x65735543: // fusectl
    case 0x19800202: // mqueue
    case 0x958458f6: // hugetlbfs
    case 0x42494e4d: // binfmt_misc
    case 0xf97cff8c: // selinuxfs
    case 0xde5e81e4: // efivarfs
    case 0x6e736673: // nsfs
        return true;
    default:
        return false;
    }
}

} // namespace

platform::WorkerPool::Options scanBlockQueueOptions(std::string label) {
    platform::WorkerPool::Options options;
    options.label = std::move(label);
    options.workers = 1;
    // With one block being handled, two waiting and one held by the walk, about 4 × 1000 walked
    // entries are in memory at once.
    options.capacity = 2;
    options.log = [](std::string_view line) { ula::logMessage(std::string(line)); };
    return options;
}

std::size_t ScanBlock::itemCount() const {
    std::size_t n = 0;
    for (const auto& [shard, entries] : items) n += entries.size();
    return n;
}

const std::set<std::string>& skippedFolderNames() {
    static const std::set<std::string> names{"node_modules", "deriveddata"};
    return names;
}

const std::vector<std::string>& buildMarkerFiles() {
    static const std::vector<std::string> names{
        "CMakeLists.txt", "Makefile",         "makefile",        "package.json",
        "build.gradle",   "build.gradle.kts", "settings.gradle", "settings.gradle.kts",
        "gradlew",        "Cargo.toml",       "meson.build",     "pom.xml",
        "Package.swift"};
    return names;
}

const std::vector<std::string>& libraryMarkerFiles() {
    static const std::vector<std::string> names{"ProjectSettings"};
    return names;
}

bool isExcludedBuildFolder(const fs::path& path) {
    return cachedMarkerCheck(path, buildMarkerFiles());
}

bool isExcludedLibraryFolder(const fs::path& path) {
    return cachedMarkerCheck(path, libraryMarkerFiles());
}

bool isPseudoFileSystemPath(const fs::path& path) {
    const auto normal = path.lexically_normal();
    // /run itself holds only the system's runtime state, but removable drives
    // are mounted below it (/run/media/<user>), so only the folder itself counts.
    if (normal == "/run" || normal == "/run/") return true;
    static const fs::path pseudoRoots[] = {"/proc", "/sys", "/dev"};
    // Whole components are compared, so "/dev/shm" matches "/dev" but "/development" does not.
    for (const auto& pseudo : pseudoRoots) {
        auto p = normal.begin();
        auto q = pseudo.begin();
        for (; p != normal.end() && q != pseudo.end() && *p == *q; ++p, ++q) {
        }
        if (q == pseudo.end()) return true;
    }
    struct statfs info {};
    // A path that can't be queried counts as an ordinary folder.
    if (::statfs(normal.c_str(), &info) != 0) return false;
    return isPseudoFileSystemType(static_cast<long>(info.f_type));
}

bool isEmptyRootOfAStoredIndex(const WalkOutcome& walk, std::size_t storedCount) {
    return walk.rootReadable && !walk.cancelled && walk.walkedEntries == 0 && storedCount > 0;
}

ShardHashes orphanedHashes(const StoredPaths& stored, const ShardHashes& seen, const WalkOutcome& walk) {
    ShardHashes orphans;
    if (!walk.rootReadable || walk.cancelled) return orphans;
    std::size_t storedCount = 0;
    for (const auto& [shard, paths] : stored) storedCount += paths.size();
    if (isEmptyRootOfAStoredIndex(walk, storedCount)) return orphans;

    const auto belowUnreadable = [&](const std::string& path) {
        // The separator test keeps siblings apart: an unreadable "/a/b" covers "/a/b/c" but not
        // "/a/bc". Equality is tested first, so the index past the prefix is within the path.
        for (const auto& folder : walk.unreadableFolders)
            if (path == folder || (path.starts_with(folder) && (folder.ends_with('/') || path[folder.size()] == '/')))
                return true;
        return false;
    };
    static const std::set<std::uint32_t> none;
    for (const auto& [shard, paths] : stored) {
        auto it = seen.find(shard);
        const auto& seenInShard = it == seen.end() ? none : it->second;
        std::set<std::uint32_t> gone;
        for (const auto& [hash, path] : paths)
            if (!seenInShard.count(hash) && !belowUnreadable(path)) gone.insert(hash);
        if (!gone.empty()) orphans[shard] = std::move(gone);
    }
    return orphans;
}

} // namespace trovix::indexing
