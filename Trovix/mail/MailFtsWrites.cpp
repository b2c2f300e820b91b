// The write paths of mail text: a batch of mails in one transaction, text
// appended to one mail later, and clearing the whole index.
//
// Writing one mail (key K = rowKey(externalId), its rows found by the match
// text of K and the externalId):
//   1. read the mail's appended texts (mailFtsAppendix, oldest first);
//   2. with appended texts: read its attachment texts, delete its rows;
//      without: read its rows; when none holds a legacy marker line, read the
//      attachment texts and delete the rows; when one does, read the
//      attachment texts and leave the rows (the duplicate clean-up keeps the
//      newest row later);
//   3. the new content is the item's text followed by the sections of the
//      blocks of every attachment text, then every appended text, each
//      distinct body once, in its indexed form (internal/MailIndexText.hpp),
//      its marks beside it in mailFtsPunctuation; subject, sender and
//      mailbox lose their control characters only;
//   4. insert the new row and its marks; the mail needs no reading again.
// So a mail written again keeps every section its attachments and appended
// texts provide.

#include "Trovix/mail/MailFtsSqlite.hpp"

#include "Trovix/mail/internal/MailFtsSession.hpp"
#include "Trovix/mail/internal/MailFtsSql.hpp"
#include "Trovix/mail/internal/MailIndexText.hpp"
#include "Trovix/mail/internal/MarkerLines.hpp"
#include "UlaTools/Log.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <set>

