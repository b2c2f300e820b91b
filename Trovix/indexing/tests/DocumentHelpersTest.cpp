/*
 * Exercises the free functions that classify file names, build list items, place converted PDFs
 * and order folder lists. The ordering tests need no files: in-memory items go through a
 * comparator and come back as a list of names, so one comparison shows the whole order. The item
 * test uses a real temporary folder instead, because modification dates are read from disk.
 */
#include "Trovix/indexing/DocumentHelpers.hpp"
#include "Trovix/indexing/ExtensionSets.hpp"

#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace fs = std::filesystem;
using namespace trovix;
using namespace trovix::indexing;
using std::chrono::seconds;

namespace {

// The id is derived from the name, so names must differ within one list. The combined hash is 1
// for each row, which is enough for sorting but not for storing.
PimItem row(const std::string& name, PimItemTypes type, WallTime modified,
            PimItemProcessingStates state = PimItemProcessingStates::complete,
            std::optional<WallTime> indexed = std::nullopt, WallTime created = WallTime{}) {
    return PimItem(stableUuid("/r/" + name), "/r/" + name, name, 1, 0, 0, modified, created, WallTime{}, type,
                   SearchResultTypes::normal, state, "/r", std::nullopt, indexed);
}

// Takes the items by value, so the caller's list keeps its order for the next comparator. The
// stable sort leaves ties in input order, which keeps the result predictable.
std::vector<std::string> names(std::vector<PimItem> items, const ItemComparator& order) {
    std::stable_sort(items.begin(), items.end(), order);
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.fileName());
    return out;
}

} // namespace

TEST(ExtensionSetsTest, RoutingSetsAreDisjointAndMakeUpTheSupportedSet) {
    EXPECT_EQ(supportedFileExtensions().size(), 33u);
    // Holds only while the entries are written in lower case; an upper-case entry would break it.
    EXPECT_EQ(supportedFileExtensionsLowercased(), supportedFileExtensions());
    std::set<std::string> united{"pdf"};
    for (const auto* s : {&imageFileExtensions(), &textFileExtensions(), &cloudFileExtensions()})
        united.insert(s->begin(), s->end());
    EXPECT_EQ(united, supportedFileExtensions());
    // Proves the sets disjoint: the union with "pdf" has 33 entries, so the three sets must supply
    // at least 32 different ones. As their sizes add up to 32, none is counted twice and "pdf" is
    // in none of them.
    EXPECT_EQ(imageFileExtensions().size() + textFileExtensions().size() + cloudFileExtensions().size(), 32u);

    struct Case {
        const char* file;
        bool supported, image, text, cloud;
    } cases[] = {
        {"Report.PDF", true, false, false, false}, {"notes.TXT", true, false, true, false},
        {"data.csv", true, false, false, true},    {"page.html", false, false, false, false},
        {"README", false, false, false, false},    {"scan.JPEG", true, true, false, false},
        {"archive.tar.gz", false, false, false, false},
    };
    // Upper-case extensions match as well, and a PDF is supported although it belongs to none of
    // the three routing sets.
    for (const auto& c : cases) {
        EXPECT_EQ(isSupportedFile(c.file), c.supported) << c.file;
        EXPECT_EQ(isImageFile(c.file), c.image) << c.file;
        EXPECT_EQ(isTextFile(c.file), c.text) << c.file;
        EXPECT_EQ(isCloudFile(c.file), c.cloud) << c.file;
    }
}

TEST(DocumentHelpersTest, CloudFailuresAreOnlyTheTwoCloudStates) {
    EXPECT_TRUE(isCloudFailure(PimItemProcessingStates::cloudFailed));
    EXPECT_TRUE(isCloudFailure(PimItemProcessingStates::cloudRejected));
    for (auto s : {PimItemProcessingStates::error, PimItemProcessingStates::uploaded,
                   PimItemProcessingStates::cloudProcessing, PimItemProcessingStates::complete})
        EXPECT_FALSE(isCloudFailure(s));
}

