#include "Trovix/indexing/FastDirectoryEnumerator.hpp"

#include "Trovix/indexing/ExtensionSets.hpp"
#include "UlaTools/UrlHelpers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

namespace fs = std::filesystem;

namespace trovix::indexing {
namespace {

using storage::HandleUrlResult;

std::string lowered(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

WallTime wallTime(const struct statx_timestamp& t) {
    return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::seconds(t.tv_sec) +
                                                                   std::chrono::nanoseconds(t.tv_nsec)));
}

struct EntryValues {
    bool isDirectory = false;
    bool isRegularFile = false;
    std::optional<WallTime> modified;
    std::optional<WallTime> created;
    std::uint64_t size = 0;
    std::uint64_t inode = 0;
};

// The attributes of the entry itself (a symbolic link is not followed).
std::optional<EntryValues> entryValues(const fs::path& url) {
    struct statx info {};
    if (::statx(AT_FDCWD, url.c_str(), AT_SYMLINK_NOFOLLOW,
                STATX_TYPE | STATX_MTIME | STATX_BTIME | STATX_SIZE | STATX_INO, &info) != 0)
        return std::nullopt;
    EntryValues values;
    values.isDirectory = S_ISDIR(info.stx_mode);
    values.isRegularFile = S_ISREG(info.stx_mode);
    values.size = info.stx_size;
    values.inode = info.stx_ino;
    if (info.stx_mask & STATX_MTIME) values.modified = wallTime(info.stx_mtime);
    if (info.stx_mask & STATX_BTIME) values.created = wallTime(info.stx_btime);
    return values;
}

HandleUrlResult classify(const fs::path& url, const fs::path& root,
                         const std::optional<std::set<std::string>>& excluded, std::uint32_t hash,
                         const EntryValues& values, WallTime modified) {
    const std::string extension = lowercasedExtension(url);
    bool supported = supportedFileExtensionsLowercased().count(extension) > 0;
    if (excluded && !extension.empty()) supported = supported && excluded->count(extension) == 0;
    const std::string path = ula::nfcPath(url).string();
    const WallTime epoch{};
    PimItem item(stableUuid(path), path, url.filename().string(), hash, 0, -1, modified, values.created.value_or(epoch),
                 epoch,
                 PimItemTypes::file, SearchResultTypes::normal,
                 supported ? PimItemProcessingStates::readyForProcessing : PimItemProcessingStates::notSupported, root,
                 std::nullopt, std::nullopt);
    return HandleUrlResult{hash % loadBalancerCount, hash, std::move(item), supported, values.size, values.inode};
}

// The producer's queue, closed once the walk has ended. Listing a folder is
// much faster than taking in its files, so a producer on a thread of its own
// waits while `capacity` paths are queued: unbounded, a walk of 100,000 files
// held nearly all their paths at once (some 50 MB), and the freed memory
// stayed with the process. A walk without a thread of its own lists
// everything before its blocks are taken in, so its queue has no bound.
class UrlStream {
public:
    explicit UrlStream(std::optional<std::size_t> capacity) : capacity(capacity) {}