namespace trovix::mail {

using internal::bindAll;
using internal::optionalValue;
using internal::textColumn;

namespace {

double storedDate(const std::optional<platform::WallTime>& date) {
    return date ? std::chrono::duration<double>(date->time_since_epoch()).count() : 0;
}

} // namespace

// Rolls back only the body's own writes when it fails; the body's failure is
// the one passed on, even when the savepoint statements fail too.
void MailFtsSqlite::writeEntry(const UpsertItem& item) {
    const auto key = rowKey(item.externalId);
    const auto match = internal::rowKeyMatchText(key);
    auto deleteRows = [&] {
        SQLite::Statement marks(*connection,
                                "DELETE FROM mailFtsPunctuation WHERE docid IN (SELECT docid FROM mailFtsVirtualTable "
                                "WHERE mailFtsVirtualTable MATCH ? AND externalId = ?)");
        bindAll(marks, {match, item.externalId});
        marks.exec();
        SQLite::Statement remove(
            *connection, "DELETE FROM mailFtsVirtualTable WHERE mailFtsVirtualTable MATCH ? AND externalId = ?");
        bindAll(remove, {match, item.externalId});
        remove.exec();
    };

    std::vector<std::string> appended;
    readAppendixTexts(item.externalId, appended);
    std::vector<std::string> attached;
    if (!appended.empty()) {
        attached = attachmentTexts(item.externalId);
        deleteRows();
    } else {
        bool legacyRow = false;
        {
            SQLite::Statement rows(*connection, "SELECT content FROM mailFtsVirtualTable "
                                                "WHERE mailFtsVirtualTable MATCH ? AND externalId = ?");
            bindAll(rows, {match, item.externalId});
            while (rows.executeStep())
                if (const auto content = textColumn(rows.getColumn(0)); content && internal::hasLegacyMarker(*content))
                    legacyRow = true;
        }
        attached = attachmentTexts(item.externalId);
        if (!legacyRow) deleteRows();
    }

    std::vector<StructuredBlock> kept;
    std::set<std::string> bodies;
    for (const auto* texts : {&attached, &appended})
        for (const auto& text : *texts)
            for (auto& block : StructuredBlock::parse(text))
                if (bodies.insert(block.body).second) kept.push_back(std::move(block));
    const auto column =
        internal::indexedColumn(internal::storedMailText(item.content) + StructuredBlock::sectionText(kept));

    SQLite::Statement insert(*connection,
                             "INSERT INTO mailFtsVirtualTable (externalId, subject, sender, mailbox, "
                             "dateSent, dateReceived, contentHash, content) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    const auto shown = [](const std::optional<std::string>& text) {
        return optionalValue(text ? std::optional(internal::storedMailText(*text)) : std::nullopt);
    };
    bindAll(insert, {item.externalId, shown(item.subject), shown(item.sender), shown(item.mailbox),
                     storedDate(item.dateSent), storedDate(item.dateReceived), key, column.text});
    insert.exec();
    storeMarks(connection->getLastInsertRowid(), column.marks);
    SQLite::Statement reread(*connection, "DELETE FROM mailFtsTextsToReread WHERE externalId = ?");
    reread.bind(1, item.externalId);
    reread.exec();
}

void MailFtsSqlite::storeMarks(std::int64_t docid, const std::string& marks) {
    // Also where there are none: a row that had the docid before may have left its own.
    SQLite::Statement store(*connection,
                            marks.empty() ? "DELETE FROM mailFtsPunctuation WHERE docid = ?1"
                                          : "INSERT OR REPLACE INTO mailFtsPunctuation (docid, marks) VALUES (?1, ?2)");
    store.bind(1, docid);
    if (!marks.empty()) store.bind(2, marks);
    store.exec();
}

void MailFtsSqlite::appendToColumn(std::int64_t docid, std::size_t columnBytes, const std::string& shown) {
    const auto column = internal::indexedColumn(shown, columnBytes);
    SQLite::Statement update(*connection,
                             "UPDATE mailFtsVirtualTable SET content = COALESCE(content, '') || ? WHERE docid = ?");
    bindAll(update, {column.text, docid});
    update.exec();
    if (column.marks.empty()) return;
    SQLite::Statement marks(*connection, "INSERT INTO mailFtsPunctuation (docid, marks) VALUES (?, ?) "
                                         "ON CONFLICT(docid) DO UPDATE SET marks = marks || excluded.marks");
    bindAll(marks, {docid, column.marks});
    marks.exec();
}

std::vector<bool> MailFtsSqlite::upsertBatch(const std::vector<UpsertItem>& items) {
    Session session(*this);
    if (!connection || items.empty()) return {};
    std::vector<bool> written(items.size(), false);
    try {
        internal::ImmediateTransaction transaction(*connection);
        for (std::size_t i = 0; i < items.size(); ++i) {
            try {
                inSavepoint([&] { writeEntry(items[i]); });
                written[i] = true;
            } catch (const std::exception& failure) {
                noteFailure("MailFtsSqlite batch entry failed for " + items[i].externalId + ": ", failure);
                // A failure that ended the transaction (SQLite rolled it back) ends the batch.
                if (sqlite3_get_autocommit(connection->getHandle())) throw;
            }
        }
        applySubstringChanges();
        transaction.commit();
        return written;
    } catch (const std::exception& failure) {
        noteFailure("MailFtsSqlite batch transaction failed: ", failure);
        return std::vector<bool>(items.size(), false);
    }
}

bool MailFtsSqlite::appendContent(const std::string& externalId, const std::string& rawText) {
    Session session(*this);
    if (!connection) return false;
    // The raw text is kept (for its names and pages) as it is shown; the
    // content column takes its blocks in their indexed form.
    const auto text = internal::storedMailText(rawText);
    const auto sections = StructuredBlock::sectionText(StructuredBlock::parse(text));
    try {
        {
            SQLite::Statement known(*connection,
                                    "SELECT COUNT(*) FROM mailFtsAppendix WHERE externalId = ? AND text = ?");
            bindAll(known, {externalId, text});
            if (known.executeStep() && internal::integerColumn(known.getColumn(0)).value_or(0) > 0) return true;
        }
        internal::ImmediateTransaction transaction(*connection);
        std::vector<std::pair<std::int64_t, std::size_t>> rows; // docid, bytes of its column
        {
            SQLite::Statement query(*connection, "SELECT docid, COALESCE(length(CAST(content AS BLOB)), 0) FROM "
                                                 "mailFtsVirtualTable WHERE mailFtsVirtualTable MATCH ? AND "
                                                 "externalId = ?");
            bindAll(query, {internal::rowKeyMatchText(rowKey(externalId)), externalId});
            while (query.executeStep())
                if (const auto docid = internal::integerColumn(query.getColumn(0)))
                    rows.emplace_back(*docid, static_cast<std::size_t>(query.getColumn(1).getInt64()));
        }
        for (const auto& [docid, bytes] : rows) appendToColumn(docid, bytes, sections);
        const bool changed = !rows.empty();
        if (changed) {
            SQLite::Statement insert(*connection,
                                     "INSERT INTO mailFtsAppendix (externalId, text, createdAt) VALUES (?, ?, ?)");
            bindAll(insert, {externalId, text, now()});
            insert.exec();
        }
        applySubstringChanges();
        transaction.commit();
        return changed;
    } catch (const std::exception& failure) {
        noteFailure("MailFtsSqlite.appendContent failed for " + externalId + ": ", failure);
        return false;
    }
}

bool MailFtsSqlite::clearAll() {
    Session session(*this);
    if (!connection) return false;
    try {
        internal::ImmediateTransaction transaction(*connection);
        for (const char* statement :
             {"DELETE FROM mailFtsVirtualTable", "DELETE FROM mailFtsPunctuation", "DELETE FROM mailFtsTextsToReread",
              "DELETE FROM mailFtsMeta", "DELETE FROM mailFtsCopies", "DELETE FROM mailFtsIndexState",
              "DELETE FROM mailFtsAppendix", "DELETE FROM mailFtsAttachments"})
            connection->exec(statement);
        clearSubstringIndex();
        transaction.commit();
        return true;
    } catch (const std::exception& failure) {
        printFailure("MailFtsSqlite clearAll error: ", failure);
        return false;
    }
}

} // namespace trovix::mail
