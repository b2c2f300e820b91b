// The Envelope Index reader beyond the generated folder's rows: opening
// failures, inputs that need no statement, dates, the record's JSON form,
// the inspection queries and concurrent use.
#include "Trovix/mail/EnvelopeIndexReader.hpp"

#include "TestSupport/MailFolderFixture.hpp"
#include "TestSupport/TempHome.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

namespace trovix::mail {
namespace {

// Every test gets its own fixture object and with it its own home folder, so no database is shared
// between tests.
class EnvelopeIndexReaderTest : public ::testing::Test {
protected:
    // Creates the folder on each call, which does nothing if it already exists, so tests can call
    // it as often as they like.
    std::filesystem::path scratch() const {
        std::filesystem::create_directories(home.scratch());
        return home.scratch();
    }
    testsupport::TempHome home;
};

// Tries to open the file and returns the case of the error thrown by the constructor. The out
// parameters are filled only if given. If opening succeeds, the test is marked as failed and the
// returned case is a mere filler.
EnvelopeIndexErrorCase openingFails(const std::filesystem::path& file, std::string* description = nullptr,
                                    int* code = nullptr) {
    try {
        EnvelopeIndexReader reader(file);
    } catch (const EnvelopeIndexError& error) {
        if (description) *description = error.what();
        if (code) *code = error.underlyingCode;
        return error.errorCase;
    }
    ADD_FAILURE() << "opened " << file;
    return EnvelopeIndexErrorCase::queryFailed;
}

TEST_F(EnvelopeIndexReaderTest, aMissingDatabaseIsNotFound) {
    std::string description;
    EXPECT_EQ(openingFails(scratch() / "Envelope Index", &description), EnvelopeIndexErrorCase::databaseNotFound);
    EXPECT_EQ(description, "Envelope Index nicht gefunden unter " + (scratch() / "Envelope Index").string() +
                               ". Apple Mail installiert und mindestens einmal gestartet?");
}

TEST_F(EnvelopeIndexReaderTest, anUnreadableDatabaseIsPermissionDenied) {
    const auto fixture = testsupport::writeMailFolder(scratch() / "Mail");
    // Must come after the fixture is written, since from here on an ordinary user cannot open the
    // file.
    ASSERT_EQ(::chmod(fixture.envelopeIndex.c_str(), 0), 0);
    // Every folder on the way stays open to the ordinary user, only the file is closed.
    for (auto folder = fixture.envelopeIndex.parent_path(); folder != home.root().parent_path();
         folder = folder.parent_path())
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    // The superuser reads every file: check as an ordinary user in a child process.
    const pid_t child = ::fork();
    // The child reports through its exit status, because a failed expectation there would be
    // recorded only in its own copy of the test program.
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group has to change first: once the user ID is dropped, the process may no longer
        // change its group. If already an ordinary user, the child goes on as it is.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        std::string description;
        int code = 0;
        try {
            // Every way out of the child uses _exit, so the destructors of the copied fixture and
            // the exit handlers do not run a second time beside the parent.
            EnvelopeIndexReader reader(fixture.envelopeIndex);
            ::_exit(1);
        } catch (const EnvelopeIndexError& error) {
            description = error.what();
            code = error.underlyingCode;
            if (error.errorCase != EnvelopeIndexErrorCase::permissionDenied) ::_exit(2);
        }
        ::_exit(code == 13 && description.find("Full Disk Access") != std::string::npos ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit status has a meaning only if the child ended by itself and not through a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: opened, 2: another case, 3: no ordinary user, 4: wrong details";
}

TEST_F(EnvelopeIndexReaderTest, aFileThatIsNoDatabaseFailsAtTheFirstQuery) {
    const auto file = scratch() / "Envelope Index";
    std::ofstream(file) << "this is no SQLite database, just some text that is long enough to be read";
    // Must not throw: SQLite does not read the file's content on opening, so bad content shows
    // only when the first statement runs.
    EnvelopeIndexReader reader(file);
    try {
        reader.enumerate(10, 0);
        ADD_FAILURE() << "no error";
    } catch (const EnvelopeIndexError& error) {
        EXPECT_EQ(error.errorCase, EnvelopeIndexErrorCase::queryFailed);
        // enumerate checks the columns before its real query, so the label names that check.
        EXPECT_EQ(error.label, "Spaltenpruefung");
        EXPECT_TRUE(std::string(error.what()).starts_with("Query fehlgeschlagen (Spaltenpruefung): "));
    }
}

TEST_F(EnvelopeIndexReaderTest, emptyInputsRunNoStatement) {
    // Without a messages table every statement fails: an answer proves none ran.
    const auto file = scratch() / "Envelope Index";
    {
        // The inner block closes this connection before the reader opens the file.
        SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("CREATE TABLE mailboxes (ROWID INTEGER PRIMARY KEY, url TEXT, total_count INTEGER)");
    }
    EnvelopeIndexReader reader(file);
    EXPECT_TRUE(reader.enumerate(std::vector<std::int64_t>{}).empty());
    // Once blanks, line feed and angle brackets are stripped, no ID is left to search for.
    EXPECT_TRUE(reader.findAllByMessageId(" <> \n").empty());
    try {
        // The counterpart to the empty list: a single row ID is enough to run the statement, and
        // the label tells which query failed.
        reader.enumerate(std::vector<std::int64_t>{1});
        ADD_FAILURE() << "no error";
    } catch (const EnvelopeIndexError& error) {
        EXPECT_EQ(error.label, "enumerate(rowids:) via m.document_id");
    }
    try {
        reader.findAllByMessageId("<a@b>");
        ADD_FAILURE() << "no error";
    } catch (const EnvelopeIndexError& error) {
        EXPECT_EQ(error.label, "findAllByMessageId via m.document_id");
    }
    EXPECT_THROW(reader.enumerate(1, 0), EnvelopeIndexError);
    EXPECT_THROW(reader.messageCount(), SQLite::Exception) << "inspection queries pass SQLite's error through";
}

TEST(EnvelopeDateTest, storedSecondsInBothEpochs) {
    // Values below 978307200, the Unix time of 2001-01-01, count from 2001, the others from 1970.
    // So 700000000 and 1678307200.5 give the same date, as 700000000 + 978307200 = 1678307200.
    // Fractions are cut off. Zero, negative and unrepresentably large values give no date.
    const std::pair<std::optional<double>, std::optional<std::string>> cases[] = {
        {std::nullopt, std::nullopt},
        {0, std::nullopt},
        {-1, std::nullopt},
        {1, "2001-01-01T00:00:01Z"},
        {1.75, "2001-01-01T00:00:01Z"},
        {700000000, "2023-03-08T20:26:40Z"},
        {978307199, "2032-01-01T23:59:59Z"},
        {978307200, "2001-01-01T00:00:00Z"},
        {1678307200.5, "2023-03-08T20:26:40Z"},
        {1e300, std::nullopt},
    };
    // In the failure text -999 stands for a missing value, which could not be printed as a number.
    for (const auto& [stored, iso] : cases) EXPECT_EQ(envelopeDateString(stored), iso) << stored.value_or(-999);
}

TEST(MailRecordTest, jsonLeavesEmptyFieldsOut) {
    MailRecord record;
    record.rowid = 7;
    record.read = true;
    record.subject = "Hallo";
    record.mailboxRowid = 3;
    const nlohmann::json json = record;
    // Fields without a value are left out instead of being written as null, and the keys come
    // sorted by name.
    EXPECT_EQ(json.dump(), R"({"mailbox_rowid":3,"read":true,"rowid":7,"subject":"Hallo"})");
    // Keys that are absent must read back as empty fields, or the round trip would not give an
    // equal record.
    EXPECT_EQ(json.get<MailRecord>(), record);
    EXPECT_EQ(nlohmann::json::parse(R"({"rowid":9})").get<MailRecord>().rowid, 9);
    // The row ID is the one key these checks show to be required; a record with only that key is
    // accepted.
    EXPECT_THROW(nlohmann::json::parse(R"({"subject":"x"})").get<MailRecord>(), nlohmann::json::exception);
}

class EnvelopeInspectionTest : public EnvelopeIndexReaderTest {
protected:
    // Calling scratch() here is valid because the base class, and with it home, is fully built
    // before this class's members.
    EnvelopeInspectionTest() : fixture(testsupport::writeMailFolder(scratch() / "Mail")) {}
    testsupport::MailFolderFixture fixture;
};

TEST_F(EnvelopeInspectionTest, detailCutsLongTextsAt200Characters) {
    {
        // The two texts lie on either side of the limit. SQLite's printf repeats a character as
        // often as the precision says, and the block closes the connection before the reader opens
        // the file.
        SQLite::Database db(fixture.envelopeIndex.string(), SQLite::OPEN_READWRITE);
        db.exec("UPDATE summaries SET summary = printf('%.200c', 'a') WHERE ROWID = "
                "(SELECT summary FROM messages WHERE ROWID = 1)");
        db.exec("UPDATE summaries SET summary = printf('%.201c', 'b') WHERE ROWID = "
                "(SELECT summary FROM messages WHERE ROWID = 30)");
    }
    EnvelopeIndexReader reader(fixture.envelopeIndex);
    const auto first = reader.detail(1);
    // Exactly 200 characters stay uncut and get no ellipsis.
    EXPECT_EQ(first.at("summary_text"), std::string(200, 'a'));
    // Every value is returned as text, even integer columns.
    EXPECT_EQ(first.at("ROWID"), "1");
    EXPECT_EQ(first.at("message_id"), "10");
    EXPECT_EQ(first.at("address"), "bernd@example.de");
    EXPECT_EQ(first.size(), 7u);
    const auto catalogueOnly = reader.detail(30);
    // The 201st character is replaced by an ellipsis, so a cut text is 200 characters plus that
    // sign, three bytes in UTF-8.
    EXPECT_EQ(catalogueOnly.at("summary_text"), std::string(200, 'b') + "\xE2\x80\xA6");
    // A missing subject appears as the word "nil", while an unknown row ID gives an empty map and
    // no error.
    EXPECT_EQ(catalogueOnly.at("subject"), "nil");
    EXPECT_TRUE(reader.detail(424242).empty());
}

TEST_F(EnvelopeInspectionTest, sampleSubjectSearchAndSchema) {
    EnvelopeIndexReader reader(fixture.envelopeIndex);
    const auto sample = reader.sampleMessage();
    // Unlike detail, the sample puts the type of the stored value before it.
    EXPECT_EQ(sample.at("ROWID"), "Int64: 1");
    EXPECT_EQ(sample.at("document_id"), "String: " + *fixture.mail(1).documentId);
    EXPECT_EQ(sample.at("deleted"), "Int64: 0");

    // The first argument is a pattern in which % matches any rest, the second the largest number
    // of rows.
    const auto rows = reader.findRowids("Doppel%", 10);
    std::vector<std::int64_t> rowids;
    for (const auto& [rowid, subject] : rows) {
        rowids.push_back(rowid);
        EXPECT_EQ(subject, "Doppelt");
    }
    // Sorted first, so that the test does not depend on the order in which rows are found.
    std::sort(rowids.begin(), rowids.end());
    EXPECT_EQ(rowids, (std::vector<std::int64_t>{10, 20, 21, 22}));
    EXPECT_EQ(reader.findRowids("Doppel%", 2).size(), 2u);

    const auto schema = reader.schema();
    // Columns are listed in table order, each with its declared type in brackets.
    EXPECT_EQ(schema.at("mailboxes"),
              (std::vector<std::string>{"ROWID (INTEGER)", "url (TEXT)", "total_count (INTEGER)"}));
    EXPECT_TRUE(schema.contains("message_global_data"));
}

TEST_F(EnvelopeInspectionTest, oneReaderServesSeveralThreadsAtOnce) {
    EnvelopeIndexReader reader(fixture.envelopeIndex);
    // Sized before the threads start, so each writes to its own element and the vector never moves
    // them.
    std::vector<std::vector<MailRecord>> results(6);
    std::vector<std::thread> threads;
    // The captured reference is bound to the vector's element and not to a loop variable, so it
    // stays valid after the iteration ends.
    for (auto& result : results) threads.emplace_back([&] { result = reader.enumerate(std::nullopt, 0); });
    // All threads must have finished before the results are read below.
    for (auto& thread : threads) thread.join();
    for (const auto& result : results) {
        // No limit was given, so every mail of the fixture must be there. The comparison with the
        // first result also covers the order of the records.
        ASSERT_EQ(result.size(), fixture.mails.size());
        EXPECT_EQ(result, results.front());
    }
}

} // namespace
} // namespace trovix::mail
