/*
 * Checks the records exchanged in a sync and the file tree they are built from. HistoryItem is
 * taken through JSON, through broken input and through an encrypted box, with sampleItem() as the
 * common starting point. The tree tests build a small folder on disk, walk it with buildFileTree()
 * and turn one of its entries into a HistoryItem. Equality and hash are checked after the JSON
 * round trips, because the records are also used in hashed sets.
 */
#include "TrovixGlobal/SyncRecords.hpp"

#include "TestSupport/ManualTime.hpp"
#include "TestSupport/TempHome.hpp"
#include "UlaTools/RandomHelpers.hpp"
#include "UlaTools/Sealing.hpp"
#include "UlaTools/UrlHelpers.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <unordered_set>

namespace fs = std::filesystem;
using trovix::FileStructureItem;
using trovix::HistoryItem;
using trovix::HistoryItemSyncTypes;

namespace {

// Fractional seconds are rounded to the nearest clock tick; a plain cast would cut them off and
// could land one tick too low.
platform::WallTime at(double secondsSince1970) {
    return platform::WallTime(
        std::chrono::round<platform::WallTime::duration>(std::chrono::duration<double>(secondsSince1970)));
}

// Leaves relativeLocalUrl unset so that the tests can check how an absent optional is written. The
// half second in creationDate shows whether fractions survive.
HistoryItem sampleItem() {
    HistoryItem item;
    item.uuid = *ula::Uuid::fromString("90015098-3cd2-3fb0-9696-3f7d28e17f72");
    item.dbId = 42;
    item.creationDate = at(1'700'000'000.5);
    item.clientIdentifier = "phone-1";
    item.encryptionKey = "key";
    item.relativeSearchableFolderItemUrl = "Invoices/2024/a%20b.PDF";
    item.isDirectory = false;
    item.pageGroupId = 3;
    item.totalPageCount = 2;
    item.pageIndex = 1;
    item.fileModifiedDate = at(1'600'000'000);
    item.fileCreatedDate = at(1'500'000'000);
    item.fileContentCreatedDate = at(1'400'000'000);
    item.fileSize = 1234;
    // These bytes make the Base64 text use "+", "/" and padding: 0, 1, 2 give "AAEC", 250, 251,
    // 252 give "+vv8", and the single 253 gives "/Q==".
    item.fileData = std::vector<std::uint8_t>{0, 1, 2, 250, 251, 252, 253};
    item.historyItemSyncType = HistoryItemSyncTypes::uploadModifiedFile;
    return item;
}

TEST(SyncRecordsTest, HistoryItemJsonRoundTripsWithItsWireForm) {
    HistoryItem item = sampleItem();
    // The ordered type keeps the order in which keys were written; the plain json type sorts them,
    // so the check for "id" in first place would mean nothing.
    nlohmann::ordered_json json = item;
    EXPECT_EQ(json.begin().key(), "id");
    EXPECT_EQ(json["uuid"], "90015098-3CD2-3FB0-9696-3F7D28E17F72");
    // Dates on the wire are shifted against Unix time: 1700000000.5 is written as 721692800.5.
    EXPECT_DOUBLE_EQ(json["creationDate"].get<double>(), 1'700'000'000.5 - 978'307'200);
    EXPECT_EQ(json["fileData"], "AAEC+vv8/Q==");
    EXPECT_EQ(json["historyItemSyncType"], 4);
    // An unset optional is left out altogether, not written as null.
    EXPECT_FALSE(json.contains("relativeLocalUrl"));

    // Goes through text, as a transfer would, so number formatting and escaping are covered too.
    auto back = nlohmann::json::parse(json.dump()).get<HistoryItem>();
    EXPECT_EQ(back, item);
    EXPECT_EQ(std::hash<HistoryItem>()(back), std::hash<HistoryItem>()(item));
    EXPECT_EQ(item.pathExtension(), "PDF");
    EXPECT_FALSE(item.isNotUpload());
    EXPECT_FALSE(item.hasLocalUrl());
}

TEST(SyncRecordsTest, OptionalKeysMayBeMissingAndStayMissing) {
    HistoryItem item = sampleItem();
    item.relativeSearchableFolderItemUrl.reset();
    item.fileData.reset();
    nlohmann::json json = item;
    // Keys the reader does not know are tolerated but not carried along, as the second encoding
    // below shows.
    json["unknownKey"] = "ignored";
    auto back = json.get<HistoryItem>();
    EXPECT_EQ(back, item);
    nlohmann::json again = back;
    for (const char* key : {"fileData", "relativeLocalUrl", "relativeSearchableFolderItemUrl", "unknownKey"})
        EXPECT_FALSE(again.contains(key)) << key;
    // The extension is taken from relativeSearchableFolderItemUrl, so it is empty once that field
    // is gone.
    EXPECT_EQ(back.pathExtension(), "");
    back.historyItemSyncType = HistoryItemSyncTypes::uploadSuccess;
    EXPECT_TRUE(back.isNotUpload());
}

TEST(SyncRecordsTest, BrokenHistoryItemsDoNotDecode) {
    const nlohmann::json good = sampleItem();
    // Each change is made to a fresh copy of a valid record, so a failure can be traced to that
    // one change.
    auto broken = [&](auto change) {
        nlohmann::json json = good;
        change(json);
        return json;
    };
    // Decoding does not coerce: 1 is no boolean, 1.5 is not cut to 1, and a space makes Base64
    // invalid. A date of 1e300 seconds has to be refused before it is converted, as no clock tick
    // count can hold it.
    const nlohmann::json cases[] = {
        broken([](auto& j) { j["historyItemSyncType"] = 12; }),
        broken([](auto& j) { j["historyItemSyncType"] = -1; }),
        broken([](auto& j) { j.erase("dbId"); }),
        broken([](auto& j) { j["isDeleted"] = 1; }),
        broken([](auto& j) { j["fileSize"] = 1.5; }),
        broken([](auto& j) { j["uuid"] = "not-a-uuid"; }),
        broken([](auto& j) { j["fileData"] = "A B="; }),
        broken([](auto& j) { j["creationDate"] = 1e300; }),
        nlohmann::json::array(),
    };
    for (const auto& json : cases) EXPECT_THROW(json.get<HistoryItem>(), nlohmann::json::exception) << json.dump();
    // 11 is still accepted and 12 is not, which fixes the upper bound of the raw values.
    EXPECT_EQ(trovix::historyItemSyncTypeFromRaw(11), HistoryItemSyncTypes::case3);
    EXPECT_EQ(trovix::historyItemSyncTypeFromRaw(12), std::nullopt);
}

TEST(SyncRecordsTest, SealedHistoryItemOpensOnlyWithItsKey) {
    const std::string key = ula::newSymmetricKeyBase64();
    HistoryItem item = sampleItem();
    std::string text = nlohmann::json(item).dump();
    auto box = ula::chaChaPolySealed(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), key);
    ASSERT_TRUE(box);
    EXPECT_EQ(HistoryItem::fromSealed(*box, key), item);
    EXPECT_EQ(HistoryItem::fromSealed(*box, ula::newSymmetricKeyBase64()), std::nullopt);
    auto altered = *box;
    // One flipped bit is enough, because the cipher is authenticated: the item is refused, not
    // returned with altered content.
    altered[15] ^= 1;
    EXPECT_EQ(HistoryItem::fromSealed(altered, key), std::nullopt);

    // This box opens correctly but holds only an id, so the decoding error has to come back as an
    // empty result and not as an exception.
    std::string partial = R"({"id":"90015098-3CD2-3FB0-9696-3F7D28E17F72"})";
    auto partialBox =
        ula::chaChaPolySealed(std::span(reinterpret_cast<const std::uint8_t*>(partial.data()), partial.size()), key);
    EXPECT_EQ(HistoryItem::fromSealed(*partialBox, key), std::nullopt);
}

TEST(SyncRecordsTest, FormattedFileSize) {
    // Units are steps of 1024, but the switch comes before a full step: 1024000 bytes are 1000 KB
    // and show as 0.98, rounded to "1.0MB". Likewise 850 MB keeps its unit while 900 MB becomes
    // 0.88, shown as "0.9GB".
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0.0KB"},
        {512000, "500.0KB"},
        {1024000, "1.0MB"},
        {900LL * 1024 * 1024, "0.9GB"},
        {1000LL * 1024 * 1024, "1.0GB"},
        {850LL * 1024 * 1024, "850.0MB"},
    };
    for (const auto& [size, text] : cases) {
        FileStructureItem item;
        item.fileSize = size;
        EXPECT_EQ(item.formattedFileSize(), text) << size;
    }
}

TEST(SyncRecordsTest, FileTreeListsEachVisibleEntryOnceUnderItsParent) {
    testsupport::TempHome home;
    testsupport::ManualTime time;
    fs::path root = home.scratch() / "shared";
    fs::create_directories(root / "sub" / "deeper");
    // Neither this folder nor the file inside it may appear in the tree.
    fs::create_directories(root / ".hidden");
    std::ofstream(root / "a.pdf") << "12345";
    std::ofstream(root / "sub" / "b c.txt") << "x";
    std::ofstream(root / "sub" / "deeper" / "d.txt") << "";
    std::ofstream(root / ".hidden" / "e.txt") << "";
    // Points back to the root, so a walk that followed it would never end; the link is listed as
    // an entry but not entered.
    fs::create_directory_symlink(root, root / "sub" / "loop");

    trovix::FileTree tree;
    std::set<std::string> visited;
    trovix::buildFileTree(root, tree, visited);
    trovix::buildFileTree(root / "sub", tree, visited); // reached again: nothing new

    std::map<std::string, std::vector<std::string>> names;
    std::size_t count = 0;
    for (const auto& [parent, items] : tree)
        for (const auto& item : items) {
            names[parent].push_back(item.name());
            ++count;
            EXPECT_TRUE(item.inSyncWithServer && item.hasContent && !item.serverFileId);
        }
    for (auto& [parent, list] : names) std::sort(list.begin(), list.end());
    // Two entries in the root, three in "sub" and one in "deeper"; a second listing of "sub" would
    // raise the count.
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(names[root.string()], (std::vector<std::string>{"a.pdf", "sub"}));
    EXPECT_EQ(names[(root / "sub").string()], (std::vector<std::string>{"b c.txt", "deeper", "loop"}));
    EXPECT_EQ(names[(root / "sub" / "deeper").string()], (std::vector<std::string>{"d.txt"}));

    const auto& top = tree[root.string()];
    auto pdf = std::find_if(top.begin(), top.end(), [](const auto& i) { return i.name() == "a.pdf"; });
    EXPECT_TRUE(pdf->isFile);
    EXPECT_EQ(pdf->fileSize, 5);
    EXPECT_EQ(pdf->url, ula::fileUrlString(root / "a.pdf"));

    HistoryItem entry = HistoryItem::forTreeEntry(*pdf, "desk", "k");
    // Despite the field's name, it receives the complete file URL of the tree entry.
    EXPECT_EQ(entry.relativeSearchableFolderItemUrl, pdf->url);
    EXPECT_EQ(entry.dbId, -1);
    EXPECT_EQ(entry.pageGroupId, 1);
    EXPECT_EQ(entry.totalPageCount, 1);
    EXPECT_EQ(entry.fileModifiedDate, pdf->modificationDate);
    // The creation date is the moment of the call according to the clock, not one of the file's
    // own dates.
    EXPECT_LT(std::chrono::abs(entry.creationDate - time.clock.wallNow()), std::chrono::microseconds(1));
    EXPECT_EQ(entry.historyItemSyncType, HistoryItemSyncTypes::notDefined);
    EXPECT_EQ(entry.pathExtension(), "pdf");

    nlohmann::json json = *pdf;
    EXPECT_EQ(json.get<FileStructureItem>(), *pdf);
    EXPECT_FALSE(json.contains("serverFileId"));
    // The set collapses to one element only if the decoded copy is equal and also hashes alike.
    std::unordered_set<FileStructureItem> set{*pdf, json.get<FileStructureItem>()};
    EXPECT_EQ(set.size(), 1u);
}

TEST(SyncRecordsTest, TreeOfMissingFolderAddsNothing) {
    trovix::FileTree tree;
    std::set<std::string> visited;
    // A missing folder must neither throw nor leave an empty list under its own path.
    trovix::buildFileTree("/nonexistent/trovix/folder", tree, visited);
    EXPECT_TRUE(tree.empty());
}

} // namespace
