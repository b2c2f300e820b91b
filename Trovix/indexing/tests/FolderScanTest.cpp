// The folder walk on real trees: what it skips, how it classifies, its blocks,
// cancellation, marker checks, pseudo file systems and the orphan rule.
#include "Trovix/indexing/FolderScan.hpp"
#include "Trovix/indexing/FastDirectoryEnumerator.hpp"

#include "DeepFolder.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/TempHome.hpp"
#include "TestSupport/Unprivileged.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <map>

namespace fs = std::filesystem;

namespace trovix::indexing {
namespace {

using States = PimItemProcessingStates;

// Docs is only a path until touch() or a test creates it, so a test that does neither walks a root
// that doesn't exist.
class FolderScanTest : public ::testing::Test {
protected:
    fs::path root() const { return home.scratch() / "Docs"; }
    // Creates missing parent folders, the root among them. The content is plain text whatever the
    // extension, so the walk has to classify these files without a valid PDF or DOCX inside.
    fs::path touch(const fs::path& relative) {
        const auto path = root() / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "content of " << relative.string();
        return path;
    }
    struct Walk {
        std::vector<ScanBlock> blocks;
        WalkOutcome outcome;
        // Relative path → state of every item handed over.
        std::map<std::string, States> states() const {
            // Keyed by path relative to the root, such as "notes/c.TXT". An item handed over twice
            // would overwrite its first entry, so a comparison with this map doesn't reveal
            // duplicates.
            std::map<std::string, States> result;
            for (const auto& block : blocks)
                for (const auto& [shard, entries] : block.items)
                    for (const auto& [hash, item] : entries)
                        result[fs::path(item->urlString()).lexically_relative(rootPath).string()] =
                            item->processingState();
            return result;
        }
        // Must be set before states() is called: against an empty base, lexically_relative gives
        // an empty path for an absolute one, and all items would fall under one key.
        fs::path rootPath;
    };
    // Makes a new enumerator for each call but passes the fixture's token, so a test that cancels
    // the token has to do its ordinary walks first.
    Walk walk(std::optional<std::set<std::string>> excluded = std::nullopt) {
        Walk result;
        result.rootPath = root();
        FastDirectoryEnumerator enumerator(root(), std::move(excluded));
        // Appends without a lock, which relies on the blocks being handed over one at a time.
        result.outcome = enumerator.enumerateInBlocks(token, [&](ScanBlock block) { result.blocks.push_back(block); });
        return result;
    }

    testsupport::TempHome home;
    storage::CancellationToken token;
};

TEST_F(FolderScanTest, walkSkipsHiddenEntriesDependencyFoldersBuildOutputAndPackageInsides) {
    // The pairs differ in one point each: proj/build lies beside a Makefile and is skipped,
    // other/Build has no such marker and is walked; game/Library goes because of ProjectSettings,
    // lib/library stays. NODE_MODULES shows that the folder name is matched without regard to
    // case.
    for (const char* file :
         {"a.pdf", "b.docx", "notes/c.TXT", "page.html", "README", ".hidden.pdf", ".git/x.pdf", "node_modules/m.pdf",
          "NODE_MODULES/n.pdf", "app/DerivedData/d.pdf", "proj/Makefile", "proj/build/out.pdf", "other/Build/keep.pdf",
          "game/ProjectSettings", "game/Library/cache.pdf", "lib/library/kept.pdf", "Report.rtfd/TXT.rtf"})
        touch(file);
    // The link points to a supported file in the same tree and still must not appear, or a.pdf
    // would be indexed under two paths.
    fs::create_symlink(root() / "a.pdf", root() / "link.pdf");

    const auto w = walk();
    EXPECT_TRUE(w.outcome.completed());
    // The whole map is compared, so one extra item fails the test as well as a missing one.
    // Unsupported files are handed over with their state rather than left out, and Report.rtfd
    // counts as one document without its inner TXT.rtf.
    const std::map<std::string, States> expected{
        {"a.pdf", States::readyForProcessing},
        {"b.docx", States::readyForProcessing},
        {"notes/c.TXT", States::readyForProcessing},
        {"page.html", States::notSupported},
        {"README", States::notSupported},
        {"proj/Makefile", States::notSupported},
        {"other/Build/keep.pdf", States::readyForProcessing},
        {"game/ProjectSettings", States::notSupported},
        {"lib/library/kept.pdf", States::readyForProcessing},
        {"Report.rtfd", States::readyForProcessing},
    };
    EXPECT_EQ(w.states(), expected);

    // Every item is a fresh file record with its identity and shard.
    for (const auto& block : w.blocks)
        for (const auto& [shard, entries] : block.items)
            for (const auto& [hash, item] : entries) {
                EXPECT_EQ(shard, hash % 20);
                EXPECT_EQ(item->combinedHash(), hash);
                EXPECT_EQ(item->combinedHash(), combinedHash(item->url(), item->fileModifiedDate()));
                EXPECT_EQ(item->totalPageCount(), -1);
                EXPECT_EQ(item->type(), PimItemTypes::file);
                EXPECT_EQ(item->rootFolderUrl(), root());
                EXPECT_EQ(item->id(), stableUuid(item->urlString()));
                // at() throws for a shard without an entry, so this also requires that every shard
                // with items has its seen hashes.
                EXPECT_TRUE(block.seenHashes.at(shard).count(hash));
                const bool toProcess = item->processingState() == States::readyForProcessing;
                // count(shard) comes first because a shard without such items may have no entry
                // and at() would throw. Together with the next check, each hash has to be in
                // exactly one of the two sets.
                EXPECT_EQ(block.processingHashes.count(shard) && block.processingHashes.at(shard).count(hash),
                          toProcess);
                EXPECT_EQ(block.notSupportedHashes.count(shard) && block.notSupportedHashes.at(shard).count(hash),
                          !toProcess);
            }
}

TEST_F(FolderScanTest, excludedExtensionsApplyOnlyToFilesWithAnExtension) {
    touch("a.pdf");
    touch("b.txt");
    touch("pdf");
    // "PDF" excludes a.pdf, so case doesn't matter. The excluded file is still handed over, as not
    // supported; the file named just "pdf" has no extension and gets that state without the
    // exclusion.
    const auto w = walk(std::set<std::string>{"PDF"});
    EXPECT_EQ(w.states(), (std::map<std::string, States>{
                              {"a.pdf", States::notSupported},
                              {"b.txt", States::readyForProcessing},
                              {"pdf", States::notSupported},
                          }));
}

TEST_F(FolderScanTest, blocksHoldAtMostAThousandEntriesAndCancellationStopsHandingOver) {
    // 2500 files fill two blocks of 1000 and leave 500 for a third.
    for (int i = 0; i < 2500; ++i) touch("f" + std::to_string(i) + ".txt");
    auto w = walk();
    std::vector<std::size_t> sizes;
    for (const auto& block : w.blocks) sizes.push_back(block.itemCount());
    // Sorted because the order in which full and partial blocks arrive is not part of what is
    // tested.
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{500, 1000, 1000}));
    EXPECT_TRUE(w.outcome.completed());

