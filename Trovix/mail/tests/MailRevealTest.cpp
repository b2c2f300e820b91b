// Showing a mail: its message file revealed in the file manager, or its
// message handed to the mail program as a private .eml copy, with recording
// stand-ins for dbus-send and xdg-open on PATH; and the clean-up of orphaned
// copies of the temporary folder, which never follows a link.
#include "Trovix/mail/MailReveal.hpp"
#include "Trovix/mail/MailTempCleanup.hpp"

#include "Platform/Paths.hpp"
#include "TestSupport/FileBytes.hpp"
#include "TestSupport/MailFolderFixture.hpp"
#include "TestSupport/TempHome.hpp"
#include "TestSupport/Unprivileged.hpp"
#include "Trovix/mail/EnvelopeIndexReader.hpp"
#include "UlaTools/UrlHelpers.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

namespace trovix::mail {
namespace {

namespace fs = std::filesystem;

// Checks how a mail is revealed or opened and how leftover temporary folders are cleared, using
// real files in a temporary home. For showing mails, the fixture writes a small Mail folder, fills
// the index with matching rows and puts recording scripts in front of PATH, so a test can read
// which program was started with which arguments. The clean-up tests build folder trees beside the
// private temporary folder and compare the log lines and what is left on disk.
std::string messageText(std::int64_t rowid) {
    return "Subject: Mail " + std::to_string(rowid) + "\nMessage-ID: <m" + std::to_string(rowid) +
           "@example.de>\n\nText of mail " + std::to_string(rowid) + "\n";
}

/// Programs on PATH that write their arguments, one a line, to "<name>.args".
class RecordingPrograms {
public:
    // PATH belongs to the whole process and is searched from the front, so the scripts hide
    // installed programs of the same name until the destructor puts the old value back.
    explicit RecordingPrograms(const fs::path& folder) : folder(folder) {
        fs::create_directories(folder);
        for (const char* name : {"dbus-send", "xdg-open"}) {
            const auto script = folder / name;
            // The stream is a temporary and closes at the end of the statement, so the script is
            // complete before it can be run. Its ">" replaces the file at each run, which is why
            // only the last run's arguments are kept.
            std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (folder / name).string()
                                  << ".args'\n";
            fs::permissions(script, fs::perms::owner_all);
        }
        const char* path = std::getenv("PATH");
        saved = path ? path : "";
        ::setenv("PATH", (folder.string() + ":" + saved).c_str(), 1);
    }
    ~RecordingPrograms() { ::setenv("PATH", saved.c_str(), 1); }

