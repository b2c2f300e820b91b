/*
 * Turns a store kind into a set of closures, so that one test body can run on all four. driver()
 * picks the closures, which work on the balancer kept in the caller's Folder: open creates it,
 * write, read and remove use it, and close destroys it. writeToStore leaves the Folder alone and
 * builds a store of its own. Document contents are derived from the hash alone, so both ways of
 * writing store the same document and read finds either.
 */
#pragma once
// One document's write, read and removal in each store kind of a folder,
// through the kind's balancer, for tests that run the same steps on all four;
// and the same write through the shard's own store alone.

#include "Trovix/storage/SqliteDatabaseBalancer.hpp"
#include "Trovix/storage/SqliteFtsDatabaseBalancer.hpp"
#include "Trovix/storage/SqliteNumbersDatabaseBalancer.hpp"
#include "Trovix/storage/SqliteOcrRectsDatabaseBalancer.hpp"

#include "ItemFixtures.hpp"
#include "Trovix/storage/FtsSqlite.hpp"
#include "Trovix/storage/NumbersSqlite.hpp"
#include "Trovix/storage/OcrRectsSqliteManager.hpp"
#include "Trovix/storage/PimItemSqliteManager_v2.hpp"
#include "Trovix/storage/ShardLayout.hpp"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>

