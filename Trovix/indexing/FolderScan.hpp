#pragma once
// What a walk of a searchable folder hands over and the rules it walks by:
// the block record, the folders it never enters, the marker-file checks for
// build and Library folders, the pseudo file systems it stays out of, and the
// rule for which stored documents a finished walk shows to be gone.
//
// Threading: the marker-check cache is process-wide behind one lock, held only
// for lookup and insertion, never while the file system is asked. Everything
// else is stateless. Any thread.

#include "Platform/WorkerPool.hpp"
#include "TrovixGlobal/PimItem.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace trovix::indexing {

/// Shard → identity (the combined hash, or the value the folder's item store
/// assigned after a collision) → the record built for a file.
using ScanItems = std::map<std::uint32_t, std::unordered_map<std::uint32_t, std::optional<PimItem>>>;
/// Shard → combined hashes.
using ShardHashes = std::map<std::uint32_t, std::set<std::uint32_t>>;
/// Shard → combined hash → composed path of a stored document.
using StoredPaths = std::map<std::uint32_t, std::map<std::uint32_t, std::string>>;

/// The identity of the document at a composed path whose combined hash is
/// `computed` (BalancedDataManager::documentIdentity).
using IdentityOf = std::function<std::uint32_t(const std::string& composedPath, std::uint32_t computed)>;

/// One version of a file, fine enough to tell two saves within one second
/// apart (the combined hash sees whole seconds only): the modification time to
/// the nanosecond the file system keeps, and, because a writer may keep even
/// that, the size (a rewrite mostly changes it) and the inode (a replacement
/// gets a new one).
struct FileSignature {
    WallTime modified{};
    std::uint64_t size = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const FileSignature&, const FileSignature&) = default;
};

/// One batch of a walk (at most 1000 walked entries).
struct ScanBlock {
    ScanItems items;
    /// Supported, not excluded documents: to be processed.
    ShardHashes processingHashes;
    /// Unsupported or excluded documents.
    ShardHashes notSupportedHashes;
    /// Every classified entry of the block: the files seen on disk.
    ShardHashes seenHashes;
    /// Identity → the file version walked.
    std::unordered_map<std::uint32_t, FileSignature> signatures;
    /// False for the walker's blocks; true only for the empty block a caller
    /// sends after the walk.
    bool isFinal = false;

    /// Number of item entries over all shards.
    std::size_t itemCount() const;
};

/// How a walk ended. A walk shows which stored documents are gone wherever it
/// could read: the root could be read and it was not cancelled; below a
/// folder it could not list (denied, a path longer than the system allows)
/// nothing is known. A folder that vanished during the walk is no failure.
struct WalkOutcome {
    bool rootReadable = false;
    bool cancelled = false;
    std::size_t walkedEntries = 0;
    /// Composed paths of the folders (and entries) the walk could not read.
    std::vector<std::string> unreadableFolders;

    /// Every folder was read and nothing was cancelled.
    bool completed() const { return rootReadable && unreadableFolders.empty() && !cancelled; }
};

/// The pool that handles the blocks of one walk while the walk goes on: one
/// worker, so blocks are handled in walk order and a final block after all the
/// others; at most two blocks wait, so a walk never runs far ahead of them.
platform::WorkerPool::Options scanBlockQueueOptions(std::string label);

/// Lower-case folder names a walk never enters nor reports: "node_modules", "deriveddata".
const std::set<std::string>& skippedFolderNames();
/// Files whose presence beside a folder named "build" marks it as build output.
const std::vector<std::string>& buildMarkerFiles();
/// Files whose presence beside a folder named "Library" marks it as an engine's cache.
const std::vector<std::string>& libraryMarkerFiles();

/// True when the folder containing `path` holds one of buildMarkerFiles().
/// Cached per path for 60 s (the cache is emptied when it exceeds 1024 entries).
bool isExcludedBuildFolder(const std::filesystem::path& path);
/// The same for libraryMarkerFiles().
bool isExcludedLibraryFolder(const std::filesystem::path& path);

/// True for the kernel's pseudo file systems, which hold no documents and
/// must never be walked: /proc, /sys, /dev and everything under them, /run
/// itself (removable drives are mounted below it, under /run/media),
/// and any folder on a proc, sysfs, devpts, cgroup, debugfs, tracefs,
/// securityfs, bpf, pstore, configfs, fusectl, mqueue, hugetlbfs, binfmt_misc,
/// selinuxfs, efivarfs or nsfs mount.
bool isPseudoFileSystemPath(const std::filesystem::path& path);

/// The stored documents a walk shows to be gone, per shard: in every shard,
/// those not seen (a shard in which nothing was seen loses all of its
/// documents) except those at or below a folder the walk could not read.
/// Nothing after a walk that couldn't read the root or was cancelled, and
/// nothing when the root was empty while documents are stored: an empty root
/// is a mount point whose disk is not there, not a folder whose files were all
/// deleted.
ShardHashes orphanedHashes(const StoredPaths& stored, const ShardHashes& seen, const WalkOutcome& walk);

/// True when orphanedHashes() keeps all of `storedCount` documents because the
/// readable root was empty.
bool isEmptyRootOfAStoredIndex(const WalkOutcome& walk, std::size_t storedCount);

} // namespace trovix::indexing