TEST(DocumentHelpersTest, ItemsForFilesFoldersAndTheBackRow) {
    testsupport::TempHome home;
    auto root = home.scratch() / "Docs";
    fs::create_directories(root / "Sub");
    auto file = root / "Rechnung.pdf";
    std::ofstream(file) << "x";

    auto item = pimItemForFileSystemUrl(file, root, false);
    EXPECT_EQ(item.urlString(), file.string());
    EXPECT_EQ(item.fileName(), "Rechnung.pdf");
    // The hash depends on path and modification date, so computing it again from the item's own
    // date must give the same value.
    EXPECT_EQ(item.combinedHash(), combinedHash(file, item.fileModifiedDate()));
    EXPECT_NE(item.fileModifiedDate(), WallTime{});
    EXPECT_EQ(item.type(), PimItemTypes::file);

    auto folder = pimItemForFileSystemUrl(root / "Sub", root, true);
    EXPECT_EQ(folder.combinedHash(), 0u);
    EXPECT_EQ(folder.type(), PimItemTypes::folder);

    // The back row keeps its id from call to call, yet differs from the folder's own item for the
    // same path.
    auto back1 = parentFolderItem(root / "Sub", root);
    auto back2 = parentFolderItem(root / "Sub", root);
    EXPECT_EQ(back1.id(), back2.id());
    EXPECT_NE(back1.id(), folder.id());
    EXPECT_EQ(back1.type(), PimItemTypes::folderBackNavigationItem);

    // Converted PDFs of one root share one "cloud_v2" folder, named by hash.
    auto a = cloudWorkDirectory(item);
    // The fixed hash 77 makes the expected name "77.pdf" known in advance; the shared root is what
    // puts both results into one folder.
    auto other = PimItem(stableUuid("/x"), "/x", "x.docx", 77, 0, 0, WallTime{}, WallTime{}, WallTime{},
                         PimItemTypes::file, SearchResultTypes::normal, PimItemProcessingStates::uploaded, root,
                         std::nullopt, std::nullopt);
    auto b = cloudWorkDirectory(other);
    EXPECT_EQ(a.parent_path(), b.parent_path());
    EXPECT_EQ(a.parent_path().filename(), "cloud_v2");
    EXPECT_EQ(b.filename(), "77.pdf");
    // The test never creates this folder itself.
    EXPECT_TRUE(fs::is_directory(a.parent_path()));
}

TEST(DocumentHelpersTest, FolderListOrders) {
    const WallTime t1{seconds(1000)}, t2{seconds(2000)};
    std::vector<PimItem> items{
        row("file10", PimItemTypes::file, t1), row("file2", PimItemTypes::file, t1),
        row("Zeta", PimItemTypes::folder, WallTime{}), row("alpha", PimItemTypes::file, t2),
    };
    // Digits compare as numbers (2 before 10) and case is ignored, as "Zeta" would otherwise
    // precede "alpha". Being a folder gives no precedence here.
    EXPECT_EQ(names(items, nameAscending), (std::vector<std::string>{"alpha", "file2", "file10", "Zeta"}));
    EXPECT_EQ(names(items, nameDescending), (std::vector<std::string>{"Zeta", "file10", "file2", "alpha"}));

    auto new2Old = [](const PimItem& a, const PimItem& b) {
        return dateOrder(a, b, nameAscending, modifiedDateKey, true);
    };
    // The folder leads although its empty date would put it last among newest first. Equal dates
    // fall back on the name order.
    EXPECT_EQ(names(items, new2Old), (std::vector<std::string>{"Zeta", "alpha", "file2", "file10"}));
    auto old2New = [](const PimItem& a, const PimItem& b) {
        return dateOrder(a, b, nameAscending, modifiedDateKey, false);
    };
    // Reversing the dates does not reverse the tie-break: file2 still precedes file10.
    EXPECT_EQ(names(items, old2New), (std::vector<std::string>{"Zeta", "file2", "file10", "alpha"}));

    std::vector<PimItem> added{
        row("indexed", PimItemTypes::file, t1, PimItemProcessingStates::complete, WallTime{seconds(5000)}),
        row("waiting", PimItemTypes::file, t1, PimItemProcessingStates::readyForProcessing),
        row("created-late", PimItemTypes::file, t1, PimItemProcessingStates::error, std::nullopt,
            WallTime{seconds(9000)}),
    };
    auto recentlyAdded = [](const PimItem& a, const PimItem& b) {
        return dateOrder(a, b, nameAscending, addedDateKey, true);
    };
    // "waiting" leads by its state, since its only date is the oldest here. "created-late" has no
    // indexed date and ranks by its creation at 9000 s, ahead of 5000 s.
    EXPECT_EQ(names(added, recentlyAdded), (std::vector<std::string>{"waiting", "created-late", "indexed"}));
}
