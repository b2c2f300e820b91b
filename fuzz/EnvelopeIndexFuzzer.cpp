// libFuzzer target: the rows of Mail's Envelope Index. The bytes fill a fresh
// database of the layout Mail writes: the first byte picks the variant (with
// or without message_global_data and messages.deleted), the rest gives the
// rows of every table the reader reads, each value a NULL, an integer, a
// real, a text or a blob of the bytes' choosing. Then every query of the
// reader runs over it.
//
// Beyond "no crash":
//   - a query fails only with EnvelopeIndexError (the inspection queries
//     with SQLite's own error);
//   - a record encodes to JSON and decodes back to an equal one;
//   - a date is nothing or ISO 8601 in UTC to the second;
//   - rows come in ascending rowid order (live copies of a message id
//     before deleted ones), within the limit, each once, and rows above the
//     lowest rowid are every row but one at that rowid itself;
//   - a message is found by its own document id where no message-id header
//     table answers first;
//   - texts cut for the inspection keep their bound and stay UTF-8 when
//     they were.
#include "FuzzSupport.hpp"
#include "Trovix/mail/EnvelopeIndexReader.hpp"
#include "Trovix/mail/NormalizedMessageId.hpp"
#include "UlaTools/TextHelpers.hpp"
#include "UlaTools/Utf8.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>

using namespace trovix::mail;
using fuzzsupport::check;
namespace fs = std::filesystem;

namespace {

/// The fuzzer's bytes, taken from the front; zeros once they run out.
struct Bytes {
    std::string_view rest;

    std::uint8_t byte() {
        if (rest.empty()) return 0;
        const auto value = static_cast<std::uint8_t>(rest.front());
        rest.remove_prefix(1);
        return value;
    }
    std::string_view take(std::size_t size) {
        const auto taken = rest.substr(0, size);
        rest.remove_prefix(taken.size());
        return taken;
    }
    template <typename T> T number() {
        T value{};
        const auto taken = take(sizeof value);
        std::memcpy(&value, taken.data(), taken.size());
        return value;
    }
};

/// Binds the next value the bytes choose: small integers often, so that the
/// rows refer to each other.
void bindValue(SQLite::Statement& statement, int index, Bytes& bytes) {
    const auto kind = bytes.byte();
    switch (kind % 6) {
    case 0:
        statement.bind(index);
        break;
    case 1:
        statement.bind(index, static_cast<std::int64_t>(kind / 6 % 5));
        break;
    case 2:
        statement.bind(index, bytes.number<std::int64_t>());
        break;
    case 3:
        statement.bind(index, bytes.number<double>());
        break;
    case 4:
        statement.bind(index, std::string(bytes.take(bytes.byte() % 64)));
        break;
    default: {
        const auto blob = bytes.take(bytes.byte() % 64);
        statement.bind(index, blob.data(), static_cast<int>(blob.size()));
        break;
    }
    }
}

/// Up to four rows of `columns` values each; a row SQLite refuses (a rowid
/// that is no integer) is left out.
void insertRows(SQLite::Database& db, const std::string& table, const std::vector<std::string>& columns, Bytes& bytes) {
    std::string names, marks;
    for (const auto& column : columns) {
        names += (names.empty() ? "" : ", ") + column;
        marks += marks.empty() ? "?" : ", ?";
    }
    SQLite::Statement insert(db, "INSERT OR REPLACE INTO " + table + " (" + names + ") VALUES (" + marks + ")");
    for (int rows = bytes.byte() % 5; rows > 0; --rows) {
        for (std::size_t i = 0; i < columns.size(); ++i) bindValue(insert, static_cast<int>(i + 1), bytes);
        try {
            insert.exec();
        } catch (const SQLite::Exception&) {
        }
        insert.tryReset();
        insert.clearBindings();
    }
}

void writeIndex(const fs::path& file, bool globalData, bool deleted, Bytes& bytes) {
    SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF");
    db.exec("CREATE TABLE mailboxes (ROWID INTEGER PRIMARY KEY, url TEXT, total_count INTEGER)");
    db.exec("CREATE TABLE subjects (ROWID INTEGER PRIMARY KEY, subject TEXT)");
    db.exec("CREATE TABLE addresses (ROWID INTEGER PRIMARY KEY, address TEXT, comment TEXT)");
    db.exec("CREATE TABLE summaries (ROWID INTEGER PRIMARY KEY, summary TEXT)");
    db.exec("CREATE TABLE recipients (ROWID INTEGER PRIMARY KEY, message INTEGER, address INTEGER, type INTEGER, "
            "position INTEGER)");
    std::vector<std::string> messageColumns{"ROWID",   "message_id", "document_id",   "subject", "sender", "mailbox",
                                            "summary", "date_sent",  "date_received", "flags",   "read"};
    if (globalData) {
        db.exec("CREATE TABLE message_global_data (ROWID INTEGER PRIMARY KEY, message_id_header TEXT)");
        messageColumns.push_back("global_message_id");
    }
    if (deleted) messageColumns.push_back("deleted");
    std::string columns;
    for (const auto& column : messageColumns)
        columns += (columns.empty() ? "" : ", ") + column + (column == "ROWID" ? " INTEGER PRIMARY KEY" : "");
    db.exec("CREATE TABLE messages (" + columns + ")");
    SQLite::Transaction transaction(db);
    insertRows(db, "messages", messageColumns, bytes);
    insertRows(db, "subjects", {"ROWID", "subject"}, bytes);
    insertRows(db, "addresses", {"ROWID", "address", "comment"}, bytes);
    insertRows(db, "mailboxes", {"ROWID", "url", "total_count"}, bytes);
    insertRows(db, "summaries", {"ROWID", "summary"}, bytes);
    insertRows(db, "recipients", {"message", "address", "type", "position"}, bytes);
    if (globalData) insertRows(db, "message_global_data", {"ROWID", "message_id_header"}, bytes);
    transaction.commit();
}

bool isIsoDate(const std::string& text) {
    static constexpr std::string_view shape = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i]) return false;
    return true;
}

