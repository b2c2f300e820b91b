// Document and folder identifiers: reading them, the folder hash, finding a
// document in the registered folders, and the API's date texts.
#include "Trovix/api/documents/ApiDocumentLookup.hpp"
#include "Trovix/api/documents/ApiDateFormatter.hpp"

#include "TestSupport/ManualTime.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"

#include <gtest/gtest.h>

namespace trovix::api {
namespace {

// Checks how the API names documents and folders and finds them again. A document identifier is a
// 32-bit number read from text, a folder identifier is a hash of the folder's path, and findFolder
// turns such an identifier back into an index by comparing it with the hashes of the listed paths.
// Resolving a document asks the registered folders in order, each with two places to look. The
// last test covers the date texts, which are always in UTC.
TEST(ApiDocumentLookupTest, readsIdentifiersByOneRule) {
    // One leading plus and leading zeros are accepted, and -0 reads as 0. The largest value is
    // 4294967295; one more is refused instead of wrapping round to 0. White space, other digits
    // and trailing characters fail the whole text.
    const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases{
        {"0", 0u},           {"+17", 17u},          {"007", 7u},          {"-0", 0u},
        {"4294967295", 4294967295u}, {"+4294967295", 4294967295u},
        {"", std::nullopt},  {"+", std::nullopt},   {"-", std::nullopt},  {"-1", std::nullopt},
        {" 17", std::nullopt}, {"17 ", std::nullopt}, {"1.0", std::nullopt}, {"0x11", std::nullopt},
        {"4294967296", std::nullopt}, {"99999999999999999999999", std::nullopt}, {"+-1", std::nullopt},
        {"\xD9\xA1", std::nullopt}, // ARABIC-INDIC DIGIT ONE
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(ApiDocumentLookup::readIdentifier(text), expected) << text;
}

TEST(ApiDocumentLookupTest, folderIdsHashThePathTextAsItStands) {
    EXPECT_EQ(ApiDocumentLookup::folderId(""), 2166136261u);
    EXPECT_EQ(ApiDocumentLookup::folderId("a"), 3826002220u);
    EXPECT_EQ(ApiDocumentLookup::folderId("/Volumes/Archive/Invoices"), 2549944249u);
    EXPECT_EQ(ApiDocumentLookup::folderId("/Volumes/Archive/Invoices/"), 3646916898u);
    // Both spell the same visible name, once with a composed é and once as e plus a combining
    // accent. The hashes differ because the bytes are not normalised first.
    EXPECT_NE(ApiDocumentLookup::folderId("/Caf\xC3\xA9"), ApiDocumentLookup::folderId("/Cafe\xCC\x81"));

    // The first entry differs by its trailing slash and hashes to 3646916898, so 2549944249 has to
    // skip it and give index 1.
    const std::vector<std::string> folders{"/Volumes/Archive/Invoices/", "/Volumes/Archive/Invoices", "/a"};
    EXPECT_EQ(ApiDocumentLookup::findFolder("2549944249", folders), 1u);
    EXPECT_EQ(ApiDocumentLookup::findFolder("+02549944249", folders), 1u);
    // This is the hash of a without a slash, so the listed /a doesn't match.
    EXPECT_EQ(ApiDocumentLookup::findFolder("3826002220", folders), std::nullopt);
    EXPECT_EQ(ApiDocumentLookup::findFolder("x", folders), std::nullopt);
}

// Builds two folders that share a hash, then takes one away, to show which folder answers.
TEST(ApiDocumentLookupTest, resolvesAHashInTheFirstFolderThatKnowsIt) {
    testsupport::TempHome home;
    testsupport::ManualTime time;
    const auto registry = indexing::CoreManagerData::create();
    EXPECT_FALSE(ApiDocumentLookup::resolve(1, *registry)) << "no folder, no document";

    const WallTime when(std::chrono::seconds(1'700'000'000));
    // The identifier comes from the full path, so the two x.pdf items stay distinct although name
    // and hash are equal.
    auto item = [&](const std::filesystem::path& root, const std::string& name, std::uint32_t hash) {
        const auto path = root / name;
        return PimItem(stableUuid(path.string()), path.string(), name, hash, 0, 1, when, when, when, PimItemTypes::file,
                       SearchResultTypes::normal, PimItemProcessingStates::complete, root, std::nullopt, when);
    };
    const auto rootA = home.scratch() / "A";
    const auto rootB = home.scratch() / "B";
    std::filesystem::create_directories(rootA);
    std::filesystem::create_directories(rootB);
    const auto a = registry->addBalancedDataManager(rootA, indexing::RootFolderTypes::searchableFolder, nullptr);
    const auto b = registry->addBalancedDataManager(rootB, indexing::RootFolderTypes::searchableFolder, nullptr);

    // The same hash in both folders: the first in the registry's order wins, every time.
    a->pimItemsDict().mergePimItems({item(rootA, "x.pdf", 4294967295u)});
    b->pimItemsDict().mergePimItems({item(rootB, "x.pdf", 4294967295u)});
    // Repeated because an answer that depended on an unstable order could pass a single call by
    // luck.
    for (int i = 0; i < 3; ++i) {
        const auto found = ApiDocumentLookup::resolve(4294967295u, *registry);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->rootFolderUrlString, rootA.string());
        EXPECT_EQ(found->bdm, a);
        EXPECT_EQ(found->pimItem.urlString(), (rootA / "x.pdf").string());
    }

    // Known only to the item store's hash map of folder B.
    const std::uint32_t onlyStored = 1234567;
    // Bypasses pimItemsDict, so resolve finds the item only if it also looks in this map. The
    // third argument is the hash modulo 20, here 7.
    b->databaseBalancer().pimItemsHashesDict().insert(item(rootB, "new.pdf", onlyStored), onlyStored, onlyStored % 20);
    const auto stored = ApiDocumentLookup::resolve(onlyStored, *registry);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->rootFolderUrlString, rootB.string());
    EXPECT_EQ(stored->pimItem.fileName(), "new.pdf");

    // With folder A gone the same hash must lead to B, so no earlier answer may linger.
    registry->removeBalancedDataManager(rootA);
    EXPECT_EQ(ApiDocumentLookup::resolve(4294967295u, *registry)->rootFolderUrlString, rootB.string());
    EXPECT_FALSE(ApiDocumentLookup::resolve(7, *registry));
}

// Both formats round down, towards the past.
TEST(ApiDateFormatterTest, writesUtcWithoutOrWithMilliseconds) {
    using std::chrono::milliseconds;
    EXPECT_EQ(formatApiDate(platform::WallTime{}), "1970-01-01T00:00:00Z");
    const platform::WallTime t(milliseconds(1'709'647'629'987));
    // The 987 milliseconds are cut off, so the second stays 09 and doesn't become 10.
    EXPECT_EQ(formatApiDate(t), "2024-03-05T14:07:09Z");
    EXPECT_EQ(formatDiagnosticsTimestamp(t), "2024-03-05T14:07:09.987Z");
    // One millisecond before the epoch belongs to the previous second, as 59.999; cutting towards
    // zero would give second 00 of 1970.
    EXPECT_EQ(formatDiagnosticsTimestamp(platform::WallTime(milliseconds(-1))), "1969-12-31T23:59:59.999Z");
}

} // namespace
} // namespace trovix::api
