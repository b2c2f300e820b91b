#pragma once
// Read-only access to Mail's catalogue of messages, the SQLite database
// "V10/MailData/Envelope Index" of the Mail folder.
//
// The database belongs to Mail and its layout differs between versions: once
// per reader, the first query that needs it probes whether the table
// message_global_data (with message_id_header, joined through
// messages.global_message_id) and the column messages.deleted exist, and
// chooses its statements by that. A failed probe is not kept.
//
// The connection is opened read-only (SQLITE_OPEN_READONLY) on the plain
// file path, in SQLite's serialized mode, with a 30 s busy timeout (by
// default): Mail may
// write meanwhile, and each statement sees its own snapshot. A reader may be
// used from any thread, also by several at once; every user opens its own.
//
// Tables and columns read (the reader creates nothing):
//   messages     ROWID, message_id, document_id, global_message_id (optional),
//                subject, sender, mailbox, summary, date_sent, date_received,
//                flags, read, deleted (optional)
//   subjects     ROWID, subject           addresses  ROWID, address, comment
//   mailboxes    ROWID, url, total_count  summaries  ROWID, summary
//   message_global_data (optional)  ROWID, message_id_header
//   recipients   message, address, type, position
//
// Dates are stored as integer or real seconds: from 978307200 on since
// 1970-01-01, above 0 and below it since 2001-01-01; they are written as
// ISO 8601 in UTC to the second ("2023-03-08T20:26:40Z").
//
// Missing values are empty fields, never errors; deleted messages are
// included. Failures throw EnvelopeIndexError (see each operation).

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace SQLite {
class Database;
class Statement;
} // namespace SQLite

namespace trovix::mail {

/// One message row. JSON keys: rowid (always), message_id, subject,
/// sender_address, sender_name, mailbox_rowid, mailbox_url, date_sent,
/// date_received, flags, read, summary, document_id (each only when set).
struct MailRecord {
    std::int64_t rowid = 0;
    std::optional<std::string> messageId; ///< the Message-ID header when known and not empty, else the document id
    std::optional<std::string> subject;
    std::optional<std::string> senderAddress;
    std::optional<std::string> senderName;
    std::optional<std::int64_t> mailboxRowid;
    std::optional<std::string> mailboxUrl;
    std::optional<std::string> dateSent;     ///< ISO 8601
    std::optional<std::string> dateReceived; ///< ISO 8601
    std::optional<std::int64_t> flags;
    std::optional<bool> read;
    std::optional<std::string> summary;
    std::optional<std::string> documentId;

    bool operator==(const MailRecord&) const = default;
};

void to_json(nlohmann::json& json, const MailRecord& record);
/// Requires "rowid"; every other key may be missing.
void from_json(const nlohmann::json& json, MailRecord& record);

enum class EnvelopeIndexErrorCase { databaseNotFound, permissionDenied, openFailed, queryFailed };

/// what() is the description callers log and pass on (German, as Mail's
/// users have seen it): it names the path and, where there is one, the
/// underlying error.
class EnvelopeIndexError : public std::runtime_error {
public:
    static EnvelopeIndexError databaseNotFound(const std::filesystem::path& url);
    static EnvelopeIndexError permissionDenied(const std::filesystem::path& url, int underlyingCode,
                                               const std::string& underlying);
    static EnvelopeIndexError openFailed(const std::filesystem::path& url, int underlyingCode,
                                         const std::string& underlying);
    static EnvelopeIndexError queryFailed(const std::string& label, int underlyingCode, const std::string& underlying);

    EnvelopeIndexErrorCase errorCase;
    std::filesystem::path url; ///< empty for queryFailed
    std::string label;         ///< the operation label of queryFailed
    /// The wrapped error: a POSIX error number for the file checks, an SQLite
    /// result code otherwise.
    int underlyingCode = 0;
    std::string underlying; ///< its description

private:
    EnvelopeIndexError(EnvelopeIndexErrorCase errorCase, const std::string& description);
};

/// A stored date as ISO 8601 (see the file comment); nothing for NULL, text,
/// blobs, values not above 0 and instants no calendar can write.
std::optional<std::string> envelopeDateString(std::optional<double> storedSeconds);

struct MailRecipient {
    std::string address;
    std::optional<std::string> comment; ///< the display name
    std::int64_t type = 0;              ///< what it means (To, Cc, Bcc) is the caller's
    bool operator==(const MailRecipient&) const = default;
};

struct MailboxRow {
    std::int64_t rowid = 0;
    std::string url;
    std::optional<std::int64_t> totalCount;
    bool operator==(const MailboxRow&) const = default;
};

class EnvelopeIndexReader {
public:
    /// How long a statement waits for Mail's write lock before it fails.
    static constexpr std::chrono::milliseconds defaultBusyTimeout{30000};

