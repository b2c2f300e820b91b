/*
 * Reads Apple Mail's SQLite message catalogue without writing to it and returns its rows as
 * records, maps and lists. The constructor checks the file and opens the one connection that all
 * operations share. Operations that need a message id first ask detectSchema which columns exist,
 * and rowSource picks the matching SQL. Full records are built by messageRowStatement, run by
 * messageRows and read by column position in recordFromRow. Failures in operations run through
 * wrapped become EnvelopeIndexError; messageCount, sampleMessage, detail and findRowids let
 * SQLite::Exception through. The detected schema is cached under schemaLock, while statements live
 * only for one call.
 */
#include "Trovix/mail/EnvelopeIndexReader.hpp"

#include "Trovix/mail/NormalizedMessageId.hpp"
#include "UlaTools/TextHelpers.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <functional>

namespace trovix::mail {

namespace {

// Mail's reference date 2001-01-01T00:00:00Z in seconds since 1970.
constexpr double referenceDateOffset = 978307200;
// 9999-12-31T23:59:59Z: later instants have no four-digit year.
constexpr double latestWritableInstant = 253402300799;

// This text and the next also serve as the label in the error when their query fails.
constexpr const char* mailboxesStatement = "SELECT ROWID, url, total_count FROM mailboxes ORDER BY ROWID";
constexpr const char* tablesStatement = "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name";

// Two SQL fragments that must be used together: the expression may name the alias `g`, which only
// the matching `rows` brings in. Both rely on `messages` having the alias `m`.
struct RowSource {
    std::string messageIdExpression;
    std::string rows;
};

// With the header column, NULLIF turns an empty header into NULL and COALESCE then falls back to
// document_id: header '' with document_id 'D1' gives 'D1'. The LEFT JOIN keeps messages that have
// no row in message_global_data.
RowSource rowSource(bool messageIdHeader) {
    if (messageIdHeader)
        return {"COALESCE(NULLIF(g.message_id_header, ''), m.document_id)",
                "messages m LEFT JOIN message_global_data g ON g.ROWID = m.global_message_id"};
    return {"m.document_id", "messages m"};
}

// The column order is a contract with recordFromRow, which reads positions 0 to 12; change both
// together. The arguments are pasted into the statement as they are, so they may hold only fixed
// SQL and placeholders, with values bound later. The LEFT JOINs keep a message whose subject,
// sender, mailbox or summary row is absent and leave those columns NULL.
std::string messageRowStatement(const std::string& messageIdColumn, const std::string& rows,
                                const std::string& condition, const std::string& order) {
    return "SELECT m.ROWID, " + messageIdColumn +
           ", s.subject, a.address, a.comment, m.mailbox, mb.url, m.date_sent, m.date_received, m.flags, m.read, "
           "sum.summary, m.document_id\n"
           "FROM " +
           rows +
           "\n"
           "LEFT JOIN subjects s ON m.subject = s.ROWID\n"
           "LEFT JOIN addresses a ON m.sender = a.ROWID\n"
           "LEFT JOIN mailboxes mb ON m.mailbox = mb.ROWID\n"
           "LEFT JOIN summaries sum ON m.summary = sum.ROWID\n"
           "WHERE " +
           condition + "\nORDER BY " + order;
}

// SQLite types each value and not the column, so the check is made per row. NULL and other storage
// classes give nothing instead of a converted text.
std::optional<std::string> textValue(const SQLite::Column& column) {
    if (!column.isText()) return std::nullopt;
    return column.getString();
}

// As with textValue, a value of another class is not converted: NULL gives nothing and not 0.
std::optional<std::int64_t> integerValue(const SQLite::Column& column) {
    if (!column.isInteger()) return std::nullopt;
    return column.getInt64();
}

// Accepts both numeric classes, since a date may be stored whole or with a fraction.
std::optional<double> storedSeconds(const SQLite::Column& column) {
    if (column.isInteger()) return static_cast<double>(column.getInt64());
    if (column.isFloat()) return column.getDouble();
    return std::nullopt;
}

// Reads the row the statement currently stands on, by the positions messageRowStatement lays down.
// Columns that are NULL or of another type leave their field empty.
MailRecord recordFromRow(SQLite::Statement& row) {
    MailRecord record;
    // Read without a check because `messages` is never the optional side of a join here, so its
    // ROWID is present in each row.
    record.rowid = row.getColumn(0).getInt64();
    record.messageId = textValue(row.getColumn(1));
    record.subject = textValue(row.getColumn(2));
    record.senderAddress = textValue(row.getColumn(3));
    record.senderName = textValue(row.getColumn(4));
    record.mailboxRowid = integerValue(row.getColumn(5));
    record.mailboxUrl = textValue(row.getColumn(6));
    record.dateSent = envelopeDateString(storedSeconds(row.getColumn(7)));
    record.dateReceived = envelopeDateString(storedSeconds(row.getColumn(8)));
    record.flags = integerValue(row.getColumn(9));
    // Stays unset when the column is no integer, so "unknown" remains distinct from "unread"; any
    // number but 0 counts as read.
    if (const auto read = integerValue(row.getColumn(10))) record.read = *read != 0;
    record.summary = textValue(row.getColumn(11));
    record.documentId = textValue(row.getColumn(12));
    return record;
}

// Counts characters and not bytes, so a multi-byte character isn't split. The ellipsis comes on
// top of the limit: 200 characters and "…" make 201.
std::string cutToCharacters(const std::string& text, std::size_t maxCharacters, std::string_view ellipsis) {
    if (ula::characterCount(text) <= maxCharacters) return text;
    return ula::prefix(text, maxCharacters) + std::string(ellipsis);
}

std::string describeFile(const std::filesystem::path& url) {
    return url.string();
}

// Runs `work`, turning a failure of the SQL layer into queryFailed with `label`.
template <typename Work> auto wrapped(const std::string& label, Work work) -> decltype(work()) {
    // Only SQLite::Exception is translated; other exceptions leave unchanged. The query has to be
    // prepared and stepped inside `work`, because failures outside it are not caught.
    try {
        return work();
    } catch (const SQLite::Exception& error) {
        throw EnvelopeIndexError::queryFailed(label, error.getErrorCode(), error.what());
    }
}

// An empty value leaves the key out altogether instead of writing null; takeOptional reads both
// forms as empty.
template <typename T> void putOptional(nlohmann::json& json, const char* key, const std::optional<T>& value) {
    if (value) json[key] = *value;
}

template <typename T> void takeOptional(const nlohmann::json& json, const char* key, std::optional<T>& value) {
    // contains() has to come first, as operator[] on a const JSON object must not be used with a
    // missing key. The target is assigned in either case, so a reused record keeps no old value,
    // while a value of the wrong type throws.
    value = json.contains(key) && !json[key].is_null() ? std::optional<T>(json[key].get<T>()) : std::nullopt;
}

} // namespace

// --- Records and errors ----------------------------------------------------------

void to_json(nlohmann::json& json, const MailRecord& record) {
    // Only the rowid is always written, and from_json correspondingly requires only that key.
    json = nlohmann::json{{"rowid", record.rowid}};
    putOptional(json, "message_id", record.messageId);
    putOptional(json, "subject", record.subject);
    putOptional(json, "sender_address", record.senderAddress);
    putOptional(json, "sender_name", record.senderName);
    putOptional(json, "mailbox_rowid", record.mailboxRowid);
    putOptional(json, "mailbox_url", record.mailboxUrl);
    putOptional(json, "date_sent", record.dateSent);
    putOptional(json, "date_received", record.dateReceived);
    putOptional(json, "flags", record.flags);
    putOptional(json, "read", record.read);
    putOptional(json, "summary", record.summary);
    putOptional(json, "document_id", record.documentId);
}

void from_json(const nlohmann::json& json, MailRecord& record) {
    record.rowid = json.at("rowid").get<std::int64_t>();
    takeOptional(json, "message_id", record.messageId);
    takeOptional(json, "subject", record.subject);
    takeOptional(json, "sender_address", record.senderAddress);
    takeOptional(json, "sender_name", record.senderName);
    takeOptional(json, "mailbox_rowid", record.mailboxRowid);
    takeOptional(json, "mailbox_url", record.mailboxUrl);
    takeOptional(json, "date_sent", record.dateSent);
    takeOptional(json, "date_received", record.dateReceived);
    takeOptional(json, "flags", record.flags);
    takeOptional(json, "read", record.read);
    takeOptional(json, "summary", record.summary);
    takeOptional(json, "document_id", record.documentId);
}

// Takes the finished text for what(); the factory functions below then fill in the details that
// belong to their case.
EnvelopeIndexError::EnvelopeIndexError(EnvelopeIndexErrorCase errorCase, const std::string& description)
    : std::runtime_error(description), errorCase(errorCase) {}

EnvelopeIndexError EnvelopeIndexError::databaseNotFound(const std::filesystem::path& url) {
    EnvelopeIndexError error(EnvelopeIndexErrorCase::databaseNotFound,
                             "Envelope Index nicht gefunden unter " + describeFile(url) +
                                 ". Apple Mail installiert und mindestens einmal gestartet?");
    error.url = url;
    return error;
}

// Used both when the file fails the read check and when SQLite can't open it, so `underlyingCode`
// holds either an errno value or an SQLite code.
EnvelopeIndexError EnvelopeIndexError::permissionDenied(const std::filesystem::path& url, int underlyingCode,
                                                        const std::string& underlying) {
    EnvelopeIndexError error(
        EnvelopeIndexErrorCase::permissionDenied,
        "Zugriff verweigert auf " + describeFile(url) +
            ".\nWahrscheinlich fehlt Full Disk Access. Systemeinstellungen \xE2\x86\x92 Datenschutz & Sicherheit "
            "\xE2\x86\x92 Festplattenvollzugriff \xE2\x86\x92 Terminal (bzw. ausfuehrendes Programm) aktivieren.\n"
            "Underlying: " +
            underlying);
    error.url = url;
    error.underlyingCode = underlyingCode;
    error.underlying = underlying;
    return error;
}

EnvelopeIndexError EnvelopeIndexError::openFailed(const std::filesystem::path& url, int underlyingCode,
                                                  const std::string& underlying) {
    EnvelopeIndexError error(EnvelopeIndexErrorCase::openFailed,
                             "Konnte " + describeFile(url) + " nicht oeffnen: " + underlying);
    error.url = url;
    error.underlyingCode = underlyingCode;
    error.underlying = underlying;
    return error;
}

// `label` names the operation that failed and is kept as a field besides being part of the text.
EnvelopeIndexError EnvelopeIndexError::queryFailed(const std::string& label, int underlyingCode,
                                                   const std::string& underlying) {
    EnvelopeIndexError error(EnvelopeIndexErrorCase::queryFailed,
                             "Query fehlgeschlagen (" + label + "): " + underlying);
    error.label = label;
    error.underlyingCode = underlyingCode;
    error.underlying = underlying;
    return error;
}

// Accepts two time bases. Values from 978307200 upward are taken as seconds since 1970, smaller
// ones as seconds since 2001 and shifted: 700000000 becomes 1678307200, which is
// 2023-03-08T20:26:40Z. Missing, zero and negative values give nothing.
std::optional<std::string> envelopeDateString(std::optional<double> stored) {
    // Written as !(x > 0) so that NaN is turned away too.
    if (!stored || !(*stored > 0)) return std::nullopt;
    // Fractions of a second are cut off, because the text has whole seconds only.
    const double seconds = std::floor(*stored >= referenceDateOffset ? *stored : *stored + referenceDateOffset);
    // This bound keeps the year at four digits and also stops infinity before the conversion to
    // time_t, which would be undefined for a value out of range.
    if (!(seconds <= latestWritableInstant)) return std::nullopt;
    const auto instant = static_cast<std::time_t>(seconds);
    std::tm parts{};
    // gmtime_r fills the caller's own buffer, whereas gmtime shares a static one between threads.
    if (gmtime_r(&instant, &parts) == nullptr) return std::nullopt;
    char text[32];
    if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0) return std::nullopt;
    return std::string(text);
}