    std::size_t handed = 0;
    FastDirectoryEnumerator enumerator(root(), std::nullopt);
    // Cancels from inside the first callback, with more than one block's worth of files still to
    // come; a second call would raise `handed` to 2. The token stays cancelled, so this part comes
    // last.
    const auto outcome = enumerator.enumerateInBlocks(token, [&](ScanBlock) {
        ++handed;
        token.cancel();
    });
    EXPECT_EQ(handed, 1u);
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_FALSE(outcome.completed());
}

TEST_F(FolderScanTest, aMissingRootIsNoCompleteWalk) {
    // Neither a missing nor an empty root yields blocks; only the outcome tells them apart, and
    // the orphan rule depends on that difference.
    const auto w = walk();
    EXPECT_TRUE(w.blocks.empty());
    EXPECT_FALSE(w.outcome.rootReadable);
    EXPECT_FALSE(w.outcome.completed());

    fs::create_directories(root());
    const auto empty = walk();
    EXPECT_TRUE(empty.blocks.empty());
    EXPECT_TRUE(empty.outcome.completed()) << "an empty, readable folder is a complete walk";
}

TEST_F(FolderScanTest, anUnreadableSubFolderMakesTheWalkIncomplete) {
    touch("open/a.pdf");
    touch("closed/b.pdf");
    fs::permissions(root() / "closed", fs::perms::none);
    // The superuser ignores permission bits, so the walk has to run without those rights for
    // "closed" to be unreadable at all.
    testsupport::runUnprivileged([&] {
        const auto w = walk();
        EXPECT_TRUE(w.outcome.rootReadable);
        EXPECT_EQ(w.outcome.unreadableFolders, std::vector<std::string>{(root() / "closed").string()});
        EXPECT_FALSE(w.outcome.completed());
        EXPECT_EQ(w.states().count("open/a.pdf"), 1u);
    });
    // Restores access so that the folder's content can be deleted when the temp home is cleared
    // away.
    fs::permissions(root() / "closed", fs::perms::owner_all);
}

TEST_F(FolderScanTest, aFolderPastThePathLimitIsReportedAndTheRestIsWalked) {
    touch("open/a.pdf");
    // Kept in a named object so that it lives through the walk and its path can be compared with
    // the reported one.
    const DeepFolder deep(root());
    const auto w = walk();
    EXPECT_TRUE(w.outcome.rootReadable);
    EXPECT_EQ(w.outcome.unreadableFolders, std::vector<std::string>{deep.path()});
    EXPECT_FALSE(w.outcome.completed());
    EXPECT_EQ(w.states().count("open/a.pdf"), 1u);
}