namespace trovix::storage::testing {

// What the test does with one store kind of a folder.
struct KindDriver {
    ShardKind kind;
    // Opens the folder's balancer of this kind, reporting recreated shards.
    std::function<void(const std::filesystem::path& storage, std::function<void(std::uint32_t)> recreated)> open;
    // Destroys the balancer; closing twice is harmless. Between close and the next open, write,
    // read and remove would dereference a null pointer.
    std::function<void()> close;
    // Writes document `hash`; true when it was stored.
    std::function<bool(std::uint32_t hash)> write;
    // Reads document `hash` back; true when it is there.
    std::function<bool(std::uint32_t hash)> read;
    // Removes document `hash` (where the kind's removal asks every shard, from
    // every shard); true when the removal succeeded.
    std::function<bool(std::uint32_t hash)> remove;
    // Writes document `hash` as write() does, through a store of its shard
    // made for this write alone (no balancer, no task pool: a forked child
    // may call it); true when it was stored.
    std::function<bool(const std::filesystem::path& storage, std::uint32_t hash)> writeToStore;
};

// Owns the balancers behind the drivers. A driver fills only the member of its own kind, the
// others stay null. The closures hold a reference to this object, so it must outlive every
// KindDriver made from it.
struct Folder {
    std::unique_ptr<SqliteDatabaseBalancer> items;
    std::unique_ptr<SqliteFtsDatabaseBalancer> fts;
    std::unique_ptr<SqliteNumbersDatabaseBalancer> numbers;
    std::unique_ptr<SqliteOcrRectsDatabaseBalancer> ocr;
};

// The words "wort0 " to "wort763 ", 6002 bytes: the loop stops at the first word that reaches
// 6000. The full-text read searches for "wort1", and the numbers read relies on 987654 not being
// among these words, so a change here has to keep both true.
inline const std::string longText = [] {
    std::string text;
    for (int i = 0; text.size() < 6000; ++i) text += "wort" + std::to_string(i) + " ";
    return text;
}();

inline std::string pathOf(std::uint32_t hash) {
    return "/root/doc" + std::to_string(hash) + ".pdf";
}

// Sixty boxes stacked without gaps, each 0.01 high: i = 0 spans 0 to 0.01, i = 59 spans 0.59 to
// 0.60. Position and text both differ from box to box, so the set keeps them all. With about 105
// bytes of text each, they come to over 6000 bytes for a document.
inline std::unordered_set<OcrRectDisplayResult> ocrBoxes() {
    std::unordered_set<OcrRectDisplayResult> boxes;
    for (int i = 0; i < 60; ++i)
        boxes.insert({0.1, 0.01 * i, 0.5, 0.01 * i, 0.5, 0.01 * i + 0.01, 0.1, 0.01 * i + 0.01,
                      "wort" + std::to_string(i) + longText.substr(0, 100), 0, std::nullopt});
    return boxes;
}

// The closures are listed in the order of KindDriver's members. write, read and remove have the
// same signature, so swapping two of them still compiles and only shows as failing tests. `folder`
// is captured by reference and stays valid after the return because it refers to the caller's
// object.
inline KindDriver driver(ShardKind kind, Folder& folder) {
    // One fixed time serves for all three time arguments. It is a local, so the closures that need
    // it capture it by value; a reference would dangle once driver() returns.
    const std::chrono::system_clock::time_point t{};
    switch (kind) {
    case ShardKind::items:
        return {
            kind,
            [&folder](const std::filesystem::path& storage, std::function<void(std::uint32_t)> recreated) {
                // Assigning over a balancer that is still open would construct the new one before
                // the old one is destroyed, with both on the same storage; call close first when
                // reopening.
                folder.items = std::make_unique<SqliteDatabaseBalancer>(shardCount, "/root", storage);
                // The handler is in place before initializeAsync() starts, so a shard recreated
                // during that work can already be reported.
                folder.items->setShardRecreatedHandler(std::move(recreated));
                folder.items->initializeAsync("/root");
            },
            [&folder] { folder.items.reset(); },
            [&folder](std::uint32_t hash) {
                // An item is given no document text here, so the path is lengthened by 1000 bytes
                // to make the row large. writeToStore has to build the identical path to write the
                // same document.
                return folder.items->insertPimItem(fileItem(pathOf(hash) + longText.substr(0, 1000), hash));
            },
            [&folder](std::uint32_t hash) { return folder.items->combinedHashes(balancerIdFor(hash)).contains(hash); },
            [&folder](std::uint32_t hash) { return folder.items->markTombstones({hash}); },
            [](const std::filesystem::path& storage, std::uint32_t hash) {
                // The store is a temporary: it lives until create() has returned its result and is
                // destroyed before the closure returns, so nothing of it outlasts the write.
                return PimItemSqliteManager_v2(balancerIdFor(hash), "/root", storage)
                    .create(fileItem(pathOf(hash) + longText.substr(0, 1000), hash));
            }};
    case ShardKind::fullText:
        return {kind,
                [&folder](const std::filesystem::path& storage, std::function<void(std::uint32_t)> recreated) {
                    folder.fts = std::make_unique<SqliteFtsDatabaseBalancer>(shardCount, "/root", storage);
                    folder.fts->setShardRecreatedHandler(std::move(recreated));
                },
                [&folder] { folder.fts.reset(); },
                [&folder, t](std::uint32_t hash) {
                    return folder.fts->insertOrUpdate(pathOf(hash), "doc.pdf", hash, longText, t, t, t);
                },
                [&folder](std::uint32_t hash) {
                    FtsQueryInput query;
                    // Documents written here share the same text, so the search can match several
                    // of them; contains(hash) then decides whether the wanted one is there.
                    query.searchText = "wort1";
                    return folder.fts->combinedHashes(query, 1000).contains(hash);
                },
                [&folder](std::uint32_t hash) { return folder.fts->deleteCombinedHashes({hash}); },
                [t](const std::filesystem::path& storage, std::uint32_t hash) {
                    return FtsSqlite(balancerIdFor(hash), "/root", storage)
                        .insertOrUpdate(pathOf(hash), "doc.pdf", hash, longText, t, t, t);
                }};
    case ShardKind::numbers:
        return {kind,
                [&folder](const std::filesystem::path& storage, std::function<void(std::uint32_t)> recreated) {
                    folder.numbers = std::make_unique<SqliteNumbersDatabaseBalancer>(shardCount, "/root", storage);
                    folder.numbers->setShardRecreatedHandler(std::move(recreated));
                },
                [&folder] { folder.numbers.reset(); },
                [&folder, t](std::uint32_t hash) {
                    // 987654 is appended as the number that read searches for, and the hash gives
                    // each document a number of its own beside it.
                    return folder.numbers->insertOrUpdate(hash, pathOf(hash), "doc.pdf",
                                                          longText + " 987654 " + std::to_string(hash), t, t, t);
                },
                [&folder](std::uint32_t hash) {
                    FtsQueryInput query;
                    query.searchText = "987654";
                    return folder.numbers->combinedHashes(query, 1000).contains(hash);
                },
                [&folder](std::uint32_t hash) { return folder.numbers->deleteCombinedHashes({hash}); },
                [t](const std::filesystem::path& storage, std::uint32_t hash) {
                    return NumbersSqlite(balancerIdFor(hash), "/root", storage)
                        .insertOrUpdate(hash, pathOf(hash), "doc.pdf", longText + " 987654 " + std::to_string(hash),
                                        t, t, t);
                }};
    case ShardKind::ocrRects:
        return {kind,
                [&folder](const std::filesystem::path& storage, std::function<void(std::uint32_t)> recreated) {
                    // Unlike the other three, this balancer is constructed without a shard count.
                    folder.ocr = std::make_unique<SqliteOcrRectsDatabaseBalancer>("/root", storage);
                    folder.ocr->setShardRecreatedHandler(std::move(recreated));
                },
                [&folder] { folder.ocr.reset(); },
                [&folder](std::uint32_t hash) {
                    return folder.ocr->insert({fileItem(pathOf(hash), hash), hash, ocrBoxes()});
                },
                [&folder](std::uint32_t hash) { return !folder.ocr->allOcrRects(hash).empty(); },
                [&folder](std::uint32_t hash) {
                    // The result reported is that of the duplicate pass run after the deletion.
                    // has_value() tells success from failure, so a pass that removed 0 rows still
                    // counts as success.
                    folder.ocr->deleteOcrRects({hash});
                    return folder.ocr->removeDuplicateRows(CancellationToken()).has_value();
                },
                [](const std::filesystem::path& storage, std::uint32_t hash) {
                    return OcrRectsSqliteManager(balancerIdFor(hash), "/root", storage)
                        .createOcrRectItem({fileItem(pathOf(hash), hash), hash, ocrBoxes()});
                }};
    }
    // Every case above returns, so this is reached only with a value outside the four kinds;
    // running off the end of a function that returns a value would be undefined behaviour.
    std::abort();
}

} // namespace trovix::storage::testing
