// Files whose names are written decomposed on disk (as a copy from a file
// system that decomposes names keeps them), and photos searched by the date
// they were taken, on a real folder through the engine as the program runs
// it: a repair queues a decomposed document again and it is found again; a
// photo's capture date reaches its full-text row, its item and its stored
// entry, for a decomposed name too, and after a restart.
#include "ProgramRun.hpp"

#include "TestSupport/DocumentFixtures.hpp"
#include "TestSupport/ImageFixtures.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/TempHome.hpp"
#include "UlaTools/FileImageMetadata.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace trovix;
using namespace trovix::indexing;

namespace {

const std::string decomposed = "Mu\xcc\x88ller", composed = "M\xc3\xbcller";

class DecomposedNamesAndCaptureDatesTest : public ::testing::Test {
protected:
    DecomposedNamesAndCaptureDatesTest() { fs::create_directories(root); }

    testsupport::TempHome home;
    testsupport::ManualTime time;
    fs::path root = home.scratch() / "Belege";
};

TEST_F(DecomposedNamesAndCaptureDatesTest, ADocumentNamedDecomposedIsFoundAgainAfterARepairQueuedIt) {
    std::ofstream(root / (decomposed + ".txt")) << textLines("kaffeemaschine reparatur");
    {
        ProgramRun run(root);
        ASSERT_EQ(run.found("kaffeemaschine"), std::set<std::string>{composed + ".txt"});
        // Its rows are lost; the document stays complete in the item store.
        FolderSearch(*run.manager).deleteIndexRows({run.identity(root / (composed + ".txt"))});
    }
    ProgramRun run(root);
    run.manager->repairEmptiedContentIfNeeded(); // the start-up's check of the stored rows
    run.settle();
    EXPECT_EQ(run.found("kaffeemaschine"), std::set<std::string>{composed + ".txt"});
    EXPECT_EQ(run.state(root / (composed + ".txt")), PimItemProcessingStates::complete);
}

TEST_F(DecomposedNamesAndCaptureDatesTest, APhotoIsFoundByTheDateItWasTakenAlsoWhenNamedDecomposed) {
    const auto taken = *ula::parseExifDate("2001:02:03 04:05:06");
    const auto photo = [&](const fs::path& file, const std::string& date) {
        testsupport::writeEnlargedTextPicture(file, "Strandkorb", 600, 160, 1, 48);
        testsupport::plantMetadata(file, {{"Exif.Photo.DateTimeOriginal", date}});
    };
    photo(root / "foto.jpg", "2001:02:03 04:05:06");
    photo(root / (decomposed + ".jpg"), "2001:02:03 04:05:06");
    // A link in a photo's place: no date, nor anything else, of what it leads to.
    const auto outside = home.scratch() / "elsewhere";
    fs::create_directories(outside);
    photo(outside / "fremd.jpg", "2001:02:10 10:00:00");
    fs::create_symlink(outside / "fremd.jpg", root / "link.jpg");
    std::ofstream(root / "notiz.txt") << textLines("strandkorb");
    const std::set<std::string> photos{"foto.jpg", composed + ".jpg"};

    const auto takenInFebruary = [&](ProgramRun& run) {
        auto query = run.query("strandkorb");
        query.startDate = *ula::parseExifDate("2001:02:01 00:00:00");
        query.endDate = *ula::parseExifDate("2001:02:28 23:59:59");
        query.dateSearchParameter = DateSearchParameters::contentCreated;
        std::set<std::string> names;
        for (const auto& item : FolderSearch(*run.manager).search(query, 50)) names.insert(item.fileName());
        return names;
    };
    {
        ProgramRun run(root);
        ASSERT_EQ(run.found("strandkorb"), (std::set<std::string>{"foto.jpg", composed + ".jpg", "notiz.txt"}));
        EXPECT_EQ(takenInFebruary(run), photos);
        for (const auto& name : photos)
            EXPECT_EQ(run.manager->itemForUrl((root / name).string())->fileContentCreatedDate(), taken) << name;
    }
    ProgramRun restarted(root);
    EXPECT_EQ(takenInFebruary(restarted), photos) << "after a restart";
}

} // namespace
