// The duplicates scan over generated folders: copies of one text under other
// names found as one group (oldest first), short texts ignored, trashed copies
// found in the freedesktop Trash and restorable, the last copy never trashed,
// the selection followed into the detail pane, and a rescan listing each
// document once.
#include "Trovix/models/duplicates/DuplicatesScanViewModel.hpp"

#include "Platform/Paths.hpp"
#include "TestSupport/QtManualTime.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "UlaTools/FileHelpers.hpp"
#include "UlaTools/TextHelpers.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace trovix;
using namespace trovix::models::duplicates;
namespace fs = std::filesystem;
using Type = DuplicateItemViewModelTypes;

namespace {

std::string fileText(const fs::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), {}};
}

/// "%20" and the like back to bytes.
std::string percentDecoded(const std::string& text) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '%' && i + 2 < text.size()) {
            // The two hex digits become one byte: "%20" gives 32, a blank. Skipping two here plus
            // the loop's own step passes all three characters. A percent sign with fewer than two
            // characters after it is copied as it stands.
            result += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            result += text[i];
        }
    return result;
}

// Empty items are recorded as well, so clearing the detail pane can be told apart from no call at
// all.
class RecordingHost : public DuplicatesHost {
public:
    void selectDetailsItem(const std::optional<PimItem>& item) override { shown.push_back(item); }
    void focusListView() override { ++focused; }
    std::vector<std::optional<PimItem>> shown;
    int focused = 0;
};

class DuplicatesScanTest : public ::testing::Test {
protected:
    // document() does not create parent folders, so "Archiv" has to exist before a test writes
    // into it.
    DuplicatesScanTest() { fs::create_directories(root / "Archiv"); }

    /// A document of the folder, `ageHours` old, with `text` as its extracted text.
    fs::path document(const fs::path& relative, const std::string& text, int ageHours) {
        const fs::path file = root / relative;
        std::ofstream(file) << text;
        // Set after the stream has closed, because writing would renew the modification time. A
        // larger ageHours means an older file, which sorts nearer to the header.
        fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(ageHours));
        return file;
    }

    /// The records the folder's engine would hold for the files now in the folder.
    std::vector<PimItem> records() const {
        // The folder is read anew at each call, on the scan thread when used as the source. Ids
        // are random each time, so row and document ids from one scan do not match those of the
        // next. Iteration order is unspecified, which is why tests that check row order give the
        // copies different ages.
        std::vector<PimItem> items;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file()) continue;
            const WallTime modified = ula::fileModificationDate(entry.path()).value();
            items.emplace_back(ula::Uuid::random(), entry.path().string(), entry.path().filename().string(), 1,
                               ula::contentHash(fileText(entry.path())), 1, modified, modified, WallTime{},
                               PimItemTypes::file, SearchResultTypes::normal, PimItemProcessingStates::complete, root,
                               std::nullopt, std::nullopt);
        }
        return items;
    }

    // Waiting only ends the thread; its rows are still queued on the main executor, and the
    // advance of 0 delivers them.
    void scan(DuplicatesScanViewModel& model) {
        model.startScan();
        model.waitForScan();
        time.advance(0);
    }

    // Reduces rows to type and path relative to root, leaving out the random ids; a seperator has
    // an empty path.
    std::vector<std::pair<Type, std::string>> listed(const DuplicatesScanViewModel& model) const {
        std::vector<std::pair<Type, std::string>> rows;
        for (const auto& row : model.items())
            rows.emplace_back(row.type, row.pimItem ? fs::relative(row.pimItem->url(), root).string() : "");
        return rows;
    }

    testsupport::TempHome home;
    testsupport::QtManualTime<> time;
    const fs::path root = home.scratch() / "Ablage";
    RecordingHost host;
    const std::string letter = "Sehr geehrte Damen und Herren, anbei erhalten Sie die Rechnung "
                               "Nummer 4711 über die gelieferten Waren vom dritten März. Mit freundlichen Grüßen";
    const std::string other = "Kündigung des Vertrags zum Monatsende, bitte bestätigen Sie den Eingang dieses "
                              "Schreibens schriftlich bis spätestens Freitag der kommenden Woche";
};

// The ages 9, 5 and 1 hours fix the order of header and duplicates. The notice of termination has
// no twin, so its group of one is not handed over. The two short files are equal too, but their
// text gets the hash zero and is skipped.
TEST_F(DuplicatesScanTest, CopiesUnderOtherNamesFormOneGroupOldestFirst) {
    document("Rechnung.txt", letter, 5);
    document("Kopie von Rechnung.txt", letter, 1);
    document("Archiv/rechnung-alt.txt", letter, 9);
    document("Kuendigung.txt", other, 3);
    document("kurz.txt", "zu kurz", 2);
    document("kurz kopie.txt", "zu kurz", 2);

    DuplicatesScanViewModel model(root, host, [this] { return records(); });
    scan(model);
    EXPECT_EQ(listed(model), (std::vector<std::pair<Type, std::string>>{{Type::header, "Archiv/rechnung-alt.txt"},
                                                                         {Type::duplicate, "Rechnung.txt"},
                                                                         {Type::duplicate, "Kopie von Rechnung.txt"},
                                                                         {Type::seperator, ""}}));
    // The seperator is checked as well: it carries the group's hash and the date of the oldest
    // document, like the other rows.
    for (const auto& row : model.items()) {
        EXPECT_EQ(row.groupId, ula::contentHash(letter));
        EXPECT_EQ(row.modificationDate, model.items().front().pimItem->fileModifiedDate());
    }
    EXPECT_EQ(model.itemsCount(), 3);
    EXPECT_FALSE(model.busy());
    EXPECT_EQ(model.busyTitle(), "");
}

