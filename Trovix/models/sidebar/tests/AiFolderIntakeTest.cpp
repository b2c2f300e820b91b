// Copies into an AI folder: free names that never overwrite, the AI folder's
// reserved names, the chooser's flat copy with its log, dropped items copied
// whole after the quiet second, and folders that would copy into themselves.
#include "Trovix/models/sidebar/AiFolderIntake.hpp"

#include "Trovix/aifolders/AiFolderProcessingHelpers.hpp"
#include "Trovix/aifolders/FileManagerLog.hpp"

#include "TestSupport/FileBytes.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/TempHome.hpp"
#include "UlaTools/Uuid.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

namespace fs = std::filesystem;
using namespace trovix::models::sidebar;
using testsupport::fileBytes;

namespace {

// The stream is a temporary that closes at the end of its statement, so the text is on disk before
// the next line of a test runs. An existing file is replaced.
void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

/// The names in `folder` (not recursive).
std::set<std::string> names(const fs::path& folder) {
    // Subfolders and hidden entries are listed too, so comparing with an exact set also catches a
    // stray copy.
    std::set<std::string> result;
    for (const auto& entry : fs::directory_iterator(folder)) result.insert(entry.path().filename().string());
    return result;
}

// Without a log file the stream fails to open and the result is empty, so "nothing logged" and "no
// log file" look the same to a test.
std::vector<std::string> logLines() {
    std::vector<std::string> lines;
    std::ifstream in(trovix::aifolders::FileManagerLog::logFileUrl());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// `home` must stay declared first, because the initialisers of the two paths call
// `home.scratch()`. SetUp makes only the AI folder; `outside` comes into being with the first file
// a test writes there.
class AiFolderIntakeTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(aiFolder); }
    testsupport::TempHome home;
    const fs::path aiFolder = home.scratch() / "Belege";
    const fs::path outside = home.scratch() / "Downloads";
};

} // namespace

TEST_F(AiFolderIntakeTest, FreeNamesNeverOverwriteAndAvoidTheFoldersOwnNames) {
    write(aiFolder / "a.pdf", "first");
    write(aiFolder / "a 1.pdf", "second");
    write(aiFolder / "notes", "third");
    struct Case {
        std::string name;
        std::string expected; // empty: a new UUID name and a full stop
    };
    // "a.pdf" and "a 1.pdf" both exist, so the next free name is "a 2.pdf"; "notes" shows the same
    // count for a name without an extension. A bare year is replaced, but 1900 and 2500 are kept,
    // and "2023.pdf" is kept because the whole name has to be the year.
    const Case cases[] = {
        {"a.pdf", "a 2.pdf"},     {"notes", "notes 1"}, {"report.pdf", "report.pdf"}, {"1900", "1900"},
        {"2500", "2500"},         {"2023.pdf", "2023.pdf"}, {"2023", ""},             {"1901", ""},
        {"Ohne Zuordnung", ""},
    };
    for (const auto& c : cases) {
        std::error_code error;
        const auto made =
            trovix::aifolders::AiFolderProcessingHelpers::uniqueFileUrl(aiFolder / c.name, ula::makeNewFolder, error);
        ASSERT_TRUE(made) << c.name << ": " << error.message();
        const auto name = made->filename().string();
        // The new name differs from run to run, so only its shape is checked: a UUID followed by a
        // full stop. The `ends_with` test comes first so that `size() - 1` is never taken of an
        // empty name.
        if (c.expected.empty())
            EXPECT_TRUE(name.ends_with('.') && ula::Uuid::fromString(name.substr(0, name.size() - 1)).has_value())
                << c.name << " -> " << name;
        else
            EXPECT_EQ(name, c.expected) << c.name;
    }
}

TEST_F(AiFolderIntakeTest, ChosenFoldersLandFlatWithoutHiddenFilesAndEveryCopyIsLogged) {
    // Two files share a name but not their content, so a flat copy has to give one of them a
    // number.
    write(outside / "Steuer/report.pdf", "2022");
    write(outside / "Steuer/2023/report.pdf", "2023");
    write(outside / "Steuer/.DS_Store", "hidden");
    // The file itself has a visible name. "inner.pdf" is expected below, so a hidden parent folder
    // does not keep it out, while a hidden file is skipped even when chosen directly.
    write(outside / "Steuer/.cache/inner.pdf", "inside a hidden folder");
    write(outside / ".secret.pdf", "hidden, chosen directly");
    write(outside / "a.pdf", "new a");
    write(aiFolder / "a.pdf", "old a");
    write(aiFolder / "a 1.pdf", "old a 1");

    const auto copied = copyChosenItems(
        aiFolder, {outside / "Steuer", outside / ".secret.pdf", outside / "a.pdf", outside / "missing.pdf"});

    EXPECT_EQ(names(aiFolder),
              (std::set<std::string>{"a.pdf", "a 1.pdf", "a 2.pdf", "report.pdf", "report 1.pdf", "inner.pdf"}));
    // Two reports, inner.pdf and "a 2.pdf"; the missing file yields no copy.
    EXPECT_EQ(copied.size(), 4u);
    EXPECT_EQ(fileBytes(aiFolder / "a.pdf"), "old a"); // nothing overwritten
    EXPECT_EQ(fileBytes(aiFolder / "a 2.pdf"), "new a");
    // Which report gets the plain name depends on the order the folder is walked in, so the
    // contents are compared as a set.
    std::set<std::string> years{fileBytes(aiFolder / "report.pdf"), fileBytes(aiFolder / "report 1.pdf")};
    EXPECT_EQ(years, (std::set<std::string>{"2022", "2023"}));
    EXPECT_TRUE(fs::exists(outside / "a.pdf")); // copied, not moved

    // One line per copy tried, the missing file's too, before it is made.
    const auto lines = logLines();
    // Four copies made and one that failed. The items are taken in the order given, which puts the
    // missing file in the last line.
    ASSERT_EQ(lines.size(), 5u);
    // The first group is greedy and splits at the last space, so the pattern suits only a target
    // without spaces. The target "a 2.pdf" would be cut before "2.pdf".
    const std::regex line(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] copy (.+) (.+))");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[4], match, line)) << lines[4];
    EXPECT_EQ(match[1], (outside / "missing.pdf").string());
    EXPECT_EQ(match[2], (aiFolder / "missing.pdf").string());
}