// --- Reader --------------------------------------------------------------------

EnvelopeIndexReader::EnvelopeIndexReader(const std::filesystem::path& dbUrl, std::chrono::milliseconds busyTimeout)
    : url(dbUrl) {
    std::error_code error;
    // Checked before opening because SQLite reports a missing file and an unreadable one with the
    // same "can't open" code. A path whose existence can't be determined also counts as not found.
    if (!std::filesystem::exists(url, error)) throw EnvelopeIndexError::databaseNotFound(url);
    if (::access(url.c_str(), R_OK) != 0)
        throw EnvelopeIndexError::permissionDenied(url, EACCES, std::strerror(EACCES));
    // The plain path, never a "file:" URI built from it: a path may hold "%",
    // "?" or "#", which a URI would read as escapes, a query or a fragment.
    // The absolute form makes sure SQLite never takes it for a URI.
    const auto path = std::filesystem::absolute(url, error).string();
    try {
        // Read-only mode never creates a database. FULLMUTEX makes SQLite serialise calls on the
        // connection, which lets several threads share it.
        connection = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READONLY | SQLite::OPEN_FULLMUTEX);
        // Mail holds its write lock for a while during big changes.
        connection->setBusyTimeout(static_cast<int>(busyTimeout.count()));
    } catch (const SQLite::Exception& failure) {
        const std::string message = failure.what();
        // The low byte of an extended SQLite code is its primary code: 526 & 0xFF is 14,
        // SQLITE_CANTOPEN. As the file exists and passed the read check, failing to open it is
        // reported as denied access.
        if ((failure.getErrorCode() & 0xFF) == SQLITE_CANTOPEN || message.find("authoriz") != std::string::npos)
            throw EnvelopeIndexError::permissionDenied(url, failure.getErrorCode(), message);
        throw EnvelopeIndexError::openFailed(url, failure.getErrorCode(), message);
    }
}

