// Drops on the sidebar over real folders on the manual clock: batches 1.0 s
// after their last URL, a single folder registered, other batches refused,
// copies into an AI folder that never overwrite, reserved names replaced, and
// a folder dropped into itself or one of its sub-folders skipped.
#include "Trovix/models/drops/DroppedItemsManager.hpp"

#include "TestSupport/QtManualTime.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>

#include <QUrl>

#include <fstream>

using namespace trovix::models::drops;
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string, so comparing with non-empty text also
// proves that the file exists.
std::string fileText(const fs::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Records the calls and acts on none of them. Because addRootFolder leaves addingFolder alone, the
// flag stays true after a registration and a test can still see that it was raised.
class RecordingHost : public DropsHost {
public:
    void setAddingFolder(bool adding) override { addingFolder = adding; }
    void addRootFolder(const fs::path& folder) override { added.push_back(folder); }
    void showAlert(const DropAlert& alert) override { alerts.push_back(alert); }
    void activateApplication() override { ++activations; }

    bool addingFolder = false;
    std::vector<fs::path> added;
    std::vector<DropAlert> alerts;
    int activations = 0;
};

// Member order matters here: both paths are built from home, and manager comes last so that it is
// destroyed while host and time still exist. The constructor body creates the folders once all
// members are initialised.
class DroppedItemsManagerTest : public ::testing::Test {
protected:
    DroppedItemsManagerTest() {
        fs::create_directories(aiFolder);
        fs::create_directories(outside);
    }

    // Missing parent folders are created and an existing file is truncated. The path comes back so
    // that a call can stand directly as the dropped URL.
    fs::path file(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the path is returned.
        std::ofstream(path) << text;
        return path;
    }

    /// The names in `folder`, sorted.
    static std::vector<std::string> names(const fs::path& folder) {
        std::vector<std::string> result;
        for (const auto& entry : fs::directory_iterator(folder)) result.push_back(entry.path().filename().string());
        // Directory iteration has no guaranteed order. Sorting by bytes puts capitals first, for
        // example "Eingang" before "a.pdf".
        std::sort(result.begin(), result.end());
        return result;
    }

    /// Lets the row batch come due and its copies finish.
    void copyBatch() {
        // The order counts: advancing the clock starts the copy pass, waitForCopies covers only
        // passes already started, and the last advance of 0 runs the activation queued on the main
        // executor.
        time.advance(DroppedItemsManager::batchDelaySeconds);
        manager.waitForCopies();
        time.advance(0);
    }

    testsupport::TempHome home;
    testsupport::QtManualTime<> time;
    const fs::path aiFolder = home.scratch() / "KI Ablage";
    const fs::path outside = home.scratch() / "Downloads";
    RecordingHost host;
    DroppedItemsManager manager{host};
};

const DropAlert sidebarRefusal{"Info", "instructionSelectFolder", "Dismiss"};

TEST_F(DroppedItemsManagerTest, OneFolderOnThePaneIsRegisteredOtherBatchesAreRefused) {
    const fs::path first = outside / "Projekte";
    const fs::path second = outside / "Steuern";
    fs::create_directories(first);
    fs::create_directories(second);
    const fs::path single = file(outside / "brief.pdf", "pdf");

    manager.addDroppedSidebarUrl(first);
    // 0.9 s is short of the delay, so nothing may be registered yet; the further 0.1 s reaches
    // exactly 1.0 s.
    time.advance(0.9);
    EXPECT_TRUE(host.added.empty());
    time.advance(0.1);
    EXPECT_EQ(host.added, std::vector<fs::path>{first});
    EXPECT_TRUE(host.addingFolder);
    EXPECT_EQ(host.activations, 1);

    manager.addDroppedSidebarUrl(first);
    time.advance(0.5);
    // The second URL arrives at 0.5 s and moves the due time to 1.5 s, which the next advance
    // reaches. The lone file after it is a batch of one, yet refused because it is no folder. That
    // makes two alerts, and 1 + 2 = 3 activations.
    manager.addDroppedSidebarUrl(second); // within 1.0 s: one batch of two
    time.advance(1.0);
    manager.addDroppedSidebarUrl(single);
    time.advance(1.0);
    EXPECT_EQ(host.added.size(), 1u);
    EXPECT_EQ(host.alerts, (std::vector<DropAlert>{sidebarRefusal, sidebarRefusal}));
    EXPECT_EQ(host.activations, 3);
}

TEST_F(DroppedItemsManagerTest, RowsOtherThanAiFoldersRefuseEveryUrl) {
    for (const char* name : {"a.pdf", "b.pdf", "c.pdf"})
        manager.addDroppedSidebarItemUrl(false, aiFolder, file(outside / name, "x"));
    // The clock has not moved, so the three alerts came at once, one per URL. The copyBatch below
    // then shows that no refused URL was left waiting for a timer.
    EXPECT_EQ(host.alerts.size(), 3u);
    EXPECT_EQ(host.alerts.front(), (DropAlert{"generalHintTitle", "aiFolderOnlyAcceptsDrops", "Dismiss"}));
    copyBatch();
    EXPECT_TRUE(names(aiFolder).empty());
}

// With "rechnung.pdf" and "rechnung 1.pdf" taken, the invoice must land on "rechnung 2.pdf". The
// folder "2024" lies within the reserved years 1901 to 2499 and so needs a fresh name. The note
// goes to another row's folder in the same batch, which still gives a single activation.
TEST_F(DroppedItemsManagerTest, CopiesNeverOverwriteAndReservedNamesGetUuids) {
    file(aiFolder / "rechnung.pdf", "schon da");
    file(aiFolder / "rechnung 1.pdf", "auch schon da");
    const fs::path invoice = file(outside / "rechnung.pdf", "neu");
    const fs::path year = outside / "2024";
    file(year / "januar.pdf", "januar");
    const fs::path other = home.scratch() / "Zweite KI";
    fs::create_directories(other);
    const fs::path note = file(outside / "notiz.txt", "notiz");

    manager.addDroppedSidebarItemUrl(true, aiFolder, invoice);
    manager.addDroppedSidebarItemUrl(true, aiFolder, invoice); // twice in one batch: copied once
    manager.addDroppedSidebarItemUrl(true, aiFolder, year);
    manager.addDroppedSidebarItemUrl(true, other, note);
    copyBatch();

    EXPECT_EQ(fileText(aiFolder / "rechnung.pdf"), "schon da");
    EXPECT_EQ(fileText(aiFolder / "rechnung 1.pdf"), "auch schon da");
    EXPECT_EQ(fileText(aiFolder / "rechnung 2.pdf"), "neu");
    const auto copied = names(aiFolder);
    // Two files were there before, and the invoice and the year folder are added: 2 + 2 = 4. A
    // second copy of the invoice would make it five.
    ASSERT_EQ(copied.size(), 4u);
    // A UUID in text form has 36 characters; the full stop makes 37.
    const auto uuidFolder = std::find_if(
        copied.begin(), copied.end(), [](const std::string& name) { return name.size() == 37 && name.back() == '.'; });
    ASSERT_NE(uuidFolder, copied.end()) << "the year folder comes under a UUID name";
    EXPECT_EQ(fileText(aiFolder / *uuidFolder / "januar.pdf"), "januar");
    EXPECT_EQ(fileText(other / "notiz.txt"), "notiz");
    EXPECT_EQ(host.activations, 1);
    EXPECT_TRUE(fs::exists(invoice)) << "a copy, not a move";
}

TEST_F(DroppedItemsManagerTest, FolderDroppedIntoItselfOrItsOwnSubFolderIsSkipped) {
    const fs::path inner = aiFolder / "Eingang";
    fs::create_directories(inner);
    file(aiFolder / "a.pdf", "a");

    manager.addDroppedSidebarItemUrl(true, aiFolder, aiFolder);
    // The source is the parent of the target and is spelled with a trailing slash, so the check
    // has to recognise the folder in that spelling too.
    manager.addDroppedSidebarItemUrl(true, inner, aiFolder.string() + "/");
    copyBatch();
    EXPECT_EQ(names(aiFolder), (std::vector<std::string>{"Eingang", "a.pdf"}));
    EXPECT_TRUE(names(inner).empty());
}

TEST(DroppedFileUrls, OnlyLocalFilesCount) {
    testsupport::qtApplication();
    QMimeData data;
    EXPECT_TRUE(droppedFileUrls(data).empty());
    data.setUrls({QUrl::fromLocalFile("/tmp/a b.pdf"), QUrl("https://example.org/x.pdf")});
    // The blank in the name comes through as a plain character, not as "%20", and the web URL is
    // left out.
    EXPECT_EQ(droppedFileUrls(data), std::vector<fs::path>{"/tmp/a b.pdf"});
}

} // namespace
