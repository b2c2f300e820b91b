// Document identity end to end on a real folder: two files whose path and
// modification second compute the same combined hash are two documents — each
// indexed, found by its own words and by its own path, through scans, file
// events, edits, renames, removals and restarts; a collision an earlier
// version stored as one document is repaired at the next start. And a file
// saved again within the second the start-up scan read is indexed again.
#include "ProgramRun.hpp"

#include "TestSupport/CollidingNames.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/TempHome.hpp"
#include "UlaTools/FileHelpers.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace trovix::indexing {
namespace {

using Change = PimFilePresenter_v3::FileChangeType;
using States = PimItemProcessingStates;

void writeText(const fs::path& file, const std::string& text, WallTime modified) {
    std::ofstream(file, std::ios::trunc) << text;
    ula::setFileModificationDate(file, modified);
}

class DocumentIdentityTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(root); }

    testsupport::TempHome home;
    testsupport::ManualTime time;
    const fs::path root = home.scratch() / "Berichte";
    const WallTime second = WallTime(1'700'000'000s);
};

TEST_F(DocumentIdentityTest, collidingFilesAreTwoDocumentsThroughScansEventsRestartsRenamesEditsAndRemovals) {
    const auto [firstName, secondName] = testsupport::collidingFileNames(root, "Report-20", ".txt", second);
    const fs::path first = root / firstName;
    const fs::path other = root / secondName;
    writeText(first, textLines("quarterly zorvakbrem figures"), second);
    writeText(other, textLines("annual quiltuxfen figures"), second + 300ms);

    std::uint32_t otherIdentity = 0;
    {
        ProgramRun run(root);
        EXPECT_EQ(run.found("zorvakbrem"), std::set<std::string>{firstName});
        EXPECT_EQ(run.found("quiltuxfen"), std::set<std::string>{secondName});
        EXPECT_EQ(run.found("annual"), std::set<std::string>{secondName});
        otherIdentity = run.identity(other);
        EXPECT_NE(otherIdentity, 0u);
        EXPECT_NE(otherIdentity, run.identity(first));
        EXPECT_EQ(balancerIdForHash(otherIdentity), balancerIdForHash(run.identity(first)));
        EXPECT_EQ(run.state(other), States::complete);
    }

    ProgramRun run(root);
    EXPECT_EQ(run.registry->taskManager()->totalCompleted(), 0) << "nothing is processed again at a start";
    EXPECT_EQ(run.identity(other), otherIdentity) << "the identity is read back, not computed";
    EXPECT_EQ(run.found("quiltuxfen"), std::set<std::string>{secondName});

    // Renamed and renamed back: the same modification second collides again.
    const fs::path renamed = root / "Umbenannt.txt";
    fs::rename(other, renamed);
    run.report(other, Change::removed);
    run.report(renamed, Change::modified);
    EXPECT_EQ(run.found("quiltuxfen"), std::set<std::string>{"Umbenannt.txt"});
    fs::rename(renamed, other);
    run.report(renamed, Change::removed);
    run.report(other, Change::modified);
    EXPECT_EQ(run.found("quiltuxfen"), std::set<std::string>{secondName});
    EXPECT_EQ(run.found("zorvakbrem"), std::set<std::string>{firstName});
    EXPECT_NE(run.identity(other), run.identity(first));

    // Edited: a new version of one of them, the other one stays.
    writeText(other, textLines("monthly brambleworth figures"), second + 7s);
    run.report(other, Change::modified);
    EXPECT_EQ(run.found("brambleworth"), std::set<std::string>{secondName});
    EXPECT_TRUE(run.found("quiltuxfen").empty());
    EXPECT_EQ(run.found("zorvakbrem"), std::set<std::string>{firstName});

    // Both removed, then written again and reported one after the other.
    for (const fs::path& file : {first, other}) {
        fs::remove(file);
        run.report(file, Change::removed);
    }
    EXPECT_TRUE(run.found("figures").empty());
    writeText(other, textLines("annual quiltuxfen figures"), second);
    run.report(other, Change::modified);
    writeText(first, textLines("quarterly zorvakbrem figures"), second);
    run.report(first, Change::modified);
    EXPECT_EQ(run.found("zorvakbrem"), std::set<std::string>{firstName});
    EXPECT_EQ(run.found("quiltuxfen"), std::set<std::string>{secondName});

    // Removing one leaves the other findable.
    fs::remove(other);
    run.report(other, Change::removed);
    EXPECT_TRUE(run.found("quiltuxfen").empty());
    EXPECT_EQ(run.found("zorvakbrem"), std::set<std::string>{firstName});
    EXPECT_NE(run.text(first).find("zorvakbrem"), std::string::npos);
}