EnvelopeIndexReader::~EnvelopeIndexReader() = default;

// The lock is held during the probe, so threads that arrive together run it once. The result is
// returned as a copy and reused by later calls. Callers can get queryFailed with this label before
// their own query has started.
EnvelopeIndexReader::Schema EnvelopeIndexReader::detectSchema() {
    std::lock_guard lock(schemaLock);
    if (cachedSchema) return *cachedSchema;
    // A failure leaves cachedSchema empty, so the next operation probes again.
    cachedSchema = wrapped("Spaltenpruefung", [&] {
        SQLite::Statement probe(*connection,
                                "SELECT (SELECT COUNT(*) FROM pragma_table_info('message_global_data') WHERE name = "
                                "'message_id_header'), (SELECT COUNT(*) FROM pragma_table_info('messages') WHERE name "
                                "= 'global_message_id'), (SELECT COUNT(*) FROM pragma_table_info('messages') WHERE "
                                "name = 'deleted')");
        Schema schema;
        if (probe.executeStep()) {
            auto isOne = [&](int column) { return integerValue(probe.getColumn(column)) == 1; };
            // Both columns are needed, one holding the header and the other joining it to the
            // message; with only one of them document_id is used.
            schema.messageIdHeader = isOne(0) && isOne(1);
            schema.deleted = isOne(2);
        }
        return schema;
    });
    return *cachedSchema;
}