    void yield(fs::path url) {
        std::unique_lock lock(mutex);
        room.wait(lock, [&] { return !capacity || urls.size() < *capacity; });
        urls.push_back(std::move(url));
        ready.notify_one();
    }
    void finish() {
        std::lock_guard lock(mutex);
        finished = true;
        ready.notify_one();
    }
    std::optional<fs::path> next() {
        std::unique_lock lock(mutex);
        ready.wait(lock, [&] { return finished || !urls.empty(); });
        if (urls.empty()) return std::nullopt;
        auto url = std::move(urls.front());
        urls.pop_front();
        room.notify_one();
        return url;
    }
    /// From now on nothing waits for room: the walk runs on the caller's
    /// thread, or nothing takes paths any more.
    void unbound() {
        std::lock_guard lock(mutex);
        capacity.reset();
        room.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable ready;
    std::condition_variable room;
    std::deque<fs::path> urls;              // guarded by mutex
    bool finished = false;                  // guarded by mutex
    std::optional<std::size_t> capacity;    // guarded by mutex
};

// An open folder listing; its descriptor is the handle its sub-folders are opened through.
using Listing = std::shared_ptr<DIR>;

Listing listingOf(platform::UniqueFd folder) {
    DIR* dir = folder ? ::fdopendir(folder.get()) : nullptr;
    if (!dir) return nullptr;
    folder.release(); // the listing owns it now
    return Listing(dir, ::closedir);
}

// A sub-folder found and not listed yet: opened through its parent's handle,
// which it keeps open, by its name (so never through a link put in its place).
struct PendingFolder {
    fs::path path;
    Listing parent;
    std::string name;
    dev_t device;
};

// Lists the tree under `start` depth first into `stream`, through handles
// from the root that `openRoot` opens.
void produce(const fs::path& root, const fs::path& start, const RootOpener& openRoot,
             const storage::CancellationToken& token, UrlStream& stream, WalkOutcome& outcome) {
    const fs::path below = start.lexically_relative(root);
    if (isPseudoFileSystemPath(start) || below.empty() || *below.begin() == "..") {
        stream.finish();
        return;
    }
    auto startHandle = openRoot ? openRoot() : platform::openDirectoryItself(root);
    if (startHandle && below != ".")
        startHandle = platform::openBeneath(startHandle.get(), below, O_RDONLY | O_DIRECTORY);
    struct stat startInfo {};
    if (!startHandle || ::fstat(startHandle.get(), &startInfo) != 0) {
        stream.finish();
        return;
    }
    Listing first = listingOf(std::move(startHandle));
    if (!first) {
        stream.finish();
        return;
    }
    outcome.rootReadable = true;

    // Below an unreadable folder or entry nothing is known; the rest of the walk goes on.
    const auto unreadable = [&](const fs::path& path) { outcome.unreadableFolders.push_back(ula::nfcPath(path).string()); };
    std::vector<PendingFolder> folders;
    // Lists one folder; false when the walk was cancelled.
    const auto list = [&](const Listing& dir, const fs::path& folder, dev_t device) {
        const int handle = ::dirfd(dir.get());
        for (;;) {
            errno = 0;
            dirent* entry = ::readdir(dir.get());
            if (!entry) {
                if (errno != 0) unreadable(folder);
                return true;
            }
            const std::string name = entry->d_name;
            if (name.empty() || name[0] == '.') continue; // hidden entries, "." and ".."
            if (token.isCancelled()) return false;
            fs::path url = folder / name;
            bool isDirectory = entry->d_type == DT_DIR;
            struct stat info {};
            if (entry->d_type == DT_UNKNOWN) {
                if (::fstatat(handle, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                    if (errno != ENOENT) unreadable(url);
                    continue;
                }
                isDirectory = S_ISDIR(info.st_mode);
            }
            if (lowercasedExtension(url) == "rtfd" || !isDirectory) {
                stream.yield(std::move(url)); // a package is judged as one document, never entered
                continue;
            }
            const std::string lower = lowered(name);
            if (skippedFolderNames().count(lower)) continue;
            if (lower == "build" && isExcludedBuildFolder(url)) continue;
            if (name == "Library" && isExcludedLibraryFolder(url)) continue;
            if (::fstatat(handle, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) unreadable(url);
                continue;
            }
            // A folder on another device is a mount point: never enter the kernel's pseudo file systems.
            if (info.st_dev != device && isPseudoFileSystemPath(url)) continue;
            folders.push_back({url, dir, name, info.st_dev});
            stream.yield(std::move(url));
        }
    };
    bool listed = list(first, start, startInfo.st_dev);
    first.reset();
    while (listed && !folders.empty()) {
        PendingFolder folder = std::move(folders.back());
        folders.pop_back();
        // A folder whose path the system can't take: nothing below it can be
        // read by its name later, so it is not walked (and keeps its documents).
        if (folder.path.native().size() >= PATH_MAX) {
            unreadable(folder.path);
            continue;
        }
        Listing dir = listingOf(platform::openSubdirectory(::dirfd(folder.parent.get()), folder.name));
        folder.parent.reset();
        if (!dir) {
            // Vanished folders are no failure, nor one a link took the place of: it is not walked.
            if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) unreadable(folder.path);
            continue;
        }
        listed = list(dir, folder.path, folder.device);
    }
    if (!listed) outcome.cancelled = true;
    stream.finish();
}

} // namespace

HandleUrlResult withIdentity(HandleUrlResult result, std::uint32_t identity) {
    if (result.combinedHash == identity) return result;
    result.combinedHash = identity;
    result.balancerId = identity % loadBalancerCount;
    if (result.pimItem) {
        const PimItem item = *result.pimItem;
        result.pimItem.emplace(item, item.id(), item.urlString(), item.fileName(), identity, item.contentHash(),
                               item.totalPageCount(), item.fileModifiedDate(), item.fileCreatedDate(),
                               item.fileContentCreatedDate(), item.type(), item.searchResultType(),
                               item.processingState(), item.rootFolderUrl(), item.mailbox(), item.indexedDate());
    }
    return result;
}

FileSignature signatureOf(const HandleUrlResult& result) {
    return FileSignature{result.pimItem ? result.pimItem->fileModifiedDate() : WallTime{}, result.fileSize,
                         result.inode};
}

FastDirectoryEnumerator::FastDirectoryEnumerator(fs::path rootFolder,
                                                 std::optional<std::set<std::string>> excludedFileExtensions,
                                                 IdentityOf identityOf, RootOpener openRoot)
    : root(std::move(rootFolder)), excluded([&]() -> std::optional<std::set<std::string>> {
          if (!excludedFileExtensions) return std::nullopt;
          std::set<std::string> lower;
          for (const auto& e : *excludedFileExtensions) lower.insert(lowered(e));
          return lower;
      }()),
      identityOf(std::move(identityOf)), openRoot(std::move(openRoot)) {}

WalkOutcome FastDirectoryEnumerator::enumerateInBlocks(const storage::CancellationToken& token,
                                                       const BlockReceiver& receiver) {
    return walk(root, token, receiver);
}

WalkOutcome FastDirectoryEnumerator::walk(const fs::path& url, const storage::CancellationToken& token,
                                          const BlockReceiver& receiver) {
    UrlStream stream(4 * blockSize);
    WalkOutcome outcome;
    {
        std::optional<std::jthread> producer;
        try {
            producer.emplace([&] { produce(root, url, openRoot, token, stream, outcome); });
        } catch (const std::system_error&) {
            // No thread to walk beside the blocks (the system refused one):
            // the walk runs first, then its blocks. Slower, the same result.
            stream.unbound();
            produce(root, url, openRoot, token, stream, outcome);
        }
        // However the taking in of the blocks ends, the producer is joined
        // only after nothing makes it wait for room.
        struct Unbound {
            UrlStream& stream;
            ~Unbound() { stream.unbound(); }
        } unboundAtEnd{stream};
        std::vector<fs::path> block;
        std::unordered_set<std::string> inBlock;
        while (auto next = stream.next()) {
            ++outcome.walkedEntries;
            if (!inBlock.insert(next->string()).second) continue;
            block.push_back(std::move(*next));
            if (block.size() >= blockSize) {
                processBlock(block, token, receiver);
                block.clear();
                inBlock.clear();
            }
        }
        if (!block.empty()) processBlock(block, token, receiver);
    }
    if (token.isCancelled()) outcome.cancelled = true;
    return outcome;
}

void FastDirectoryEnumerator::processBlock(const std::vector<fs::path>& urls, const storage::CancellationToken& token,
                                           const BlockReceiver& receiver) {
    ScanBlock block;
    for (const auto& url : urls) {
        if (token.isCancelled()) return;
        auto result = handleUrl(url, root, excluded);
        if (!result) continue;
        if (identityOf && result->pimItem)
            result = withIdentity(std::move(*result),
                                  identityOf(result->pimItem->urlString(), result->combinedHash));
        if (result->pimItem) {
            block.items[result->balancerId][result->combinedHash] = result->pimItem;
            auto& target = result->isProcessingItem.value_or(false) ? block.processingHashes : block.notSupportedHashes;
            target[result->balancerId].insert(result->combinedHash);
        }
        block.seenHashes[result->balancerId].insert(result->combinedHash);
        block.signatures[result->combinedHash] = signatureOf(*result);
    }
    receiver(std::move(block));
}

std::optional<HandleUrlResult>
FastDirectoryEnumerator::handleUrl(const fs::path& url, const fs::path& root,
                                   const std::optional<std::set<std::string>>& excluded) {
    auto values = entryValues(url);
    if (!values) return std::nullopt;
    if (values->isDirectory) {
        if (lowercasedExtension(url) != "rtfd") return std::nullopt;
    } else if (!values->isRegularFile) {
        return std::nullopt;
    }
    if (!values->modified) return std::nullopt;
    const auto hash = combinedHash(url, *values->modified);
    return classify(url, root, excluded, hash, *values, *values->modified);
}

std::optional<HandleUrlResult>
FastDirectoryEnumerator::handleUrlNow(const fs::path& url, const fs::path& root,
                                      const std::optional<std::set<std::string>>& excluded) {
    auto values = entryValues(url);
    if (!values) return std::nullopt;
    // Like the walk, never a symbolic link: it may lead out of the folder.
    if (values->isDirectory ? lowercasedExtension(url) != "rtfd" : !values->isRegularFile) return std::nullopt;
    const auto hash = combinedHash(url, std::nullopt);
    return classify(url, root, excluded, hash, *values, values->modified.value_or(WallTime{}));
}

} // namespace trovix::indexing