TEST_F(FolderScanTest, singleFileEventsAreClassifiedWithTheirDiskIdentity) {
    const auto file = touch("Scan.PDF");
    auto result = FastDirectoryEnumerator::handleUrlNow(file, root(), std::nullopt);
    // An assertion that ends the test, because the lines below dereference both the result and its
    // item.
    ASSERT_TRUE(result && result->pimItem);
    EXPECT_EQ(result->combinedHash, combinedHash(file, std::nullopt));
    EXPECT_EQ(result->balancerId, result->combinedHash % 20);
    EXPECT_EQ(result->isProcessingItem, true);
    EXPECT_EQ(result->pimItem->fileName(), "Scan.PDF");

    fs::create_directories(root() / "folder");
    fs::create_directories(root() / "Letter.rtfd");
    // A plain folder gives no result, while a package folder such as Letter.rtfd is one document,
    // as in the walk. A path with nothing on disk gives none either.
    EXPECT_FALSE(FastDirectoryEnumerator::handleUrlNow(root() / "folder", root(), std::nullopt));
    EXPECT_TRUE(FastDirectoryEnumerator::handleUrlNow(root() / "Letter.rtfd", root(), std::nullopt));
    EXPECT_FALSE(FastDirectoryEnumerator::handleUrlNow(root() / "gone.pdf", root(), std::nullopt));
    EXPECT_FALSE(FastDirectoryEnumerator::handleUrl(root() / "folder", root(), std::nullopt));
}

TEST_F(FolderScanTest, markerChecksAreCachedForAMinute) {
    testsupport::ManualTime time;
    touch("tool/build/out.pdf");
    // This walk stores the answer "no marker" for tool. Each walk() has its own enumerator, so the
    // answer must be kept outside it for the next walk to reuse it.
    EXPECT_EQ(walk().states().count("tool/build/out.pdf"), 1u);
    touch("tool/CMakeLists.txt");
    EXPECT_EQ(walk().states().count("tool/build/out.pdf"), 1u) << "the cached answer still counts";
    // Exactly at 60 seconds the answer has expired: CMakeLists.txt is noticed and build is
    // skipped.
    time.advance(60);
    EXPECT_EQ(walk().states().count("tool/build/out.pdf"), 0u);
}

TEST(PseudoFileSystems, theKernelsFileSystemsAreRecognised) {
    for (const char* path : {"/proc", "/proc/self", "/sys/kernel", "/dev", "/dev/shm", "/run"})
        EXPECT_TRUE(isPseudoFileSystemPath(path)) << path;
    // "/procedures" shares only its first letters with "/proc", so whole path components must be
    // compared; media mounted below /run are real files although /run itself is refused.
    for (const char* path : {"/home", "/tmp", "/procedures", "/usr/share", "/", "/run/media/anna/USB"})
        EXPECT_FALSE(isPseudoFileSystemPath(path)) << path;

    // A walk never enters them, not even as its root.
    storage::CancellationToken token;
    for (const char* path : {"/proc", "/sys"}) {
        std::size_t blocks = 0;
        FastDirectoryEnumerator enumerator(path, std::nullopt);
        const auto outcome = enumerator.enumerateInBlocks(token, [&](ScanBlock) { ++blocks; });
        EXPECT_EQ(blocks, 0u) << path;
        EXPECT_FALSE(outcome.completed()) << path;
    }
}

TEST(OrphanRule, documentsNotSeenGoWhereverTheWalkCouldReadInEveryShard) {
    // Shard → hash → path, with each hash in shard hash % 20: 21, 41 and 61 are all in shard 1.
    const StoredPaths stored{{1, {{21, "/r/a"}, {41, "/r/locked/b"}, {61, "/r/lockedness/c"}}},
                             {2, {{22, "/r/d"}, {42, "/r/e"}}},
                             {3, {{23, "/r/locked"}}}};
    const ShardHashes seen{{1, {21}}, {2, {22, 42}}};
    WalkOutcome complete;
    complete.rootReadable = true;
    complete.walkedEntries = 3;
    // Documents at or below /r/locked are kept, which spares 41 and 23. 61 lies in /r/lockedness,
    // which only starts with the same letters, and goes.
    WalkOutcome partly = complete;
    partly.unreadableFolders = {"/r/locked"};
    WalkOutcome cancelled = complete;
    cancelled.cancelled = true;
    // Readable and not cancelled, yet without a single entry. Treating this as complete would drop
    // the whole index at once.
    WalkOutcome emptyRoot = complete;
    emptyRoot.walkedEntries = 0;
    struct Case {
        const char* name;
        WalkOutcome walk;
        ShardHashes orphans;
    } cases[] = {
        // shard 3, where nothing was seen, loses its documents too
        {"complete", complete, {{1, {41, 61}}, {3, {23}}}},
        {"a folder unreadable", partly, {{1, {61}}}},
        {"cancelled", cancelled, {}},
        {"root unreadable", WalkOutcome{}, {}},
        {"empty root over a stored index", emptyRoot, {}},
    };
    // In the complete case shard 2 has no orphans and must be absent from the result, not present
    // with an empty set.
    for (const auto& c : cases) EXPECT_EQ(orphanedHashes(stored, seen, c.walk), c.orphans) << c.name;
    // Six is the number of stored documents above: three, two and one.
    EXPECT_TRUE(isEmptyRootOfAStoredIndex(emptyRoot, 6));
    EXPECT_FALSE(isEmptyRootOfAStoredIndex(emptyRoot, 0)) << "an empty folder with an empty index";
}

} // namespace
} // namespace trovix::indexing