TEST_F(AiFolderIntakeTest, FoldersThatHoldTheAiFolderAreRefused) {
    write(aiFolder / "in.pdf", "already there");
    write(outside / "x.pdf", "x");
    // Following this link would lead from `outside` up to the scratch folder and so into the AI
    // folder itself, and "in.pdf" would be copied a second time.
    fs::create_symlink(home.scratch(), outside / "up"); // a link back up the tree is not followed

    // Three positions are tried: the AI folder itself, a folder above it, and one beside it. Only
    // the last may be copied.
    EXPECT_FALSE(mayCopyInto(aiFolder, aiFolder));
    EXPECT_FALSE(mayCopyInto(aiFolder, home.scratch()));
    EXPECT_TRUE(mayCopyInto(aiFolder, outside));
    EXPECT_FALSE(copyDroppedItem(aiFolder, aiFolder).has_value());
    EXPECT_FALSE(copyDroppedItem(aiFolder, home.scratch()).has_value());
    EXPECT_TRUE(copyChosenItems(aiFolder, {home.scratch(), aiFolder}).empty());
    EXPECT_EQ(names(aiFolder), std::set<std::string>{"in.pdf"});

    EXPECT_EQ(copyChosenItems(aiFolder, {outside}).size(), 1u); // x.pdf only
    EXPECT_EQ(names(aiFolder), (std::set<std::string>{"in.pdf", "x.pdf"}));
}

TEST_F(AiFolderIntakeTest, DropsAreCopiedWholeOnceTheDropsHaveBeenQuietForASecond) {
    // The clock moves only through `advance`, so the quiet second needs no real waiting. It is
    // declared before the intake and therefore outlives it.
    testsupport::ManualTime time;
    write(outside / "2023/Januar/rechnung.pdf", "Januar");
    write(outside / "scan.pdf", "scan");
    write(aiFolder / "scan.pdf", "the folder's own");
    AiFolderIntake intake;

    intake.addAiFolderDrop(aiFolder, outside / "2023");
    time.advance(0.6);
    intake.addAiFolderDrop(aiFolder, outside / "scan.pdf");
    time.advance(0.6);
    // At 1.2 s the first drop is more than a second old, but the second one, made at 0.6 s, is
    // not. Waiting here makes sure that a copy wrongly started would be finished and seen by the
    // check.
    intake.waitForCopies();
    EXPECT_EQ(names(aiFolder), std::set<std::string>{"scan.pdf"}); // the second drop restarted the second

    // Now at 1.7 s, 1.1 s after the last drop, both drops are due together.
    time.advance(0.5);
    intake.waitForCopies();
    const auto copied = names(aiFolder);
    // The folder's own scan, the dropped scan under a numbered name, and the renamed year folder.
    ASSERT_EQ(copied.size(), 3u);
    EXPECT_TRUE(copied.contains("scan 1.pdf"));
    EXPECT_EQ(fileBytes(aiFolder / "scan.pdf"), "the folder's own");
    // The year folder is renamed, its structure kept.
    std::string renamed;
    for (const auto& name : copied)
        if (name.ends_with('.') && ula::Uuid::fromString(name.substr(0, name.size() - 1))) renamed = name;
    ASSERT_FALSE(renamed.empty());
    EXPECT_EQ(fileBytes(aiFolder / renamed / "Januar/rechnung.pdf"), "Januar");
    EXPECT_TRUE(fs::exists(outside / "2023/Januar/rechnung.pdf"));
    EXPECT_TRUE(logLines().empty()); // drops are not logged
}

TEST_F(AiFolderIntakeTest, TheLogIsCreatedAppendedAndCreatedAgain) {
    auto& log = trovix::aifolders::FileManagerLog::shared();
    log.log("copy", fs::path("/a/ä b.pdf"), fs::path("/c/d.pdf"));
    log.log("note", std::nullopt, std::nullopt);
    const std::regex stamp(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] )");
    auto lines = logLines();
    ASSERT_EQ(lines.size(), 2u);
    // A stamp in another format would not be removed and would make the comparison fail, so this
    // checks the stamp as well. Paths that are not given leave no trailing space.
    EXPECT_EQ(std::regex_replace(lines[0], stamp, ""), "copy /a/ä b.pdf /c/d.pdf");
    EXPECT_EQ(std::regex_replace(lines[1], stamp, ""), "note");

    // A log that went on writing to a removed file it held open would leave nothing to read here.
    // The single line shows that the file was made anew.
    fs::remove(trovix::aifolders::FileManagerLog::logFileUrl());
    log.log("copy", fs::path("/e"), std::nullopt);
    lines = logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(std::regex_replace(lines[0], stamp, ""), "copy /e");
}