// Binds all integers first and then all texts, so the placeholders in `sql` must stand in that
// order. A failure part way through discards the records read so far.
std::vector<MailRecord> EnvelopeIndexReader::messageRows(const std::string& sql,
                                                         const std::vector<std::int64_t>& integers,
                                                         const std::vector<std::string>& texts,
                                                         const std::string& label) {
    return wrapped(label, [&] {
        SQLite::Statement query(*connection, sql);
        // SQLite numbers its parameters from 1.
        int index = 1;
        for (const auto value : integers) query.bind(index++, static_cast<int64_t>(value));
        for (const auto& value : texts) query.bind(index++, value);
        std::vector<MailRecord> records;
        while (query.executeStep()) records.push_back(recordFromRow(query));
        return records;
    });
}

// Suits reading in pages: the start is exclusive and the order ascending, so the last rowid of one
// page is the `sinceRowid` of the next. With sinceRowid 100 and limit 50 the result is the first
// 50 messages above rowid 100.
std::vector<MailRecord> EnvelopeIndexReader::enumerate(std::optional<std::int64_t> limit, std::int64_t sinceRowid) {
    const auto source = rowSource(detectSchema().messageIdHeader);
    auto sql = messageRowStatement(source.messageIdExpression, source.rows, "m.ROWID > ?", "m.ROWID ASC");
    // The limit can be written into the text because it is a number. SQLite reads 0 as no rows and
    // a negative limit as no limit.
    if (limit) sql += "\nLIMIT " + std::to_string(*limit);
    return messageRows(sql, {sinceRowid}, {}, "enumerate(limit:sinceRowid:) via " + source.messageIdExpression);
}