    /// Opens the database at `url`. Throws EnvelopeIndexError databaseNotFound
    /// (no file), permissionDenied (not readable: POSIX error 13, or SQLite
    /// can't open the file) or openFailed.
    explicit EnvelopeIndexReader(const std::filesystem::path& url,
                                 std::chrono::milliseconds busyTimeout = defaultBusyTimeout);
    ~EnvelopeIndexReader();
    EnvelopeIndexReader(const EnvelopeIndexReader&) = delete;
    EnvelopeIndexReader& operator=(const EnvelopeIndexReader&) = delete;

    const std::filesystem::path& dbUrl() const { return url; }

    // Each of these throws queryFailed with the label in its comment (the
    // message-id expression of the schema in use follows " via "); a failed
    // schema probe throws queryFailed "Spaltenpruefung".

    /// Rows above `sinceRowid`, ascending, at most `limit`. "enumerate(limit:sinceRowid:) via ...".
    std::vector<MailRecord> enumerate(std::optional<std::int64_t> limit, std::int64_t sinceRowid);
    /// The rows of those rowids that exist, ascending; [] runs no statement.
    /// Pass bounded lists: one parameter per rowid. "enumerate(rowids:) via ...".
    std::vector<MailRecord> enumerate(const std::vector<std::int64_t>& rowids);
    /// Every row carrying the Message-ID (brackets and blanks ignored), live
    /// copies before deleted ones where the schema tells them apart; an empty
    /// id runs no statement. "findAllByMessageId via g.message_id_header" or
    /// "... via m.document_id".
    std::vector<MailRecord> findAllByMessageId(const std::string& messageId);
    /// Recipients in position order; rows without an address are skipped. "recipients(forRowid:)".
    std::vector<MailRecipient> recipients(std::int64_t rowid);
    /// Mailboxes with a text url, ascending. Label: the statement text.
    std::vector<MailboxRow> mailboxes();

    struct RowidMailboxes {
        std::map<std::int64_t, std::string> urls;
        std::map<std::int64_t, std::int64_t> mailboxRowids;
    };
    /// Mailbox url and rowid of every message. "allRowidMailboxes".
    RowidMailboxes allRowidMailboxes();
    /// Message-id of every message that has a non-empty one. "allRowidMessageIds via ...".
    std::map<std::int64_t, std::string> allRowidMessageIds();
    /// Every message rowid. "allRowids".
    std::set<std::int64_t> allRowids();

    // Inspection queries; they pass SQLite's own errors (SQLite::Exception) through.

    /// Number of messages, or nothing.
    std::optional<std::int64_t> messageCount();
    /// Column name to "<Int64|Double|String|Blob>: <value>" (at most 120
    /// characters; "nil" for NULL) of one row of messages.
    std::map<std::string, std::string> sampleMessage();
    /// ROWID, document_id, message_id, summary, summary_text, subject and
    /// address of one message as text ("nil" for NULL, texts above 200
    /// characters cut with "…"); empty when the rowid doesn't exist.
    std::map<std::string, std::string> detail(std::int64_t rowid);
    /// (rowid, subject) of up to `limit` messages whose subject is LIKE `pattern`.
    std::vector<std::pair<std::int64_t, std::string>> findRowids(const std::string& pattern, std::int64_t limit);
    /// Table name to "<column> (<declared type>)" entries. Label: the table-list statement.
    std::map<std::string, std::vector<std::string>> schema();

private:
    struct Schema {
        bool messageIdHeader = false;
        bool deleted = false;
    };
    Schema detectSchema();
    std::vector<MailRecord> messageRows(const std::string& sql, const std::vector<std::int64_t>& integers,
                                        const std::vector<std::string>& texts, const std::string& label);

    std::filesystem::path url;
    std::unique_ptr<SQLite::Database>
        connection;                     // serialized mode: statements of several threads run one after the other
    std::mutex schemaLock;              // guards cachedSchema; held while the probe runs
    std::optional<Schema> cachedSchema; // guarded by schemaLock
};

} // namespace trovix::mail
