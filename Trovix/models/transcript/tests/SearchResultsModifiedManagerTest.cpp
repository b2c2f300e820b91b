// The marks of transcript hits: per folder in the folder's data directory,
// read back by a second manager as after a restart.
#include "Trovix/models/transcript/SearchResultsModifiedManager.hpp"

#include "TestSupport/TempHome.hpp"
#include "TrovixGlobal/DataDirectories.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace trovix;
using namespace trovix::models::transcript;
namespace fs = std::filesystem;

namespace {

// Gives each test a temporary home and one manager. Folders are created below the scratch
// directory, so the marks of one test do not reach another.
class SearchResultsModifiedManagerTest : public ::testing::Test {
protected:
    fs::path folder(const std::string& name) {
        const fs::path path = home.scratch() / name;
        fs::create_directories(path);
        return path;
    }
    fs::path marksFile(const fs::path& root) {
        return rootFolderDataDirectoryUrl(root) / SearchResultsModifiedManager::filename;
    }

    // Declared first, so it is there before the manager is built and goes away after it.
    testsupport::TempHome home;
    const std::string placeholder = "<can't assign search term>";
    SearchResultsModifiedManager manager{placeholder};
};

TEST_F(SearchResultsModifiedManagerTest, MarksArePerFolderAndSurviveARestart) {
    const fs::path rechnungen = folder("Rechnungen");
    const fs::path briefe = folder("Briefe");
    manager.add("Rechnung 4711", rechnungen);
    // Adding the same text twice must leave one mark.
    manager.add("Rechnung 4711", rechnungen);
    manager.add("Mahnung", rechnungen);
    manager.add("Brief", briefe);
    manager.remove("Mahnung", rechnungen);

    // Its memory starts empty, so these marks can only come from the files; asking `manager` would
    // just return its in-memory sets.
    SearchResultsModifiedManager restarted{placeholder};
    EXPECT_EQ(restarted.marks(rechnungen), (MarkedTexts{"Rechnung 4711"}));
    EXPECT_EQ(restarted.marks(briefe), (MarkedTexts{"Brief"}));
}

TEST_F(SearchResultsModifiedManagerTest, PlaceholderIsNeverStoredAndSpellingsOfOneTextAreOneMark) {
    const fs::path root = folder("Ablage");
    manager.add(placeholder, root);
    EXPECT_FALSE(fs::exists(marksFile(root))) << "no save at all";

    manager.add("Caf\u00e9", root);        // composed
    // "e" followed by U+0301 composes to U+00E9, so this is the mark already set, and the removal
    // below may use either spelling.
    manager.add("Cafe\u0301", root);       // decomposed
    EXPECT_EQ(manager.marks(root).size(), 1u);
    manager.remove("Cafe\u0301", root);
    EXPECT_TRUE(SearchResultsModifiedManager{placeholder}.marks(root).empty());
}

TEST_F(SearchResultsModifiedManagerTest, CorruptFileReadsAsEmptyAndIsReplacedByTheNextChange) {
    const fs::path root = folder("Ablage");
    std::ofstream(marksFile(root)) << "{kein json";
    // loadItems leaves the memory alone, so the removal below still has to load the bad file
    // itself.
    EXPECT_TRUE(manager.loadItems(root).empty());
    // The text was never marked, yet the removal rewrites the file: the unreadable content becomes
    // an empty array.
    manager.remove("nie gesetzt", root);
    std::ifstream in(marksFile(root));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[]");
    manager.add("neu", root);
    EXPECT_EQ(SearchResultsModifiedManager{placeholder}.loadItems(root), (MarkedTexts{"neu"}));
}

} // namespace
