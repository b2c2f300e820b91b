#pragma once
// The mail full-text database: "mail_fts_v9.sqlite" in the mail index folder
// (mailIndexDirectory()). It holds the searchable text of every indexed mail
// and the mail indexer's bookkeeping, and answers mail searches, listings and
// detail lookups. Each component that needs the file makes its own
// MailFtsSqlite, which owns one connection; the API's requests and the
// window's mail searches borrow one kept between them (MailFtsPool.hpp).
//
// Tables (declarations in MailFtsSqlite.cpp):
//   mailFtsVirtualTable  FTS4 (content, externalId, subject, sender, mailbox,
//                        dateSent, dateReceived, contentHash), simple
//                        tokenizer, one row per mail
//   mailFtsMeta          status ledger: one row per mail the indexer handled
//   mailFtsCopies        one row per Envelope Index row (copy) of a mail
//   mailFtsIndexState    at most one row (id 0): the indexer's fingerprint
//   mailFtsAppendix      texts appended to a mail after it was indexed
//   mailFtsPunctuation   per full-text row, the marks that give its content
//                        column's own text back (internal/MailIndexText.hpp)
//   mailFtsTextsToReread mails stored before the marks: read again once
//   mailFtsAttachments   one row per attachment part (MailFtsAttachments.cpp)
//   mailFtsSubstrings    trigrams of subject, sender and content for the
//                        substring fallback of a search, with its build state
//                        and triggers, and the words of those columns with
//                        their trigrams (MailFtsSubstringIndex.cpp)
//   PRAGMA user_version  content format: 0 not yet migrated, 1 earlier text
//                        folding, 2 folded without marks, 3 current
//
// A mail is identified by its externalId: its Message-ID as the mail source
// resolved it, or "trovix-internal:rowid=" and the Envelope Index rowid. Its
// row key (rowKey) is stored in contentHash. Every read or write of one mail's
// full-text rows finds them through the full-text index with the match text
// "contentHash:<decimal magnitude of the key>" and then compares the
// externalId (or the key itself), so no single-mail lookup scans the table.
//
// Content column: the mail's base text, then for every appended block the
// separator "\n\n" U+001E and the block's trimmed body, all in the indexed
// form of internal/MailIndexText.hpp (MailFtsContent.cpp). Only the index
// folds: find() and the listings' previews give the mail's own text, by the
// row's marks.
//
// Rules:
//   (1) Operations never throw. A failure is logged as "MailFtsSqlite.<op>
//       failed: " (or "failed for <externalId>: ") and the error, and the
//       operation returns its empty, absent, 0 or false result.
//   (2) An object whose open failed has no connection: every operation returns
//       that result without touching the file; find() opens again first.
//   (3) Threads: every public operation holds the object's mutex for its whole
//       run, transactions included. Calls from several threads therefore run
//       one after another on the one connection, and a reopen never replaces a
//       connection that another call is using. Objects share the file through
//       SQLite: write-ahead log, 5 s busy timeout, multi-statement writes in
//       BEGIN IMMEDIATE transactions.
//   (4) A damaged file is never half-used. When the file is no database, fails
//       "PRAGMA quick_check" at its first open in this process, or a statement
//       reports SQLITE_CORRUPT or SQLITE_NOTADB, it is set aside with its -wal
//       and -shm files ("<name>.corrupt-<UTC time>") and an empty database with
//       the full schema takes its place; wasRecreated() then tells the owner to
//       fill it again from the Mail folder. Other objects on the set-aside file
//       move to the new one at their next operation.
//   (5) The integrity check and the backfill of missing ledger rows scan the
//       whole file, so they run at the first open of the file in a process, not
//       at every construction.

#include "Platform/Clock.hpp"
#include "Trovix/mail/MailAttachmentRef.hpp"
#include "Trovix/mail/MailCopy.hpp"
#include "Trovix/mail/attachments/MailAttachmentRecord.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace SQLite {
class Database;
class Statement;
} // namespace SQLite

namespace trovix::storage {
class StatementCache;
} // namespace trovix::storage