// Returns the records in rowid order, whatever the order of the request. A repeated rowid gives
// one record and an unknown one gives none.
std::vector<MailRecord> EnvelopeIndexReader::enumerate(const std::vector<std::int64_t>& rowids) {
    if (rowids.empty()) return {};
    const auto source = rowSource(detectSchema().messageIdHeader);
    std::string placeholders;
    // Builds one placeholder per rowid, "?,?,?" for three. SQLite limits the parameters of a
    // statement; a longer list fails as queryFailed.
    for (std::size_t i = 0; i < rowids.size(); ++i) placeholders += i == 0 ? "?" : ",?";
    const auto sql = messageRowStatement(source.messageIdExpression, source.rows, "m.ROWID IN (" + placeholders + ")",
                                         "m.ROWID ASC");
    return messageRows(sql, rowids, {}, "enumerate(rowids:) via " + source.messageIdExpression);
}

// Searches the header column first and falls back to document_id when that column is absent or has
// no match. Several records can come back, since copies of a message may share one row in
// message_global_data.
std::vector<MailRecord> EnvelopeIndexReader::findAllByMessageId(const std::string& messageId) {
    const auto id = normalizedMessageId(messageId);
    // An empty id would otherwise search for "<>" and the empty string.
    if (id.empty()) return {};
    const auto schema = detectSchema();
    // The id may be stored with or without angle brackets, so "a@b" is looked up as "<a@b>" and
    // "a@b".
    const std::vector<std::string> forms{"<" + id + ">", id};
    if (schema.messageIdHeader) {
        // Sorting by `deleted` puts the copies marked 0 before those marked 1, so a caller that
        // takes the first record gets an undeleted copy if there is one. The column is named only
        // when the schema has it, because the statement would fail to prepare otherwise.
        auto records =
            messageRows(messageRowStatement("g.message_id_header",
                                            "message_global_data g JOIN messages m ON m.global_message_id = g.ROWID",
                                            "g.message_id_header IN (?, ?)",
                                            schema.deleted ? "m.deleted ASC, m.ROWID ASC" : "m.ROWID ASC"),
                        {}, forms, "findAllByMessageId via g.message_id_header");
        if (!records.empty()) return records;
    }
    return messageRows(messageRowStatement("m.document_id", "messages m", "m.document_id IN (?, ?)", "m.ROWID ASC"), {},
                       forms, "findAllByMessageId via m.document_id");
}

// Returns the recipients in their stored order, or an empty list for an unknown rowid. The inner
// join leaves out entries without an address row.
std::vector<MailRecipient> EnvelopeIndexReader::recipients(std::int64_t rowid) {
    return wrapped("recipients(forRowid:)", [&] {
        SQLite::Statement query(*connection, "SELECT a.address, a.comment, r.type\n"
                                             "FROM recipients r\n"
                                             "JOIN addresses a ON r.address = a.ROWID\n"
                                             "WHERE r.message = ?\n"
                                             "ORDER BY r.position");
        query.bind(1, static_cast<int64_t>(rowid));
        std::vector<MailRecipient> recipients;
        while (query.executeStep()) {
            const auto address = textValue(query.getColumn(0));
            // An entry without a usable address is skipped; a missing type, by contrast, is read
            // as 0 below.
            if (!address || address->empty()) continue;
            recipients.push_back(
                MailRecipient{*address, textValue(query.getColumn(1)), integerValue(query.getColumn(2)).value_or(0)});
        }
        return recipients;
    });
}

