// The listings and the search of indexed mail, and Mail's mailboxes:
//   recent   newest mails, limit 1…200 (20); never creates the database
//   list     the whole full-text table in docid order, a page of 1…500 (200)
//            after the cursor `after`; never creates the database
//   inbox    mails with a copy in a mailbox ending in "/INBOX", limit 1…200 (20)
//   search   q (at least 2 characters after trimming), inbox_only, limit 1…500 (50)
//   mailboxes  the Envelope Index's mailboxes
// Recent and list read through a read-only connection of their own and answer
// a database failure with 500 "MailFtsSqlite read error: …". Recent orders by
// dateReceived, newest first, the earlier docid first among equal dates and
// mails without a date last; it walks the stored rows' date index from its end
// where the file has one (the mail store makes it), else it sorts every row
// (a file written before the index existed). Inbox and search
// go through a kept MailFtsSqlite (MailFtsPool), which logs its failures and
// answers fewer mails.
#include "Trovix/api/mail/MailHandler.hpp"

#include "Platform/Clock.hpp"
#include "Trovix/api/mail/MailApiParameters.hpp"
#include "Trovix/api/mail/MailMessageRecords.hpp"
#include "Trovix/mail/EnvelopeIndexReader.hpp"
#include "Trovix/mail/MailFtsPool.hpp"
#include "Trovix/mail/MailQuoteSplit.hpp"
#include "UlaTools/TextHelpers.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>