namespace trovix::mail {
namespace internal {
class SnippetChoice;
} // namespace internal

/// $XDG_DATA_HOME/trovix/MailIndex: the mail database, the cloud-jobs database
/// and the staging folder. Not created here.
std::filesystem::path mailIndexDirectory();

/// File name of the mail full-text database in mailIndexDirectory().
inline constexpr const char* mailFtsFileName = "mail_fts_v9.sqlite";

/// Prefix of the placeholder externalId of a message without Message-ID.
inline constexpr const char* placeholderIdPrefix = "trovix-internal:rowid=";

/// One row of the status ledger mailFtsMeta.
struct MailMetaRecord {
    std::string externalId;
    std::string indexStatus; ///< "pending", "success", "empty" or "failed"
    std::int64_t attemptCount = 0;
    std::optional<double> emlxMtime; ///< seconds since 1970
    double lastAttemptedAt = 0;      ///< seconds since 1970
    std::optional<std::string> errorReason;
    std::optional<std::int64_t> envelopeRowid;

    bool operator==(const MailMetaRecord&) const = default;
};

/// Ledger rows per status; statuses other than the four are not counted.
struct MailStatusCounts {
    std::int64_t success = 0;
    std::int64_t empty = 0;
    std::int64_t failed = 0;
    std::int64_t pending = 0;

    bool operator==(const MailStatusCounts&) const = default;
};

/// One copy of a mail (one Envelope Index row) to record.
struct MailCopyEntry {
    std::int64_t envelopeRowid = 0;
    std::string externalId;
    std::optional<std::string> mailbox;
    bool resolved = false; ///< externalId is a real Message-ID, not a placeholder
};

/// The indexer's stored fingerprint (table mailFtsIndexState).
struct MailIndexState {
    std::optional<std::int64_t> fingerprintHi;
    std::optional<std::int64_t> fingerprintLo;
    bool fullyCovered = false;
    std::optional<std::string> dbVersion;

    bool operator==(const MailIndexState&) const = default;
};

/// One mail of a search or listing.
struct MailSearchHit {
    std::string externalId;
    std::optional<std::string> subject;
    std::optional<std::string> sender;
    std::optional<std::string> mailbox;
    std::optional<platform::WallTime> dateSent; ///< none when stored as 0
    std::optional<platform::WallTime> dateReceived;
    std::optional<std::string> snippet; ///< without U+001E

    bool operator==(const MailSearchHit&) const = default;
};

/// The stored record of one mail.
struct MailDetailRecord {
    std::string externalId;
    std::optional<std::string> subject;
    std::optional<std::string> sender;
    std::optional<std::string> mailbox; ///< the stored column, not the copies ledger
    std::optional<platform::WallTime> dateSent;
    std::optional<platform::WallTime> dateReceived;
    std::string content; ///< the mail's own text (not its indexed form), section separators included

    bool operator==(const MailDetailRecord&) const = default;
};

/// How mailsInMailbox compares a mailbox text.
enum class MailboxMatch {
    suffix,   ///< the mailbox path ends with the text
    contains, ///< the text occurs in the mailbox path
    exact,    ///< equal texts
};

/// The MATCH texts of a search text.
struct MailMatchExpression {
    std::string positive; ///< phrase and term clauses joined by one blank (AND)
    std::string negative; ///< excluded-term clauses joined by " OR "
    bool hasPhrasesOrExclusions = false;

    bool operator==(const MailMatchExpression&) const = default;
};

/// An attachment list still to be recorded (mailsWithoutAttachmentScan).
struct MailAwaitingAttachmentScan {
    std::string externalId;
    std::optional<std::int64_t> envelopeRowid;

    bool operator==(const MailAwaitingAttachmentScan&) const = default;
};

/// One attachment waiting for Mail to download it (awaitingAttachments).
struct MailAwaitingAttachment {
    std::string externalId;
    std::string partId;
    std::optional<double> lastAttemptAt;
    double firstSeenAt = 0;

    bool operator==(const MailAwaitingAttachment&) const = default;
};

/// Where a scan of awaiting attachments goes on: the last (externalId, partId) seen.
using MailAttachmentCursor = std::pair<std::string, std::string>;

class MailFtsSqlite {
public:
    /// One mail to write (upsertBatch).
    struct UpsertItem {
        std::string externalId;
        std::optional<std::string> subject;
        std::optional<std::string> sender;
        std::optional<std::string> mailbox;
        std::optional<platform::WallTime> dateSent; ///< stored as 0 when absent
        std::optional<platform::WallTime> dateReceived;
        std::string content; ///< the base text
    };