// Rows without a URL are left out. The total stays empty when it isn't an integer, so an unknown
// count doesn't look like 0.
std::vector<MailboxRow> EnvelopeIndexReader::mailboxes() {
    return wrapped(mailboxesStatement, [&] {
        SQLite::Statement query(*connection, mailboxesStatement);
        std::vector<MailboxRow> rows;
        while (query.executeStep()) {
            const auto rowid = integerValue(query.getColumn(0));
            const auto boxUrl = textValue(query.getColumn(1));
            if (!rowid || !boxUrl) continue;
            rows.push_back(MailboxRow{*rowid, *boxUrl, integerValue(query.getColumn(2))});
        }
        return rows;
    });
}

// Fills two maps from one pass over the messages. They can differ in size: a message whose mailbox
// row is gone still has its mailbox rowid but no URL.
EnvelopeIndexReader::RowidMailboxes EnvelopeIndexReader::allRowidMailboxes() {
    return wrapped("allRowidMailboxes", [&] {
        SQLite::Statement query(*connection, "SELECT m.ROWID, mb.url, m.mailbox\n"
                                             "FROM messages m\n"
                                             "LEFT JOIN mailboxes mb ON m.mailbox = mb.ROWID");
        RowidMailboxes maps;
        while (query.executeStep()) {
            const auto rowid = integerValue(query.getColumn(0));
            if (!rowid) continue;
            if (const auto boxUrl = textValue(query.getColumn(1))) maps.urls.emplace(*rowid, *boxUrl);
            if (const auto mailbox = integerValue(query.getColumn(2))) maps.mailboxRowids.emplace(*rowid, *mailbox);
        }
        return maps;
    });
}

// Uses the same id expression as enumerate, so both give the same id for a message. Messages
// without an id are left out of the map and not entered with an empty text.
std::map<std::int64_t, std::string> EnvelopeIndexReader::allRowidMessageIds() {
    const auto source = rowSource(detectSchema().messageIdHeader);
    return wrapped("allRowidMessageIds via " + source.messageIdExpression, [&] {
        SQLite::Statement query(*connection, "SELECT m.ROWID, " + source.messageIdExpression + " FROM " + source.rows);
        std::map<std::int64_t, std::string> ids;
        while (query.executeStep()) {
            const auto rowid = integerValue(query.getColumn(0));
            const auto id = textValue(query.getColumn(1));
            if (rowid && id && !id->empty()) ids.emplace(*rowid, *id);
        }
        return ids;
    });
}

std::set<std::int64_t> EnvelopeIndexReader::allRowids() {
    return wrapped("allRowids", [&] {
        SQLite::Statement query(*connection, "SELECT ROWID FROM messages");
        std::set<std::int64_t> rowids;
        while (query.executeStep()) rowids.insert(query.getColumn(0).getInt64());
        return rowids;
    });
}

// Runs outside wrapped, so a failing query reaches the caller as SQLite::Exception.
std::optional<std::int64_t> EnvelopeIndexReader::messageCount() {
    SQLite::Statement query(*connection, "SELECT COUNT(*) FROM messages");
    if (!query.executeStep()) return std::nullopt;
    return integerValue(query.getColumn(0));
}