namespace trovix::api {

namespace fs = std::filesystem;

namespace {

/// The snippets show at most this many characters.
constexpr std::size_t snippetCharacters = 200;
/// The last second an ISO date can name (9999-12-31T23:59:59Z).
constexpr double latestWritableTimestamp = 253402300799.0;
/// The index on dateReceived that the mail store keeps on FTS4's table of
/// stored rows (MailFtsSqlite.cpp).
constexpr const char* dateIndexName = "idx_content_dateReceived";
/// How long a listing waits for the indexer's write lock.
constexpr int busyTimeoutMilliseconds = 5000;

std::optional<std::string> textColumn(const SQLite::Column& column) {
    return column.isText() ? std::optional(column.getString()) : std::nullopt;
}

/// A stored date (seconds since 1970; 0 for none) as the API writes it.
std::optional<std::string> dateColumn(const SQLite::Column& column) {
    if (!column.isInteger() && !column.isFloat()) return std::nullopt;
    const double seconds = column.getDouble();
    if (!(seconds > 0) || seconds > latestWritableTimestamp) return std::nullopt;
    const auto date = platform::wallTimeFromSeconds(seconds);
    return date ? std::optional(mailDateText(*date)) : std::nullopt;
}

std::optional<std::string> snippetPreview(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return ula::prefix(mail::withoutRecordSeparators(*text), snippetCharacters);
}

MailRecentItem recentItem(const mail::MailSearchHit& hit) {
    return {hit.externalId, hit.subject, hit.sender, hit.mailbox, mailDateText(hit.dateSent),
            mailDateText(hit.dateReceived), snippetPreview(hit.snippet)};
}

/// The mail database file when it exists; it is never created here.
std::optional<fs::path> existingDatabase() {
    const auto file = mail::mailIndexDirectory() / mail::mailFtsFileName;
    std::error_code error;
    if (!fs::is_regular_file(file, error)) return std::nullopt;
    return file;
}

SQLite::Database readOnly(const fs::path& file) {
    SQLite::Database database(file.string(), SQLite::OPEN_READONLY);
    database.setBusyTimeout(busyTimeoutMilliseconds);
    return database;
}

/// The statement of the newest `limit` mails. Both forms give the same rows
/// in the same order: the full-text table reads its rows from FTS4's own
/// table of stored rows (c0content, c1externalId, …), and the date index keeps
/// docid as its last key, so a walk from its end needs to sort only the rows
/// of one date. Without the index, every row is read and sorted.
/// Its preview comes with the marks of its row (NULL in a file written before
/// there were marks), which give the preview the mail's own text.
std::string recentStatement(SQLite::Database& database, std::int64_t limit) {
    const auto exists = [&database](const char* type, const char* name) {
        SQLite::Statement query(database, "SELECT 1 FROM sqlite_master WHERE type = ? AND name = ?");
        query.bind(1, type);
        query.bind(2, name);
        return query.executeStep();
    };
    const std::string marks = exists("table", "mailFtsPunctuation")
                                  ? ", (SELECT p.marks FROM mailFtsPunctuation p WHERE p.docid = f.docid)"
                                  : ", NULL";
    const auto order = " DESC, f.docid ASC\nLIMIT " + std::to_string(limit);
    if (exists("index", dateIndexName))
        return "SELECT c1externalId, c2subject, c3sender, c4mailbox, c5dateSent, c6dateReceived,\n"
               "       substr(c0content, 1, 200)" +
               marks + "\nFROM mailFtsVirtualTable_content f INDEXED BY " + dateIndexName +
               "\nORDER BY c6dateReceived" + order;
    return "SELECT externalId, subject, sender, mailbox, dateSent, dateReceived,\n"
           "       substr(content, 1, 200)" +
           marks + "\nFROM mailFtsVirtualTable f\nORDER BY dateReceived" + order;
}

std::optional<std::string> shownPreview(SQLite::Statement& row) {
    auto preview = textColumn(row.getColumn(6));
    if (const auto marks = textColumn(row.getColumn(7)); preview && marks)
        preview = mail::MailFtsSqlite::shownText(*preview, *marks);
    return preview;
}

ApiResponse readError(const std::exception& error) {
    return ApiResponse::error(500, "internal_error", std::string("MailFtsSqlite read error: ") + error.what());
}

/// `text` without white space and line ends at both ends.
std::string trimmedQuery(const std::string& text) {
    const auto bounds = ula::characterBoundaries(text);
    std::size_t first = 0;
    std::size_t last = bounds.size() - 1;
    const auto blank = [&](std::size_t i) {
        return ula::isWhitespaceCharacter(std::string_view(text).substr(bounds[i], bounds[i + 1] - bounds[i]));
    };
    while (first < last && blank(first)) ++first;
    while (last > first && blank(last - 1)) --last;
    return text.substr(bounds[first], bounds[last] - bounds[first]);
}

} // namespace

ApiResponse MailHandler::recent(const ApiRequest& request) const {
    const auto limit = limitParameter(request, "limit", 20, 1, 200);
    MailRecentResponse response;
    const auto file = existingDatabase();
    if (!file) return ApiResponse::json(200, response.toJson());
    try {
        auto database = readOnly(*file);
        // The limit is a number made here; no client text enters the statement.
        SQLite::Statement query(database, recentStatement(database, limit));
        while (query.executeStep())
            response.items.push_back({textColumn(query.getColumn(0)).value_or(""), textColumn(query.getColumn(1)),
                                      textColumn(query.getColumn(2)), textColumn(query.getColumn(3)),
                                      dateColumn(query.getColumn(4)), dateColumn(query.getColumn(5)),
                                      snippetPreview(shownPreview(query))});
    } catch (const std::exception& error) {
        return readError(error);
    }
    return ApiResponse::json(200, response.toJson());
}

ApiResponse MailHandler::list(const ApiRequest& request) const {
    constexpr std::int64_t maxLimit = 500;
    std::int64_t after = 0;
    if (request.query("after")) {
        const auto value = integerParameter(request, "after");
        if (!value) return ApiResponse::error(400, "bad_request", "'after' must be an integer docid");
        after = std::max<std::int64_t>(*value, 0);
    }
    std::int64_t limit = 200;
    if (request.query("limit")) {
        const auto value = integerParameter(request, "limit");
        if (!value)
            return ApiResponse::error(400, "bad_request",
                                      "'limit' must be an integer between 1 and " + std::to_string(maxLimit));
        limit = std::clamp<std::int64_t>(*value, 1, maxLimit);
    }
    MailListResponse response;
    response.nextAfter = after;
    const auto file = existingDatabase();
    if (!file) return ApiResponse::json(200, response.toJson());
    try {
        auto database = readOnly(*file);
        SQLite::Statement query(database, "SELECT docid, externalId, subject, sender, mailbox, dateSent, dateReceived\n"
                                          "FROM mailFtsVirtualTable\nWHERE docid > ?\nORDER BY docid ASC\nLIMIT ?");
        query.bind(1, static_cast<int64_t>(after));
        query.bind(2, static_cast<int64_t>(limit + 1));
        while (query.executeStep()) {
            if (static_cast<std::int64_t>(response.items.size()) == limit) {
                response.hasMore = true;
                break;
            }
            const auto docid = query.getColumn(0);
            response.items.push_back({docid.isInteger() ? docid.getInt64() : 0,
                                      textColumn(query.getColumn(1)).value_or(""), textColumn(query.getColumn(2)),
                                      textColumn(query.getColumn(3)), textColumn(query.getColumn(4)),
                                      dateColumn(query.getColumn(5)), dateColumn(query.getColumn(6))});
        }
        // One small row per document in FTS4's size table: no stored text is read.
        SQLite::Statement count(database, "SELECT COUNT(*) FROM mailFtsVirtualTable_docsize");
        if (count.executeStep() && count.getColumn(0).isInteger()) response.total = count.getColumn(0).getInt64();
    } catch (const std::exception& error) {
        return readError(error);
    }
    if (!response.items.empty()) response.nextAfter = response.items.back().docid;
    return ApiResponse::json(200, response.toJson());
}

ApiResponse MailHandler::inbox(const ApiRequest& request) const {
    const auto limit = limitParameter(request, "limit", 20, 1, 200);
    const auto fts = mail::MailFtsPool::shared().take();
    MailRecentResponse response;
    for (const auto& hit : fts->mailsInMailbox("/INBOX", mail::MailboxMatch::suffix, limit))
        response.items.push_back(recentItem(hit));
    return ApiResponse::json(200, response.toJson());
}

ApiResponse MailHandler::search(const ApiRequest& request) const {
    const auto query = trimmedQuery(request.query("q").value_or(""));
    if (ula::characterCount(query) < 2)
        return ApiResponse::error(400, "bad_request", "Query 'q' must be at least 2 characters");
    const auto limit = limitParameter(request, "limit", 50, 1, 500);
    MailSearchResponse response;
    response.query = query;
    response.inboxOnly = flagParameter(request, "inbox_only");
    const auto started = std::chrono::steady_clock::now();
    const auto fts = mail::MailFtsPool::shared().take();
    for (auto& hit : fts->search(query, limit, response.inboxOnly, true))
        response.items.push_back({std::move(hit.externalId), std::move(hit.subject), std::move(hit.sender),
                                  std::move(hit.mailbox), std::move(hit.snippet), mailDateText(hit.dateSent),
                                  mailDateText(hit.dateReceived)});
    response.durationMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    return ApiResponse::json(200, response.toJson());
}

ApiResponse MailHandler::mailboxes(const ApiRequest&) const {
    MailMailboxesResponse response;
    try {
        mail::EnvelopeIndexReader reader(envelopeIndexPath(mailRoot()));
        for (auto& row : reader.mailboxes()) response.items.push_back({row.rowid, std::move(row.url), row.totalCount});
    } catch (const std::exception& error) {
        return ApiResponse::error(500, "internal_error", std::string("Envelope index error: ") + error.what());
    }
    return ApiResponse::json(200, response.toJson());
}

} // namespace trovix::api