    /// The arguments of the program's last run; empty when it never ran.
    std::vector<std::string> arguments(const std::string& name) const {
        std::ifstream in(folder / (name + ".args"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

private:
    fs::path folder;
    std::string saved;
};

// The two mails cover the two ways to a message file: mail 1 has a recorded copy that names rowid
// 1, mail 2 has only the rowid 2 noted by markSuccess.
class MailRevealTest : public ::testing::Test {
protected:
    MailRevealTest() {
        testsupport::writePlainMailFolder(root, {1, 2}, messageText);
        // The mailbox URL is read from the generated catalogue instead of being written out here,
        // so the index rows name the mailbox in which the files really lie.
        const auto inbox = EnvelopeIndexReader(root / "V10" / "MailData" / "Envelope Index").mailboxes().front().url;
        fts.upsertBatch({{"<m1@example.de>", "Mail 1", {}, inbox, {}, {}, "Text of mail 1"},
                         {"<m2@example.de>", "Mail 2", {}, inbox, {}, {}, "Text of mail 2"}});
        fts.recordCopiesBatch({{1, "<m1@example.de>", inbox, true}});
        // Mail 2 has no copies, only the rowid of its ledger row.
        fts.markSuccess("<m2@example.de>", std::nullopt, 2, std::nullopt);
    }

    // Works out the expected path from the fixture's folder rules, independently of the locator
    // under test.
    fs::path fileOf(std::int64_t rowid) const {
        return testsupport::messagesFolder(messageFolderData(), rowid) / (std::to_string(rowid) + ".emlx");
    }
    fs::path messageFolderData() const {
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.path().filename() == "Data") return entry.path();
        return {};
    }

    // home comes first because root and programs live in its scratch folder. Members are destroyed
    // in reverse order, so PATH is restored before that folder goes.
    testsupport::TempHome home;
    fs::path root = home.scratch() / "Mail";
    RecordingPrograms programs{home.scratch() / "bin"};
    MailFtsSqlite fts;
    EmlxLocator locator{root};
};

TEST_F(MailRevealTest, theMessageFileOfTheCopiesOrOfTheRecordedRowidIsRevealed) {
    for (std::int64_t rowid : {1, 2}) {
        const auto id = "<m" + std::to_string(rowid) + "@example.de>";
        EXPECT_EQ(mailMessageFile(id, fts, locator, root), fileOf(rowid));
        ASSERT_TRUE(revealMail(id, fts, locator, root));
        const auto arguments = programs.arguments("dbus-send");
        ASSERT_FALSE(arguments.empty());
        // The list of file URLs is the last argument but one, so it is counted from the end and
        // the options before it don't matter.
        EXPECT_EQ(arguments[arguments.size() - 2], "array:string:" + ula::fileUrlString(fileOf(rowid)));
    }
    EXPECT_TRUE(programs.arguments("xdg-open").empty());
}

TEST_F(MailRevealTest, openingHandsAPrivateCopyOfTheMessageToTheMailProgram) {
    const auto copy = openMail("<m1@example.de>", fts, locator, root);
    ASSERT_TRUE(copy);
    // Comparing the whole list shows that the path arrived as a single argument with nothing
    // beside it.
    EXPECT_EQ(programs.arguments("xdg-open"), std::vector<std::string>{copy->string()});
    EXPECT_EQ(copy->parent_path(), platform::paths::privateTempDir());
    EXPECT_EQ(copy->extension(), ".eml");
    // The message alone: no byte-count line, no property list.
    EXPECT_EQ(testsupport::fileBytes(*copy), messageText(1));
    struct stat info {};
    ASSERT_EQ(::stat(copy->c_str(), &info), 0);
    // The mask keeps the permission bits and drops the file type; 0600 lets the owner read and
    // write and gives group and others nothing.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(MailRevealTest, aMailWithoutMessageFileShowsNothing) {
    fs::remove(fileOf(1));
    EXPECT_FALSE(revealMail("<m1@example.de>", fts, locator, root));
    EXPECT_FALSE(openMail("<m1@example.de>", fts, locator, root));
    // This id has no row in the index, unlike mail 1, whose row is still there while its file is
    // gone. Both must end without a program being started.
    EXPECT_FALSE(openMail("<unknown@example.de>", fts, locator, root));
    EXPECT_TRUE(programs.arguments("dbus-send").empty());
    EXPECT_TRUE(programs.arguments("xdg-open").empty());
}

class MailTempCleanupTest : public ::testing::Test {
protected:
    // Candidates lie beside the temporary folder, not in it: number 2 is "tmp 2" in the same
    // parent.
    fs::path candidate(int n) const { return cache / ("tmp " + std::to_string(n)); }
    std::vector<std::string> clean() {
        std::vector<std::string> lines;
        cleanUpOrphanedTempTrees(temporary, [&](std::string_view line) { lines.emplace_back(line); });
        return lines;
    }

    testsupport::TempHome home;
    // privateTempDir() is asked after home has been set up, and cache is derived from temporary,
    // so the order of these members must stay.
    fs::path temporary = platform::paths::privateTempDir();
    fs::path cache = temporary.parent_path();
    fs::path outside = home.scratch() / "outside";
};

TEST_F(MailTempCleanupTest, onlySelfNestedFoldersBesideTheTemporaryFolderAreRemovedAndNoLinkIsFollowed) {
    // Three levels of the same name, which gives depth 3 and "(3 Ebenen)" in the log. Number 3
    // below holds a folder of another name and stays.
    fs::create_directories(candidate(2) / "tmp 2" / "tmp 2");
    fs::create_directories(candidate(3) / "other");
    // Nested just like number 5, yet expected to stay and to be missing from the log, so the
    // numbers that are examined end before 6.
    fs::create_directories(candidate(6) / "tmp 6");
    fs::create_directories(outside);
    std::ofstream(outside / "keep.txt") << "keep";
    // A link where the inner folder should be is no orphaned tree.
    fs::create_directories(candidate(4));
    fs::create_directory_symlink(outside, candidate(4) / "tmp 4");
    // A tree that holds a link: the link goes, what it points to stays.
    fs::create_directories(candidate(5) / "tmp 5");
    fs::create_directory_symlink(outside, candidate(5) / "tmp 5" / "link");
    fs::create_directories(temporary / "tmp 1");

    EXPECT_EQ(nestedTempTreeDepth(candidate(2)), 3u);
    // The link isn't counted as a level, so the depth stays 1 and the tree isn't taken for a
    // nested one. Number 1 was never created beside the temporary folder and has depth 0.
    EXPECT_EQ(nestedTempTreeDepth(candidate(4)), 1u);
    EXPECT_EQ(nestedTempTreeDepth(candidate(1)), 0u);
    EXPECT_EQ(clean(), (std::vector<std::string>{
                           "Verwaisten Temp-Baum entfernt: " + candidate(2).string() + " (3 Ebenen)",
                           "Verwaisten Temp-Baum entfernt: " + candidate(5).string() + " (2 Ebenen)",
                       }));
    EXPECT_FALSE(fs::exists(candidate(2)));
    EXPECT_FALSE(fs::exists(candidate(5)));
    EXPECT_TRUE(fs::exists(candidate(3) / "other"));
    EXPECT_TRUE(fs::is_symlink(candidate(4) / "tmp 4"));
    EXPECT_TRUE(fs::exists(candidate(6) / "tmp 6"));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    EXPECT_TRUE(fs::exists(temporary / "tmp 1")); // the temporary folder itself is never touched
}

TEST_F(MailTempCleanupTest, aTreeThatCantBeRemovedIsLoggedAndTheOthersAreStillExamined) {
    fs::create_directories(candidate(1) / "tmp 1");
    fs::create_directories(candidate(2) / "tmp 2");
    // Without write permission on the folder its entries can't be deleted, though they can still
    // be listed and entered.
    fs::permissions(candidate(1), fs::perms::owner_read | fs::perms::owner_exec);
    // The superuser isn't held back by permission bits, so the removal has to be tried without
    // those rights. A failed ASSERT leaves only the lambda, so the permissions below are restored
    // in that case too.
    testsupport::runUnprivileged([&] {
        const auto lines = clean();
        ASSERT_EQ(lines.size(), 2u);
        // The reason after the colon comes from the system, so only the fixed beginning is
        // compared.
        EXPECT_TRUE(lines[0].starts_with("Verwaister Temp-Baum " + candidate(1).string() + " nicht loeschbar: "))
            << lines[0];
        EXPECT_EQ(lines[1], "Verwaisten Temp-Baum entfernt: " + candidate(2).string() + " (2 Ebenen)");
    });
    // With write permission back, the tree can be deleted when the temporary home is cleared.
    fs::permissions(candidate(1), fs::perms::owner_all);
}

} // namespace
} // namespace trovix::mail