    /// One block of a raw text divided by marker lines ("[page 3]",
    /// "[invoice.pdf page 2]"); layout rules in MailFtsContent.cpp.
    struct StructuredBlock {
        std::optional<std::string> name;
        std::optional<std::int64_t> page;
        std::string body; ///< trimmed, never empty

        bool operator==(const StructuredBlock&) const = default;

        /// The blocks of a raw text, in text order.
        static std::vector<StructuredBlock> parse(std::string_view rawText);
        /// For each block: the section separator and its body; "" for none.
        static std::string sectionText(const std::vector<StructuredBlock>& blocks);
    };

    /// Line feed, line feed, U+001E: what precedes each appended section.
    static constexpr std::string_view sectionSeparator = "\n\n\x1E";
    /// PRAGMA user_version after a completed content migration; 3 since
    /// the folding's marks are kept.
    static constexpr std::int64_t contentFormatVersion = 3;
    /// A ledger row that is not "success" is retried while its attemptCount is below this.
    static constexpr std::int64_t attemptLimit = 5;

    /// Opens (creating when missing) mailIndexDirectory()/mail_fts_v9.sqlite
    /// and brings its schema up to date. Times it stores come from `clock`.
    explicit MailFtsSqlite(const platform::Clock& clock = platform::Clock::system());
    ~MailFtsSqlite();
    MailFtsSqlite(const MailFtsSqlite&) = delete;
    MailFtsSqlite& operator=(const MailFtsSqlite&) = delete;

    bool isOpen() const;
    /// Writes the write-ahead log back, truncates it and closes the
    /// connection; the last connection of the process to close takes the
    /// -wal and -shm files with it. For the objects that live as long as the
    /// process, at its end: later operations find no connection (rule (2)).
    void close();
    /// True when this object set a damaged file aside and started an empty
    /// one: the owner must index the Mail folder again.
    bool wasRecreated() const;
    const std::filesystem::path& fileUrl() const { return file; }

    /// First eight bytes of SHA-256(externalId), little-endian.
    static std::int64_t rowKey(std::string_view externalId);

    // --- Status ledger (mailFtsMeta) ------------------------------------------

    std::optional<std::int64_t> envelopeRowid(const std::string& externalId);
    std::set<std::int64_t> knownEnvelopeRowids();
    /// Rows not "success" with attemptCount below attemptLimit, except those
    /// whose rowid `excluding` accepts (rows without rowid always count).
    /// Absent on failure.
    std::optional<std::int64_t> actionableIncompleteCount(const std::function<bool(std::int64_t)>& excluding = {});
    /// Every row by externalId; absent on failure (never a partial map).
    std::optional<std::map<std::string, MailMetaRecord>> loadAllMeta();
    /// Status "success", attemptCount 0.
    void markSuccess(const std::string& externalId, std::optional<double> emlxMtime,
                     std::optional<std::int64_t> envelopeRowid, const std::optional<std::string>& reason);
    /// Status "empty", attemptCount + 1.
    void markEmpty(const std::string& externalId, std::optional<double> emlxMtime,
                   std::optional<std::int64_t> envelopeRowid, const std::optional<std::string>& reason);
    /// Status "failed", attemptCount + 1; the stored emlxMtime stays.
    void markFailed(const std::string& externalId, std::optional<std::int64_t> envelopeRowid,
                    const std::optional<std::string>& reason);
    MailStatusCounts statusCounts();
    /// Rows of `status` (all but "success" when absent), newest attempt first.
    std::vector<MailMetaRecord> incompleteRecords(const std::optional<std::string>& status, std::int64_t limit);
    /// "empty" rows with "no emlx yet" after attemptLimit attempts, and
    /// "success" rows with "summary only".
    std::vector<MailMetaRecord> revivableRecords();
    /// Those of the given mails that are still revivable become "pending".
    void reviveForRetry(const std::vector<std::string>& externalIds);
    /// Every row but "success" becomes "pending" with attemptCount 0.
    void resetIncomplete();
    /// Removes (with every row of theirs) at most 1000 mails that were "empty"
    /// after 10 attempts for over 30 days or "failed" for over 90 days.
    std::int64_t cleanupStaleMeta();

