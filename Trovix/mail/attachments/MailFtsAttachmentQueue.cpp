// The attachment ledger as the attachment worker's queue of work: which
// attachments are due, writing one outcome and appending its text to the
// mail's full-text row, paging through attachments Mail has not downloaded
// yet, and reopening outcomes whose settings changed.
//
// Due: "pending", or "failed" with fewer than 5 failures and its back-off of
// 300 s * 2^(failures - 1) passed since the last attempt (a missing last
// attempt counts as time 0).
#include "Trovix/mail/MailFtsSqlite.hpp"

#include "Trovix/mail/attachments/MailAttachmentListing.hpp"
#include "Trovix/mail/internal/MailFtsSession.hpp"
#include "Trovix/mail/internal/MailFtsSql.hpp"
#include "Trovix/mail/internal/MailIndexText.hpp"
#include "UlaTools/Log.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <algorithm>

namespace trovix::mail {

using internal::bindAll;
using internal::integerColumn;
using internal::optionalValue;
using internal::realColumn;
using internal::textColumn;

namespace {

// The one placeholder takes the current time. After the third failure the wait is 300 * (1 << 2) =
// 1200 s, and a fifth failure leaves the row failed for good unless something reopens it.
// dueAttachments() repeats this test in C++, so a change to the limit or the back-off has to be
// made in both places.
constexpr const char* dueCondition =
    "(state = 'pending' OR (state = 'failed' AND attemptCount < 5 AND "
    "COALESCE(lastAttemptAt, 0) + 300 * (1 << MAX(attemptCount - 1, 0)) <= ?))";

// Rows first seen within these seven days are offered on every call, whatever their last check.
constexpr double awaitingFreshSeconds = 604800;
// Older rows are offered again only once six hours have passed since their last check.
constexpr double awaitingRecheckSeconds = 21600;

} // namespace

// Picks mails rather than parts: GROUP BY folds several due parts of one mail into one entry, and
// dueAttachments() then names the parts. The highest envelopeRowid comes first; a mail without a
// row in mailFtsMeta counts as 0. If reading fails midway, the mails collected so far are still
// returned.
std::vector<std::string> MailFtsSqlite::mailsWithDueAttachments(std::int64_t limit, double now) {
    Session session(*this);
    std::vector<std::string> mails;
    if (!connection) return mails;
    try {
        SQLite::Statement query(*connection, std::string("SELECT externalId, COALESCE((SELECT envelopeRowid FROM "
                                                         "mailFtsMeta m WHERE m.externalId = "
                                                         "mailFtsAttachments.externalId), 0) AS newest "
                                                         "FROM mailFtsAttachments WHERE ") +
                                                 dueCondition + " GROUP BY externalId ORDER BY newest DESC LIMIT ?");
        // The order matters: the placeholder inside dueCondition precedes the one of LIMIT.
        bindAll(query, {now, limit});
        while (query.executeStep())
            if (auto externalId = textColumn(query.getColumn(0))) mails.push_back(std::move(*externalId));
    } catch (const std::exception& failure) {
        noteFailure("MailFtsSqlite.mailsWithDueAttachments failed: ", failure);
    }
    return mails;
}

// Filters the rows of attachments(), so the result keeps that method's part order and is empty
// when the database is not open. It needs no Session of its own because it touches only the
// returned copies.
std::vector<MailAttachmentRecord> MailFtsSqlite::dueAttachments(const std::string& externalId, double now) {
    std::vector<MailAttachmentRecord> due;
    for (auto& record : attachments(externalId)) {
        // The attempt limit is tested before the shift, which keeps the shift small, and max()
        // keeps it from going negative at 0 failures. With 2 failures and a last attempt at 1000,
        // the part is due from 1000 + 600 = 1600 on.
        const bool failedAndRested =
            record.state == MailAttachmentState::failed && record.attemptCount < attemptLimit &&
            record.lastAttemptAt.value_or(0) + 300.0 * double(std::int64_t{1} << std::max<std::int64_t>(
                                                                 record.attemptCount - 1, 0)) <=
                now;
        if (record.state == MailAttachmentState::pending || failedAndRested) due.push_back(std::move(record));
    }
    return due;
}

// Works inside the caller's Session and transaction: it checks neither the connection nor catches
// exceptions, so completeAttachment() can undo a failed append. The MATCH on the row key finds
// candidates through the full-text index, and the comparison of externalId then confirms the mail.
void MailFtsSqlite::appendAttachmentText(const std::string& externalId, const std::string& text) {
    SQLite::Statement query(*connection, "SELECT rowid, content FROM mailFtsVirtualTable "
                                         "WHERE mailFtsVirtualTable MATCH ? AND externalId = ?");
    bindAll(query, {internal::rowKeyMatchText(rowKey(externalId)), externalId});
    std::optional<std::int64_t> target;
    std::string content;
    // Stepping to the end finishes the read before appendToColumn() is called below.
    while (query.executeStep())
        if (const auto rowid = integerColumn(query.getColumn(0))) {
            target = rowid;
            content = textColumn(query.getColumn(1)).value_or("");
        }
    // A mail without a full-text row gets nothing appended; its text stays in the ledger, where
    // attachmentTexts() can still read it.
    if (!target) return;
    // The column holds bodies in their indexed form.
    std::vector<StructuredBlock> fresh;
    // A block whose indexed body already occurs anywhere in the column is dropped, so completing
    // the same attachment twice does not add its text twice. The body must go through
    // indexedMailText() first, or the comparison would be between two different forms.
    for (auto& block : StructuredBlock::parse(text))
        if (content.find(internal::indexedMailText(block.body)) == std::string::npos) fresh.push_back(std::move(block));
    if (fresh.empty()) return;
    appendToColumn(*target, content.size(), StructuredBlock::sectionText(fresh));
}

// Writes the outcome and its full-text addition in one transaction, so both become visible
// together. The row also records the settings hash, which reopenAttachments() later compares with
// the current one.
void MailFtsSqlite::completeAttachment(const std::string& externalId, const std::string& partId,
                                       const MailAttachmentOutcome& outcome, std::int64_t settingsHash, double now) {
    Session session(*this);
    if (!connection) return;
    try {
        internal::ImmediateTransaction transaction(*connection);
        const std::string state(rawValue(outcome.state));
        // COALESCE keeps the earlier text and page counts when the outcome brings none, whereas
        // reason is replaced even by NULL. The CASE reads attemptCount as it was before the
        // update: a second failure turns 1 into 2, and the part rests 600 s. Other outcomes leave
        // the count alone.
        SQLite::Statement update(*connection,
                                 "UPDATE mailFtsAttachments SET state = ?, reason = ?, text = COALESCE(?, text), "
                                 "pagesDone = COALESCE(?, pagesDone), pagesTotal = COALESCE(?, pagesTotal), "
                                 "attemptCount = CASE WHEN ? = 'failed' THEN attemptCount + 1 ELSE attemptCount END, "
                                 "lastAttemptAt = ?, settingsHash = ? WHERE externalId = ? AND partId = ?");
        const auto text = outcome.text ? std::optional(internal::storedMailText(*outcome.text)) : std::nullopt;
        // The state is bound twice, first as the new value and again for the CASE that counts
        // failures.
        bindAll(update, {state, optionalValue(outcome.reason), optionalValue(text),
                         optionalValue(outcome.pagesDone), optionalValue(outcome.pagesTotal), state, now, settingsHash,
                         externalId, partId});
        update.exec();
        if (text && !text->empty()) {
            try {
                // The savepoint confines a failed append to itself, so the ledger update above can
                // still be committed.
                inSavepoint([&] { appendAttachmentText(externalId, *text); });
            } catch (const std::exception& appendFailure) {
                // A failure that ended the transaction takes the outcome with it.
                if (sqlite3_get_autocommit(connection->getHandle()) != 0) throw;
                ula::logMessage("MailFtsSqlite.completeAttachment: FTS-Nachtrag fuer " + externalId + " " + partId +
                                " gescheitert, Ergebnis bleibt im Ledger: " + appendFailure.what());
            }
        }
        // Runs before the commit, also for outcomes without text, so that its writes share the
        // fate of the outcome.
        applySubstringChanges();
        transaction.commit();
    } catch (const std::exception& failure) {
        noteFailure("MailFtsSqlite.completeAttachment failed for " + externalId + " " + partId + ": ", failure);
    }
}

// Pages by key instead of by offset: the cursor is the externalId and partId of the last row seen,
// and only rows after it are returned. Rows that leave the state between two calls therefore don't
// shift the next page.
std::vector<MailAwaitingAttachment>
MailFtsSqlite::awaitingAttachments(std::int64_t limit, const std::optional<MailAttachmentCursor>& cursor, double now) {
    Session session(*this);
    std::vector<MailAwaitingAttachment> rows;
    if (!connection) return rows;
    try {
        // The cursor comparison and ORDER BY must use the same columns in the same order, or pages
        // would skip or repeat rows. Both use SQL text order, in which part 10 comes before part
        // 2.
        SQLite::Statement query(*connection, "SELECT externalId, partId, lastAttemptAt, firstSeenAt "
                                             "FROM mailFtsAttachments WHERE state = 'awaitingDownload' "
                                             "AND (firstSeenAt > ? OR COALESCE(lastAttemptAt, 0) < ?) "
                                             "AND (externalId > ? OR (externalId = ? AND partId > ?)) "
                                             "ORDER BY externalId, partId LIMIT ?");
        const std::string afterId = cursor ? cursor->first : "";
        const std::string afterPart = cursor ? cursor->second : "";
        // With now at 1000000, a row qualifies if first seen after 395200 or last checked before
        // 978400. The mail id is bound twice, once for later mails and once for later parts of the
        // same mail.
        bindAll(query, {now - awaitingFreshSeconds, now - awaitingRecheckSeconds, afterId, afterId, afterPart, limit});
        while (query.executeStep()) {
            auto externalId = textColumn(query.getColumn(0));
            auto partId = textColumn(query.getColumn(1));
            // Skipped rows still count towards LIMIT, so a page can be shorter than the limit
            // although more rows follow.
            if (!externalId || !partId) continue;
            rows.push_back({std::move(*externalId), std::move(*partId), realColumn(query.getColumn(2)),
                            realColumn(query.getColumn(3)).value_or(now)});
        }
    } catch (const std::exception& failure) {
        noteFailure("MailFtsSqlite.awaitingAttachments failed: ", failure);
    }
    return rows;
}

// Records a download check for every awaiting part of the mail. State and failure count stay as
// they are; the new time holds back only rows older than awaitingFreshSeconds.
void MailFtsSqlite::touchAwaitingAttachments(const std::string& externalId, double now) {
    Session session(*this);
    if (!connection) return;
    try {
        SQLite::Statement update(*connection, "UPDATE mailFtsAttachments SET lastAttemptAt = ? "
                                              "WHERE externalId = ? AND state = 'awaitingDownload'");
        bindAll(update, {now, externalId});
        update.exec();
    } catch (const std::exception& failure) {
        noteFailure("MailFtsSqlite.touchAwaitingAttachments failed: ", failure);
    }
}

// Reopens finished parts whose outcome depended on a setting that has changed since. The rule
// yields the present hash for a part's kind and reason: a row with reason "size" stored under 20
// is reopened when the rule now gives 50 and left alone when it still gives 20. Returns the number
// of reopened rows, or 0 on failure.
std::int64_t MailFtsSqlite::reopenAttachments(const std::vector<std::string>& reasons, const SettingsHashRule& rule) {
    Session session(*this);
    if (!connection || reasons.empty()) return 0;
    try {
        // The reasons are bound, never spliced into the statement.
        std::string placeholders;
        std::vector<SqlValue> bindings;
        // Two reasons give the list "?, ?" and two bindings in the same order.
        for (const auto& reason : reasons) {
            placeholders += placeholders.empty() ? "?" : ", ?";
            bindings.emplace_back(reason);
        }
        // Matches are collected first and written after the SELECT has gone out of scope, so no
        // row changes under a running query.
        std::vector<std::pair<std::string, std::string>> reopened;
        {
            SQLite::Statement query(*connection, "SELECT externalId, partId, kind, reason, settingsHash "
                                                 "FROM mailFtsAttachments WHERE state IN ('skipped', 'noText', "
                                                 "'done') AND reason IN (" +
                                                     placeholders + ")");
            bindAll(query, bindings);
            while (query.executeStep()) {
                auto externalId = textColumn(query.getColumn(0));
                auto partId = textColumn(query.getColumn(1));
                if (!externalId || !partId) continue;
                const auto kindText = textColumn(query.getColumn(2));
                const auto kind = kindText ? mailAttachmentKind(*kindText).value_or(MailAttachmentKind::other)
                                           : MailAttachmentKind::other;
                // A row without a stored hash reads as -1, which differs from every hash of 0 or
                // more and so reopens the row.
                const auto stored = integerColumn(query.getColumn(4)).value_or(-1);
                if (stored != rule(kind, textColumn(query.getColumn(3))))
                    reopened.emplace_back(std::move(*externalId), std::move(*partId));
            }
        }
        // Nothing to reopen means no write transaction is started.
        if (reopened.empty()) return 0;
        internal::ImmediateTransaction transaction(*connection);
        for (const auto& [externalId, partId] : reopened) {
            // Resetting the count gives the part its full number of attempts again. Its old text
            // stays until a new outcome brings text.
            SQLite::Statement update(*connection, "UPDATE mailFtsAttachments SET state = 'pending', attemptCount = 0 "
                                                  "WHERE externalId = ? AND partId = ?");
            bindAll(update, {externalId, partId});
            update.exec();
        }
        transaction.commit();
        return static_cast<std::int64_t>(reopened.size());
    } catch (const std::exception& failure) {
        noteFailure("MailFtsSqlite.reopenAttachments failed: ", failure);
        return 0;
    }
}

} // namespace trovix::mail