// Starts with three documents. The first trash leaves two and the group stays; the second leaves
// one, so "Rechnung.txt" drops out of the list although its file is not touched.
TEST_F(DuplicatesScanTest, TrashedCopiesAreRestorableAndTheGroupGoesWithItsLastButOne) {
    document("Rechnung.txt", letter, 5);
    const fs::path copy = document("Kopie von Rechnung.txt", letter, 1);
    const fs::path third = document("Archiv/rechnung-alt.txt", letter, 9);
    DuplicatesScanViewModel model(root, host, [this] { return records(); });
    scan(model);

    model.trash(copy);
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_EQ(model.itemsCount(), 2);
    EXPECT_EQ(listed(model).back().first, Type::seperator);
    ASSERT_FALSE(host.shown.empty());
    EXPECT_EQ(host.shown.back(), std::nullopt) << "the detail pane is cleared";

    // The freedesktop Trash keeps the file under "files" and its original path in a ".trashinfo"
    // file of the same name under "info".
    const fs::path trashed = platform::paths::xdgDataHome() / "Trash" / "files" / copy.filename();
    ASSERT_TRUE(fs::exists(trashed));
    const std::string info = fileText(platform::paths::xdgDataHome() / "Trash" / "info" /
                                      (copy.filename().string() + ".trashinfo"));
    const auto pathLine = info.find("Path=");
    ASSERT_NE(pathLine, std::string::npos);
    // The value starts five characters after the key, past "Path=", and runs to the end of the
    // line. With the key at 13 and the line break at 40 it starts at 18 and is 40 - 13 - 5 = 22
    // characters long.
    const std::string original = percentDecoded(info.substr(pathLine + 5, info.find('\n', pathLine) - pathLine - 5));
    EXPECT_EQ(original, copy.string());
    // Restores the file on disk only; the model is not told and does not list it again.
    fs::rename(trashed, original);
    EXPECT_EQ(fileText(copy), letter);

    // This is the header row, so the oldest document may be trashed too: "Rechnung.txt" is still
    // listed and exists, which is the condition.
    model.trash(third);
    EXPECT_TRUE(model.items().empty());
    EXPECT_EQ(model.itemsCount(), 0);
    EXPECT_EQ(model.busyTitle(), DuplicatesScanViewModel::noDuplicatesKey);
    EXPECT_FALSE(fs::exists(third));
}

TEST_F(DuplicatesScanTest, TheLastCopyIsNeverTrashed) {
    const fs::path kept = document("Rechnung.txt", letter, 5);
    const fs::path gone = document("Kopie.txt", letter, 1);
    DuplicatesScanViewModel model(root, host, [this] { return records(); });
    scan(model);
    fs::remove(gone); // deleted by other means after the scan

    // The other copy exists, but this file is already gone, so there is nothing to move. Its row
    // still leaves, one document remains, and the group goes whole.
    model.trash(gone);
    EXPECT_TRUE(model.items().empty()) << "its row goes all the same";
    // The list is empty by now, so trash finds no row for this path and returns before it reaches
    // the file.
    model.trash(kept);
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_FALSE(fs::exists(platform::paths::xdgDataHome() / "Trash" / "files" / kept.filename()));
}

TEST_F(DuplicatesScanTest, SelectionShowsTheRowsDocumentOneTurnLater) {
    document("a.txt", letter, 5);
    document("b.txt", letter, 1);
    DuplicatesScanViewModel model(root, host, [this] { return records(); });
    scan(model);
    // A copy of the rows: the first is the header, rows[1] the duplicate "b.txt" and rows[2] the
    // seperator.
    const auto rows = model.items();

    model.setSelectedItemId(rows[1].id);
    // Nothing may reach the host within the setter itself; the call waits for the next turn of the
    // main queue.
    EXPECT_TRUE(host.shown.empty());
    time.advance(0);
    ASSERT_EQ(host.shown.size(), 1u);
    EXPECT_EQ(host.shown.back(), rows[1].pimItem);
    EXPECT_EQ(host.focused, 1);

    model.setSelectedItemId(rows[2].id); // the seperator
    time.advance(0);
    EXPECT_EQ(host.shown.back(), std::nullopt);
}

TEST_F(DuplicatesScanTest, RescansListEachDocumentOnceAndAnUnregisteredFolderFindsNothing) {
    document("a.txt", letter, 5);
    document("b.txt", letter, 1);
    DuplicatesScanViewModel model(root, host, [this] { return records(); });
    model.startScan();
    // Each start cancels the scan before it. Rows the earlier scans have already queued carry an
    // old generation and are dropped, so the two documents still make three rows and not six or
    // nine.
    model.startScan();
    scan(model);
    time.advance(0);
    EXPECT_EQ(model.itemsCount(), 2);
    EXPECT_EQ(model.items().size(), 3u);

    // Nothing is registered, so the source returns no documents. The final, empty hand-over must
    // still end busy and set the title. The registry is declared before the model because the
    // source holds a reference to it.
    const auto registry = indexing::CoreManagerData::create();
    DuplicatesScanViewModel unregistered(root, host, registryItemSource(*registry, root));
    scan(unregistered);
    EXPECT_FALSE(unregistered.busy());
    EXPECT_EQ(unregistered.itemsCount(), 0);
    EXPECT_EQ(unregistered.busyTitle(), DuplicatesScanViewModel::noDuplicatesKey);
}

} // namespace