    // --- Copies ledger (mailFtsCopies) and clean-ups --------------------------

    /// Records the copies in one transaction; false when nothing was written.
    bool recordCopiesBatch(const std::vector<MailCopyEntry>& entries);
    std::set<std::int64_t> coveredEnvelopeRowids();
    /// Deletes the copies whose rowid is not in `keeping`; their number.
    std::int64_t pruneCopies(const std::set<std::int64_t>& keeping);
    /// Removes at most `limit` mails without any copy (never while no copy exists at all).
    std::int64_t deleteMessageIdsWithNoCopies(std::int64_t limit);
    /// The canonical copy of every mail that has resolved copies.
    std::map<std::string, std::int64_t> canonicalRowids();
    void setCanonicalRowid(std::int64_t rowid, const std::string& externalId);
    /// The stored mailbox of every mail's full-text row (scans the table).
    std::map<std::string, std::optional<std::string>> ftsMailboxes();
    /// Rewrites the mailbox of the mail's full-text rows; the rows changed.
    std::int64_t updateMailbox(const std::string& mailbox, const std::string& externalId);
    /// Removes placeholder mails whose Envelope Index row a real id holds too.
    std::int64_t purgeOrphanPlaceholders();
    /// Keeps the newest full-text row of every mail; the rows deleted.
    std::int64_t deduplicateByExternalId();
    /// The copies of one mail, its canonical one (the ledger's rowid) first,
    /// the others by ascending rowid.
    std::vector<MailCopy> copies(const std::string& externalId);

    // --- Index state (mailFtsIndexState) --------------------------------------

    MailIndexState getIndexState();
    void setIndexState(std::int64_t fingerprintHi, std::int64_t fingerprintLo, bool fullyCovered,
                       const std::string& dbVersion);

    // --- Content format ----------------------------------------------------------

    /// The texts appended to the mail, oldest first.
    std::vector<std::string> appendixTexts(const std::string& externalId);
    /// True when the text holds a marker line of the earlier layouts.
    static bool containsMarkerLine(std::string_view text);
    /// A column text of any earlier layout in the current one.
    static std::string currentFormatContent(std::string_view columnText);
    /// A stored content column (or its start, as a listing reads it) in the
    /// mail's own text, by the marks of its row (mailFtsPunctuation.marks);
    /// the column as it is when the marks don't fit it.
    static std::string shownText(std::string_view column, std::string_view marks);
    /// Rewrites rows of earlier layouts and folds the text of rows stored
    /// before the current folding with their marks, in transactions of at
    /// most `budgetSeconds` each, and records the format; the rows rewritten.
    /// Rows folded without marks (format 2) stay: their mails are listed to
    /// be read again (textsToReread). Once per file.
    std::int64_t migrateContentFormat(double budgetSeconds);

    /// A mail stored without the marks of its text, and its Envelope rowid
    /// when the ledger has one.
    struct TextToReread {
        std::string externalId;
        std::optional<std::int64_t> envelopeRowid;

        bool operator==(const TextToReread&) const = default;
    };
    /// Mails whose text is to be read again from their files, at most `limit`.
    std::vector<TextToReread> textsToReread(std::int64_t limit);
    /// The mail's text read again, written as upsertBatch writes it (with
    /// its attachment and appended texts and its marks), its subject, sender,
    /// mailbox and dates as stored; the mail leaves the list. False when it
    /// has no row (it leaves the list all the same) or the write failed.
    bool rewriteText(const std::string& externalId, const std::string& text);
    /// The mail leaves the list unread (its file can't be read again).
    void forgetTextToReread(const std::string& externalId);
    /// Indexes the trigrams of the mails stored before the substring index
    /// existed, in transactions of at most `budgetSeconds` each, until every
    /// mail is indexed; true when the index is complete. Searches scan for
    /// substrings until then.
    bool buildSubstringIndex(double budgetSeconds);

    // --- Writes --------------------------------------------------------------------