// Shows one row of `messages` with the storage class of each value, so an integer 17 appears as
// "Int64: 17". Without ORDER BY, SQLite decides which row that is. An empty table gives an empty
// map.
std::map<std::string, std::string> EnvelopeIndexReader::sampleMessage() {
    SQLite::Statement query(*connection, "SELECT * FROM messages LIMIT 1");
    std::map<std::string, std::string> row;
    if (!query.executeStep()) return row;
    for (int i = 0; i < query.getColumnCount(); ++i) {
        const auto column = query.getColumn(i);
        // Stays for NULL; a value has exactly one storage class, so at most one of the tests below
        // replaces it.
        std::string text = "nil";
        if (column.isInteger()) text = "Int64: " + column.getString();
        if (column.isFloat()) text = "Double: " + column.getString();
        if (column.isText()) text = "String: " + column.getString();
        if (column.isBlob()) text = "Blob: " + column.getString();
        // The limit of 120 characters includes the type prefix, and nothing marks the cut.
        row[query.getColumnName(i)] = cutToCharacters(text, 120, "");
    }
    return row;
}

// Returns one message as column name to text, or an empty map when the rowid is unknown. The alias
// summary_text is needed because m.summary holds only the rowid of the summary; under one name the
// two would overwrite each other in the map.
std::map<std::string, std::string> EnvelopeIndexReader::detail(std::int64_t rowid) {
    SQLite::Statement query(*connection,
                            "SELECT m.ROWID, m.document_id, m.message_id, m.summary, sum.summary AS summary_text,\n"
                            "s.subject, a.address\n"
                            "FROM messages m\n"
                            "LEFT JOIN summaries sum ON m.summary = sum.ROWID\n"
                            "LEFT JOIN subjects s ON m.subject = s.ROWID\n"
                            "LEFT JOIN addresses a ON m.sender = a.ROWID\n"
                            "WHERE m.ROWID = ?");
    query.bind(1, static_cast<int64_t>(rowid));
    std::map<std::string, std::string> row;
    if (!query.executeStep()) return row;
    for (int i = 0; i < query.getColumnCount(); ++i) {
        const auto column = query.getColumn(i);
        row[query.getColumnName(i)] =
            column.isNull() ? "nil" : cutToCharacters(column.getString(), 200, "\xE2\x80\xA6");
    }
    return row;
}

// `pattern` goes to LIKE as it is, so the caller supplies the wildcards: "%Rechnung%" finds the
// word anywhere, and "_" stands for one character. Messages without a subject never match. There
// is no ORDER BY, so which rows fall under the limit is up to SQLite.
std::vector<std::pair<std::int64_t, std::string>> EnvelopeIndexReader::findRowids(const std::string& pattern,
                                                                                  std::int64_t limit) {
    SQLite::Statement query(*connection, "SELECT m.ROWID, s.subject\n"
                                         "FROM messages m\n"
                                         "LEFT JOIN subjects s ON m.subject = s.ROWID\n"
                                         "WHERE s.subject LIKE ?\n"
                                         "LIMIT ?");
    query.bind(1, pattern);
    query.bind(2, static_cast<int64_t>(limit));
    std::vector<std::pair<std::int64_t, std::string>> rows;
    while (query.executeStep())
        rows.emplace_back(query.getColumn(0).getInt64(), textValue(query.getColumn(1)).value_or(""));
    return rows;
}

// Lists the tables first and then asks for the columns of each, giving entries such as "subject
// (INTEGER)". Any failure ends the whole call with the label of the table query.
std::map<std::string, std::vector<std::string>> EnvelopeIndexReader::schema() {
    return wrapped(tablesStatement, [&] {
        std::vector<std::string> tables;
        SQLite::Statement list(*connection, tablesStatement);
        while (list.executeStep())
            if (const auto name = textValue(list.getColumn(0))) tables.push_back(*name);
        std::map<std::string, std::vector<std::string>> columns;
        for (const auto& table : tables) {
            // The table name is bound, not written into the statement.
            SQLite::Statement info(*connection, "SELECT name, type FROM pragma_table_info(?)");
            info.bind(1, table);
            // Taking the reference creates the entry, so a table appears in the result even when
            // no column is reported for it.
            auto& entries = columns[table];
            while (info.executeStep()) {
                const auto name = textValue(info.getColumn(0));
                const auto type = textValue(info.getColumn(1));
                // A column declared without a type has an empty type text and appears as "name
                // ()".
                if (name && type) entries.push_back(*name + " (" + *type + ")");
            }
        }
        return columns;
    });
}

} // namespace trovix::mail
