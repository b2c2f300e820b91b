// Files whose names are written decomposed on disk (as a copy from a file
// system that decomposes names keeps them), on a real folder through the
// engine as the program runs it: a repair queues a decomposed document again
// and it is found again.
#include "ProgramRun.hpp"

#include "TestSupport/DocumentFixtures.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/TempHome.hpp"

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

} // namespace