    /// Writes the mails in one transaction; per item whether it was written.
    /// Texts are stored in their indexed form (see the content column above).
    std::vector<bool> upsertBatch(const std::vector<UpsertItem>& items);
    /// Appends a text's blocks to the mail's content once; true when the text
    /// is part of the mail (now or before), false when the mail has no row.
    bool appendContent(const std::string& externalId, const std::string& rawText);
    /// Empties every mail table (the content format stays), all or nothing;
    /// true when the emptying committed.
    [[nodiscard]] bool clearAll();

    // --- Search and listings -------------------------------------------------------

    /// Newest mails (by dateReceived) matching the query text, at most `limit`.
    std::vector<MailSearchHit> search(std::string_view text, std::int64_t limit, bool inboxOnly, bool withPreview);
    /// Number of distinct mails matching; 0 for a text that gives no query,
    /// absent after a database error.
    std::optional<std::int64_t> count(std::string_view text);
    /// The MATCH texts of a trimmed search text.
    static MailMatchExpression matchExpression(std::string_view trimmedText);
    /// The word groups of one term (a starred word ends in "*").
    static std::vector<std::vector<std::string>> termGroups(std::string_view term);
    /// The MATCH text of the trigram index for a text (MailFtsQueryText.cpp);
    /// nothing when the index can't serve it.
    static std::optional<std::string> substringMatchText(std::string_view text);

    /// Newest mails, at most `limit`.
    std::vector<MailSearchHit> recent(std::int64_t limit);
    /// Rows of the full-text table; 0 without a connection or after a failure.
    std::int64_t rowCount();
    /// Newest mails with a resolved copy in a matching mailbox, at most `limit`.
    std::vector<MailSearchHit> mailsInMailbox(const std::string& mailbox, MailboxMatch match, std::int64_t limit);
    /// The mail stored under the id, else under its normalised Message-ID with
    /// and without angle brackets. Opens the database again when it has no connection.
    std::optional<MailDetailRecord> find(const std::string& externalId);

    // --- Attachment ledger (mailFtsAttachments) -------------------------------------

    /// Records the mail's attachment parts in one transaction: new parts as
    /// pending (awaitingDownload when missing), awaited parts now available
    /// back to pending. Never deletes.
    void syncAttachments(const std::string& externalId, const std::vector<MailAttachmentRef>& refs, double now);
    /// Sets the mail's attachmentScan (1 listed, 2 no readable message file).
    void markAttachmentsScanned(const std::string& externalId, std::int64_t value);
    /// Mails listed in no attachment scan yet, newest Envelope rowid first.
    std::vector<MailAwaitingAttachmentScan> mailsWithoutAttachmentScan(std::int64_t limit);
    std::int64_t mailsWithoutAttachmentScanCount();
    /// The mail's attachment records in part-id order.
    std::vector<MailAttachmentRecord> attachments(const std::string& externalId);
    /// Rows per state; states without rows are absent.
    std::map<MailAttachmentState, std::int64_t> attachmentStateCounts();
    /// Attachments whose text is searchable (done, with text).
    std::int64_t attachmentCounts();
    /// Deletes attachment rows of mails without a ledger row; their number.
    std::int64_t deleteOrphanAttachments();

    // --- Attachment work queue (MailFtsAttachmentQueue.cpp) -------------------------

    /// Mails with a due attachment (pending, or failed with its back-off
    /// passed), newest Envelope rowid first.
    std::vector<std::string> mailsWithDueAttachments(std::int64_t limit, double now);
    /// The mail's due attachments in part-id order.
    std::vector<MailAttachmentRecord> dueAttachments(const std::string& externalId, double now);
    /// Writes one outcome and appends its text's new blocks to the mail's
    /// full-text row, in one transaction.
    void completeAttachment(const std::string& externalId, const std::string& partId,
                            const MailAttachmentOutcome& outcome, std::int64_t settingsHash, double now);
    /// Awaiting-download rows after `cursor` in (externalId, partId) order:
    /// those first seen within 7 days, and older ones not looked at for 6 hours.
    std::vector<MailAwaitingAttachment> awaitingAttachments(std::int64_t limit,
                                                            const std::optional<MailAttachmentCursor>& cursor,
                                                            double now);
    /// Stamps lastAttemptAt of the mail's awaiting-download rows.
    void touchAwaitingAttachments(const std::string& externalId, double now);
    /// The settings hash an outcome of a kind and reason gets under the current settings.
    using SettingsHashRule = std::function<std::int64_t(MailAttachmentKind, const std::optional<std::string>&)>;
    /// Done, noText and skipped rows with one of `reasons` whose stored settings
    /// hash differs from `rule`'s become pending again; their number.
    std::int64_t reopenAttachments(const std::vector<std::string>& reasons, const SettingsHashRule& rule);

private:
    class Session;
    using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

