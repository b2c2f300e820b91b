#pragma once
// FastDirectoryEnumerator — walks a searchable folder and turns what it finds
// into index work, in blocks of at most 1000 walked entries.
//
// The walk leaves out hidden entries, the folders of skippedFolderNames(),
// folders named "build" beside a build system's marker file, folders named
// "Library" beside "ProjectSettings", the inside of ".rtfd" packages and the
// kernel's pseudo file systems; it never follows symbolic links: the root is
// opened by the caller's opener (without one: as itself, never through a link
// at its path), and every folder below it through its parent's handle by
// name, so a folder swapped for a link while the walk runs is not entered
// (a root that can't be opened is not walked: rootReadable stays false). Every regular
// file (and every ".rtfd" package) becomes a fresh PimItem: readyForProcessing
// when its lower-cased extension is supported and not excluded, else
// notSupported.
//
// Every entry of a block carries its document identity: the combined hash of
// its path and modification second as the folder's identities give it (the
// item store hands another value to a file whose hash another document holds),
// so two colliding files of one block are two entries.
//
// One enumerator per walk. A producer thread lists the folders while the
// calling thread classifies one block at a time and hands it to the receiver,
// which must return quickly (callers only start a task). A cancelled token
// stops the producer at its next entry and the classification before its next
// entry; a cancelled block is not handed over.

#include "Platform/DirectoryHandles.hpp"
#include "Trovix/indexing/FolderScan.hpp"
#include "Trovix/storage/CancellationToken.hpp"
#include "Trovix/storage/HandleUrlResult.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace trovix::indexing {

/// `result` with another identity: its shard, hash and record follow it.
storage::HandleUrlResult withIdentity(storage::HandleUrlResult result, std::uint32_t identity);
/// The file version `result` was classified from.
FileSignature signatureOf(const storage::HandleUrlResult& result);

/// Opens the root folder of a walk; invalid when it must not be walked.
using RootOpener = std::function<platform::UniqueFd()>;

class FastDirectoryEnumerator {
public:
    using BlockReceiver = std::function<void(ScanBlock)>;
    static constexpr std::size_t blockSize = 1000;

    /// `excludedFileExtensions` are lower-cased here; none excludes nothing.
    /// Without `identityOf` every file keeps its computed combined hash.
    FastDirectoryEnumerator(std::filesystem::path rootFolder,
                            std::optional<std::set<std::string>> excludedFileExtensions, IdentityOf identityOf = {},
                            RootOpener openRoot = {});

    /// Walks `url` (the root or a folder below it), handing a block over whenever 1000 entries are collected
    /// and once more for the rest. Blocks until the walk has ended.
    WalkOutcome walk(const std::filesystem::path& url, const storage::CancellationToken& token,
                     const BlockReceiver& receiver);
    /// walk() over the root folder.
    WalkOutcome enumerateInBlocks(const storage::CancellationToken& token, const BlockReceiver& receiver);
    /// Classifies `urls` and hands the block over (not when cancelled).
    void processBlock(const std::vector<std::filesystem::path>& urls, const storage::CancellationToken& token,
                      const BlockReceiver& receiver);

    /// The walk's classification of one entry: regular files and ".rtfd"
    /// packages with a modification date; nothing otherwise or when the
    /// entry can't be examined.
    static std::optional<storage::HandleUrlResult> handleUrl(const std::filesystem::path& url,
                                                             const std::filesystem::path& root,
                                                             const std::optional<std::set<std::string>>& excluded);
    /// The classification of a single file event: regular files and ".rtfd"
    /// packages, never a symbolic link; a missing modification date gives
    /// 1970-01-01, and the combined hash takes the file's date from the disk.
    /// Both give the computed combined hash (see withIdentity).
    static std::optional<storage::HandleUrlResult> handleUrlNow(const std::filesystem::path& url,
                                                                const std::filesystem::path& root,
                                                                const std::optional<std::set<std::string>>& excluded);

    const std::filesystem::path& rootFolder() const { return root; }
    const std::optional<std::set<std::string>>& excludedFileExtensions() const { return excluded; }

private:
    const std::filesystem::path root;
    const std::optional<std::set<std::string>> excluded;
    const IdentityOf identityOf;
    const RootOpener openRoot;
};

} // namespace trovix::indexing