// What an earlier version stored for two colliding files: one document under
// their shared hash, whose full-text row the other file's text overwrote.
TEST_F(DocumentIdentityTest, collisionStoredByAnEarlierVersionIsRepairedAtTheNextStart) {
    const auto [firstName, secondName] = testsupport::collidingFileNames(root, "Report-20", ".txt", second);
    const fs::path first = root / firstName;
    const fs::path other = root / secondName;
    writeText(first, textLines("quarterly zorvakbrem figures"), second);
    writeText(other, textLines("annual quiltuxfen figures"), second);
    const std::uint32_t shared = combinedHash(first, second);
    {
        auto registry = CoreManagerData::create(); // no first scan: only what the old version left
        auto manager = registry->addBalancedDataManager(root, RootFolderTypes::searchableFolder, nullptr);
        const PimItem stored(stableUuid(first.string()), first.string(), firstName, shared, 0, 1, second, second,
                             WallTime{}, PimItemTypes::file, SearchResultTypes::normal, States::complete, root,
                             std::nullopt, second);
        ASSERT_TRUE(manager->databaseBalancer().insertPimItem(stored));
        ASSERT_TRUE(manager->ftsDatabaseBalancer().insertOrUpdate(other.string(), secondName, shared,
                                                                  "annual quiltuxfen figures", second, second,
                                                                  WallTime{}));
        ASSERT_TRUE(manager->numbersDatabaseBalancer().insertOrUpdate(shared, other.string(), secondName, "",
                                                                      second, second, WallTime{}));
    }

    ProgramRun run(root);
    run.manager->repairEmptiedContentIfNeeded(); // the start-up's check of the stored rows
    run.settle();
    EXPECT_EQ(run.found("zorvakbrem"), std::set<std::string>{firstName});
    EXPECT_EQ(run.found("quiltuxfen"), std::set<std::string>{secondName});
    EXPECT_NE(run.identity(first), run.identity(other));
    EXPECT_EQ(run.state(other), States::complete);
}

TEST_F(DocumentIdentityTest, aSaveWithinTheSecondTheStartUpScanReadIsIndexedAgain) {
    const fs::path note = root / "notiz.txt";
    writeText(note, textLines("alpha"), second + 100ms);
    ProgramRun run(root);
    ASSERT_NE(run.text(note).find("alpha"), std::string::npos);
    const PimItem firstVersion = *run.manager->itemForUrl(note.string());

    writeText(note, textLines("omega"), second + 600ms);
    run.report(note, Change::modified);
    EXPECT_NE(run.text(note).find("omega"), std::string::npos);
    EXPECT_EQ(run.text(note).find("alpha"), std::string::npos);

    // The first version's result arriving late (its job ran last) is stale.
    run.manager->saveProcessingResult(firstVersion, textLines("alpha"), {firstVersion, firstVersion.combinedHash(), {}});
    EXPECT_EQ(run.text(note).find("alpha"), std::string::npos);
    EXPECT_EQ(run.found("omega"), std::set<std::string>{"notiz.txt"});
}

} // namespace
} // namespace trovix::indexing