    struct SearchFilter {
        std::string matchWhere;
        std::vector<SqlValue> matchBindings;
        std::optional<std::string> likeWhere;
        std::vector<SqlValue> likeBindings;
        std::optional<std::string> storedLikeWhere; ///< likeWhere on mailFtsVirtualTable_content's columns
        std::optional<std::string> substringMatch;  ///< trigrams for mailFtsSubstrings, when it can serve
        std::optional<std::string> wordPiece;       ///< the text as a piece of a full-text word, when it is one
        std::string scope;
        std::string preview;
    };

    void open();
    void initSchema(bool firstOpen);
    void createAttachmentTables();
    void createSubstringIndex();
    /// Replays the queued changes of indexed rows into the substring index;
    /// called inside the transaction of a write of the full-text table.
    void applySubstringChanges();
    /// Empties the substring index and its queue; for a full-text table just emptied.
    void clearSubstringIndex();
    bool substringIndexReady();
    bool wordIndexReady();
    /// Whether the build of the index whose state `stateTable` keeps is
    /// complete; `known` caches a yes.
    bool indexComplete(const char* stateTable, bool& known);
    /// Builds one index of the rows in docid order, `index` taking the rows
    /// of a docid range (an SQL condition); the rows indexed, absent without
    /// a state row.
    std::optional<std::int64_t> buildInSlices(const std::string& stateTable, double budgetSeconds,
                                              const std::function<std::int64_t(const std::string&)>& index);
    /// Adds the words of every column of the rows to mailFtsWords; the rows read.
    std::int64_t addWords(SQLite::Statement& rows);
    /// The words that hold `piece` (its trigram MATCH text beside it); absent
    /// while the word index is not complete or when more than a few hold it.
    std::optional<std::vector<std::string>> wordsHolding(const std::string& piece, const std::string& trigramMatch);
    /// The text folded as the full-text index folds its words, when every
    /// character of it is a word character there; else absent.
    static std::optional<std::string> wordPiece(std::string_view text);
    void backfillMetaFromFts();
    void noteDamage(const std::exception& error);
    void noteFailure(std::string_view prefix, const std::exception& error);
    void printFailure(std::string_view prefix, const std::exception& error);
    /// Finalizes the kept statements, then closes the connection.
    void dropConnection();
    void closeKeepingSideFiles();
    void setAsideDamagedFile();
    void recoverIfDamaged();
    void followReplacedFile();
    double now() const;

    void upsertMeta(const std::string& externalId, std::string_view status, std::optional<double> emlxMtime,
                    const std::optional<std::string>& reason, std::optional<std::int64_t> envelopeRowid);
    void purgeMail(const std::string& externalId, bool includingCopies);
    std::vector<MailMetaRecord> metaRecords(const std::string& sql, const std::vector<SqlValue>& bindings,
                                            std::string_view failurePrefix);
    std::vector<std::string> attachmentTexts(const std::string& externalId);
    void readAppendixTexts(const std::string& externalId, std::vector<std::string>& texts);
    void writeEntry(const UpsertItem& item);
    /// The row's marks: replaced, or removed when there are none.
    void storeMarks(std::int64_t docid, const std::string& marks);
    /// Appends a text in its shown form to the row's column, whose length is
    /// `columnBytes`, and its marks to the row's.
    void appendToColumn(std::int64_t docid, std::size_t columnBytes, const std::string& shown);
    void appendAttachmentText(const std::string& externalId, const std::string& text);
    template <typename Body> void inSavepoint(Body&& body);
    bool migrateContentRow(std::int64_t rowid, bool earlierLayout);
    void cleanStoredTexts(const std::string& table, const std::string& key);
    std::optional<MailDetailRecord> findRow(const std::string& externalId);