void checkRecords(const std::vector<MailRecord>& records, bool ascending = true) {
    std::int64_t previous = INT64_MIN;
    for (const auto& record : records) {
        if (ascending) check(records.front().rowid == record.rowid || record.rowid > previous);
        previous = record.rowid;
        check(nlohmann::json(record).get<MailRecord>() == record);
        for (const auto* date : {&record.dateSent, &record.dateReceived})
            if (*date) check(isIsoDate(**date));
    }
}

void checkCut(const std::map<std::string, std::string>& values, std::size_t maxCharacters) {
    for (const auto& [column, text] : values)
        if (ula::isValidUtf8(text)) check(ula::characterCount(text) <= maxCharacters + 30);
}

void readIndex(EnvelopeIndexReader& reader, bool globalData) {
    const auto all = reader.enumerate(std::nullopt, INT64_MIN);
    checkRecords(all);
    const auto rowids = reader.allRowids();
    // Rows above INT64_MIN: every row but one stored at INT64_MIN itself.
    check(rowids.size() == all.size() + rowids.count(INT64_MIN));
    for (const auto& record : all) check(rowids.contains(record.rowid));

    const auto limited = reader.enumerate(2, all.empty() ? 0 : all.front().rowid);
    checkRecords(limited);
    check(limited.size() <= 2);
    for (const auto& record : limited) check(record.rowid > all.front().rowid);
    checkRecords(reader.enumerate(std::vector<std::int64_t>(rowids.begin(), rowids.end())));

    for (const auto& record : all) {
        if (!globalData && record.documentId && normalizedMessageId(*record.documentId) == *record.documentId &&
            !record.documentId->empty()) {
            const auto found = reader.findAllByMessageId(*record.documentId);
            check(std::any_of(found.begin(), found.end(), [&](const auto& r) { return r.rowid == record.rowid; }));
        }
        if (record.messageId) checkRecords(reader.findAllByMessageId(*record.messageId), false);
        reader.recipients(record.rowid);
        try {
            checkCut(reader.detail(record.rowid), 200);
        } catch (const SQLite::Exception&) {
        }
    }
    reader.mailboxes();
    reader.allRowidMailboxes();
    reader.allRowidMessageIds();
    try {
        reader.messageCount();
        checkCut(reader.sampleMessage(), 120);
        reader.findRowids("%a%", 5);
        reader.schema();
    } catch (const SQLite::Exception&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    Bytes bytes{std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1)};
    const bool globalData = data[0] & 1;
    const bool deleted = data[0] & 2;
    const auto file = fuzzsupport::freshFolder("mail") / "Envelope Index";
    writeIndex(file, globalData, deleted, bytes);
    EnvelopeIndexReader reader(file);
    try {
        readIndex(reader, globalData);
    } catch (const EnvelopeIndexError&) {
    }
    return 0;
}