    static std::optional<SearchFilter> searchFilter(std::string_view text, bool inboxOnly);
    /// Whether the newest `limit` of `matches` rows are found sooner by a walk
    /// of the date index than by a sort of the matches.
    bool newestThroughDateIndex(std::size_t matches, std::int64_t limit);
    /// Snippets by docid, as the snippet column gave them.
    using Snippets = std::unordered_map<std::int64_t, std::optional<std::string>>;
    /// The docids of the rows the filter's full-text query (and scope)
    /// matches, ascending; absent after a database error. With `snippets`,
    /// the query makes the snippets of the matches that may be among the
    /// newest `limit` (internal/MailSnippetChoice.hpp).
    std::optional<std::vector<std::int64_t>> matchingDocids(const SearchFilter& filter, std::int64_t limit,
                                                            Snippets* snippets);
    /// Adds the snippets that `docids` lack; false after a database error.
    bool addSnippets(const SearchFilter& filter, const std::vector<std::int64_t>& docids, Snippets& snippets);
    /// The newest `limit` of `matches` (ascending docids); the date index is
    /// walked only for a search of all mailboxes.
    std::vector<std::int64_t> newestDocids(const std::vector<std::int64_t>& matches, std::int64_t limit,
                                           bool allMailboxes);
    /// Docids as a JSON array, for json_each.
    static std::string docidList(const std::vector<std::int64_t>& docids);
    /// An SQL text and its bindings.
    using SqlPart = std::pair<std::string, std::vector<SqlValue>>;
    /// The rows a substring search tests with LIKE: a query of docids and
    /// its bindings; absent when every row is to be tested.
    std::optional<SqlPart> substringCandidates(const SearchFilter& filter);
    /// How a substring search finds its newest hits.
    enum class SubstringPlan {
        noCandidates, ///< the candidates are known to be none: nothing to test
        sortHits,     ///< test every candidate (every row without candidates), sort the hits
        walkDateIndex ///< test the rows from the newest until the limit
    };
    SubstringPlan substringPlan(const SearchFilter& filter, const std::optional<SqlPart>& candidates,
                                std::int64_t limit);
    /// The condition of the substring search on mailFtsVirtualTable, and its bindings.
    SqlPart substringWhere(const SearchFilter& filter, const std::optional<SqlPart>& candidates);
    /// The hits of the rows `sql` reads; with `snippets`, the preview column
    /// holds the docid whose snippet the hit shows.
    std::vector<MailSearchHit> search(const std::string& sql, const std::vector<SqlValue>& bindings,
                                      const Snippets* snippets = nullptr);
    std::optional<std::int64_t> searchCount(const std::string& sql, const std::vector<SqlValue>& bindings);
    /// The number of distinct externalIds of the rows of mailFtsVirtualTable
    /// that the condition matches; absent after a database error.
    std::optional<std::int64_t> distinctMails(const std::string& where, const std::vector<SqlValue>& bindings);
    std::vector<MailSearchHit> listing(const std::string& sql, const std::vector<SqlValue>& bindings,
                                       std::string_view failurePrefix);

    const platform::Clock& clock;
    const std::filesystem::path directory;
    const std::filesystem::path file;

    mutable std::mutex mutex;
    // Guarded by mutex: the snippet choice that answers the connection's SQL
    // function while a search runs (declared before connection: outlives it).
    internal::SnippetChoice* snippetChoice = nullptr;
    std::unique_ptr<SQLite::Database> connection; // guarded by mutex
    // Guarded by mutex: the searches' statements, kept prepared (declared
    // after connection: finalized before it).
    std::unique_ptr<storage::StatementCache> statements;
    std::uint64_t fileDevice = 0;                 // guarded by mutex: device and inode of the file
    std::uint64_t fileInode = 0;                  //   `connection` opened
    std::uint64_t seenReplacements = 0;           // guarded by mutex: replacementCount() at the last check
    bool damaged = false;                         // guarded by mutex: a statement found the file damaged
    bool recreated = false;                       // guarded by mutex
    bool dateIndex = false;                       // guarded by mutex: the stored rows have an index on dateReceived
    bool substringIndex = false;                  // guarded by mutex: the file has the substring index tables
    bool substringIndexComplete = false;          // guarded by mutex: mailFtsSubstrings holds every row
    bool wordIndexComplete = false;               // guarded by mutex: mailFtsWords holds every row's words
};

} // namespace trovix::mail
