// The content column of mailFtsVirtualTable and its one-time migration.
//
// Layout (PRAGMA user_version = 3 once a migration run completed; 2 was the
// same without marks, 1 the same layout with text as it came, 0 the earlier
// layouts):
//
//   | piece          | form                                                    |
//   |----------------|---------------------------------------------------------|
//   | base text      | the mail's text as the indexer wrote it                 |
//   | section, 0..n  | "\n\n" U+001E, then the body of one block               |
//   | block body     | a block's text without its marker line, trimmed of      |
//   |                | white space and line breaks; never empty                |
//
// Nothing follows the last body. The base text and every body are in their
// indexed form (internal/MailIndexText.hpp): no control characters but tab,
// line feed and carriage return, punctuation beyond ASCII turned into blanks,
// which the row's marks (mailFtsPunctuation, by docid) give back to readers.
// Names and page numbers stay in the raw texts
// (mailFtsAppendix.text and the attachment rows); the column keeps bodies only.
// Rows of earlier layouts may hold marker lines and U+001E without the
// separator's line feeds; currentFormatContent() rewrites them.
//
// A raw text is cut into blocks at its marker lines (internal/MarkerLines.hpp).
// A block's marker is its marker line without "[", "]" and the line feed at
// either end. Its name is the marker's text before the last " page ", trimmed
// of spaces and tabs (none when the marker starts with "page ", or that text is
// empty); its page is the number after the last blank-separated word "page".

#include "Trovix/mail/MailFtsSqlite.hpp"

#include "Trovix/mail/internal/MailFtsSession.hpp"
#include "Trovix/mail/internal/MailFtsSql.hpp"
#include "Trovix/mail/internal/MailIndexText.hpp"
#include "Trovix/mail/internal/MailText.hpp"
#include "Trovix/mail/internal/MarkerLines.hpp"
#include "UlaTools/Log.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <set>

namespace trovix::mail {

using internal::integerColumn;
using internal::textColumn;

namespace {

constexpr char recordSeparator = '\x1E';

std::optional<std::string> blockName(std::string_view marker) {
    if (marker.starts_with("page ")) return std::nullopt;
    const auto at = marker.rfind(" page ");
    if (at == std::string_view::npos) return std::nullopt;
    const auto name = internal::trimmingSpacesAndTabs(marker.substr(0, at));
    if (name.empty()) return std::nullopt;
    return std::string(name);
}

std::optional<std::int64_t> blockPage(std::string_view marker) {
    std::vector<std::string_view> words;
    for (auto word : internal::splitKeepingEmpty(marker, ' '))
        if (!word.empty()) words.push_back(word);
    for (std::size_t i = words.size(); i-- > 0;) {
        if (words[i] != "page") continue;
        if (i + 1 == words.size()) return std::nullopt;
        if (auto page = internal::parseDecimal(words[i + 1])) return static_cast<std::int64_t>(*page);
        return std::nullopt;
    }
    return std::nullopt;
}

// ICU's \s: tab, line feed, form feed, carriage return and general category Z.
bool isRegexSpace(UChar32 c) {
    if (c == '\t' || c == '\n' || c == '\f' || c == '\r') return true;
    const auto category = u_charType(c);
    return category == U_SPACE_SEPARATOR || category == U_LINE_SEPARATOR || category == U_PARAGRAPH_SEPARATOR;
}

// The text without its trailing white space (what replacing "\s+$" removes).
std::string_view withoutTrailingSpace(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    auto end = static_cast<std::int32_t>(text.size());
    while (end > 0) {
        std::int32_t at = end;
        UChar32 c = 0;
        U8_PREV(bytes, 0, at, c);
        if (c < 0 || !isRegexSpace(c)) break;
        end = at;
    }
    return text.substr(0, static_cast<std::size_t>(end));
}

} // namespace

std::vector<MailFtsSqlite::StructuredBlock> MailFtsSqlite::StructuredBlock::parse(std::string_view rawText) {
    std::vector<StructuredBlock> blocks;
    const auto markers = internal::markerLines(rawText);
    const auto preamble = internal::trimmingWhitespaceAndNewlines(
        rawText.substr(0, markers.empty() ? rawText.size() : markers.front().start));
    if (!preamble.empty()) blocks.push_back(StructuredBlock{std::nullopt, std::nullopt, preamble});
    for (std::size_t i = 0; i < markers.size(); ++i) {
        const std::size_t end = i + 1 < markers.size() ? markers[i + 1].start : rawText.size();
        auto body = internal::trimmingWhitespaceAndNewlines(rawText.substr(markers[i].end, end - markers[i].end));
        if (body.empty()) continue;
        const auto marker =
            internal::trimmingCharacters(rawText.substr(markers[i].start, markers[i].end - markers[i].start), "[]\n");
        blocks.push_back(StructuredBlock{blockName(marker), blockPage(marker), std::move(body)});
    }
    return blocks;
}

std::string MailFtsSqlite::StructuredBlock::sectionText(const std::vector<StructuredBlock>& blocks) {
    std::string text;
    for (const auto& block : blocks) {
        text += sectionSeparator;
        text += block.body;
    }
    return text;
}

bool MailFtsSqlite::containsMarkerLine(std::string_view text) {
    return internal::hasLegacyMarker(text) || internal::hasLineStartMarker(text);
}

std::string MailFtsSqlite::currentFormatContent(std::string_view columnText) {
    const auto parts = internal::splitKeepingEmpty(columnText, recordSeparator);
    const std::string_view first = parts.front();
    const auto firstMarkers = internal::markerLines(first);
    const std::size_t headEnd = firstMarkers.empty() ? first.size() : firstMarkers.front().start;

    std::vector<std::string> bodies;
    std::set<std::string> seen;
    auto collect = [&](std::string_view part) {
        for (auto& block : StructuredBlock::parse(part))
            if (seen.insert(block.body).second) bodies.push_back(std::move(block.body));
    };
    if (!firstMarkers.empty()) collect(first.substr(headEnd));
    for (std::size_t i = 1; i < parts.size(); ++i) collect(parts[i]);

    std::string text(withoutTrailingSpace(first.substr(0, headEnd)));
    for (const auto& body : bodies) {
        text += sectionSeparator;
        text += body;
    }
    return text;
}

void MailFtsSqlite::readAppendixTexts(const std::string& externalId, std::vector<std::string>& texts) {
    SQLite::Statement query(*connection, "SELECT text FROM mailFtsAppendix WHERE externalId = ? ORDER BY id");
    query.bind(1, externalId);
    while (query.executeStep())
        if (auto text = textColumn(query.getColumn(0))) texts.push_back(std::move(*text));
}

std::vector<std::string> MailFtsSqlite::appendixTexts(const std::string& externalId) {
    Session session(*this);
    std::vector<std::string> texts;
    if (!connection) return texts;
    try {
        readAppendixTexts(externalId, texts);
    } catch (const std::exception& failure) {
        noteFailure("MailFtsSqlite.appendixTexts failed: ", failure);
    }
    return texts;
}

std::int64_t MailFtsSqlite::migrateContentFormat(double budgetSeconds) {
    Session session(*this);
    if (!connection) return 0;
    std::int64_t stored = 0;
    try {
        SQLite::Statement version(*connection, "PRAGMA user_version");
        if (version.executeStep()) stored = integerColumn(version.getColumn(0)).value_or(0);
        if (stored >= contentFormatVersion) return 0;
    } catch (const std::exception& failure) {
        noteDamage(failure); // an unreadable version counts as 0
    }
    try {
        // Format 1 rewrote the rows of earlier layouts; format 2 folds every
        // row's text (internal/MailIndexText.hpp), and format 3 keeps the
        // marks of what the folding blanked. A row of format 2 is folded
        // already, without marks: its mail is read again from its file
        // (mailFtsTextsToReread, the indexer's business).
        if (stored == 2) {
            internal::ImmediateTransaction reread(*connection);
            connection->exec("INSERT OR IGNORE INTO mailFtsTextsToReread (externalId) "
                             "SELECT externalId FROM mailFtsMeta WHERE indexStatus = 'success'");
            connection->exec("PRAGMA user_version = " + std::to_string(contentFormatVersion));
            reread.commit();
            return 0;
        }
        std::set<std::int64_t> earlierLayout;
        if (stored < 1) {
            SQLite::Statement candidates(*connection, "SELECT rowid FROM mailFtsVirtualTable WHERE content LIKE "
                                                      "'%page %]%' OR content LIKE '%' || char(30) || '%'");
            while (candidates.executeStep())
                if (auto rowid = integerColumn(candidates.getColumn(0))) earlierLayout.insert(*rowid);
        }
        std::vector<std::int64_t> rowids;
        {
            SQLite::Statement all(*connection, "SELECT rowid FROM mailFtsVirtualTable");
            while (all.executeStep())
                if (auto rowid = integerColumn(all.getColumn(0))) rowids.push_back(*rowid);
        }
        const auto budget = platform::seconds(budgetSeconds);
        std::int64_t rewritten = 0;
        for (std::size_t next = 0; next < rowids.size();) {
            const auto sliceStart = clock.now();
            internal::ImmediateTransaction slice(*connection);
            do {
                const auto rowid = rowids[next++];
                if (migrateContentRow(rowid, earlierLayout.contains(rowid))) ++rewritten;
            } while (next < rowids.size() && clock.now() - sliceStart < budget);
            applySubstringChanges();
            slice.commit();
        }
        {
            internal::ImmediateTransaction texts(*connection);
            cleanStoredTexts("mailFtsAppendix", "id");
            cleanStoredTexts("mailFtsAttachments", "rowid");
            texts.commit();
        }
        connection->exec("PRAGMA user_version = " + std::to_string(contentFormatVersion));
        if (rewritten > 0)
            ula::logMessage("MailFtsSqlite: content format " + std::to_string(contentFormatVersion) + ", " +
                            std::to_string(rewritten) + " mails rewritten");
        return rewritten;
    } catch (const std::exception& failure) {
        noteFailure("MailFtsSqlite.migrateContentFormat failed: ", failure);
        return 0;
    }
}

bool MailFtsSqlite::migrateContentRow(std::int64_t rowid, bool earlierLayout) {
    std::optional<std::string> content;
    bool hasAppendix = false;
    {
        SQLite::Statement query(*connection, "SELECT content, EXISTS(SELECT 1 FROM mailFtsAppendix a "
                                             "WHERE a.externalId = mailFtsVirtualTable.externalId) "
                                             "FROM mailFtsVirtualTable WHERE rowid = ?");
        query.bind(1, rowid);
        if (!query.executeStep()) return false;
        content = textColumn(query.getColumn(0));
        hasAppendix = integerColumn(query.getColumn(1)).value_or(0) != 0;
    }
    if (!content) return false;
    // A row with marker lines but no appendix row keeps its layout.
    const bool relayout = earlierLayout && (hasAppendix || !containsMarkerLine(*content));
    const auto current = internal::indexedColumn(relayout ? currentFormatContent(*content) : *content);
    if (current.text == *content) return false;
    SQLite::Statement update(*connection, "UPDATE mailFtsVirtualTable SET content = ? WHERE rowid = ?");
    update.bind(1, current.text);
    update.bind(2, rowid);
    update.exec();
    storeMarks(rowid, current.marks);
    return true;
}

std::string MailFtsSqlite::shownText(std::string_view column, std::string_view marks) {
    return internal::shownColumn(column, marks);
}

std::vector<MailFtsSqlite::TextToReread> MailFtsSqlite::textsToReread(std::int64_t limit) {
    Session session(*this);
    std::vector<TextToReread> due;
    if (!connection) return due;
    try {
        SQLite::Statement query(*connection, "SELECT r.externalId, m.envelopeRowid FROM mailFtsTextsToReread r "
                                             "LEFT JOIN mailFtsMeta m ON m.externalId = r.externalId LIMIT ?");
        query.bind(1, limit);
        while (query.executeStep())
            if (auto externalId = textColumn(query.getColumn(0)))
                due.push_back({std::move(*externalId), integerColumn(query.getColumn(1))});
    } catch (const std::exception& failure) {
        noteFailure("MailFtsSqlite.textsToReread failed: ", failure);
    }
    return due;
}

bool MailFtsSqlite::rewriteText(const std::string& externalId, const std::string& text) {
    Session session(*this);
    if (!connection) return false;
    try {
        internal::ImmediateTransaction transaction(*connection);
        std::optional<UpsertItem> item;
        {
            // The newest row gives what stays as it was stored.
            SQLite::Statement row(*connection, "SELECT subject, sender, mailbox, dateSent, dateReceived FROM "
                                               "mailFtsVirtualTable WHERE mailFtsVirtualTable MATCH ? AND "
                                               "externalId = ? ORDER BY docid DESC LIMIT 1");
            internal::bindAll(row, {internal::rowKeyMatchText(rowKey(externalId)), externalId});
            if (row.executeStep()) {
                const auto date = [&row](int index) -> std::optional<platform::WallTime> {
                    const auto seconds = internal::numberColumn(row.getColumn(index));
                    if (!seconds || !(*seconds > 0)) return std::nullopt;
                    return platform::wallTimeFromSeconds(*seconds);
                };
                item = UpsertItem{externalId,
                                  textColumn(row.getColumn(0)),
                                  textColumn(row.getColumn(1)),
                                  textColumn(row.getColumn(2)),
                                  date(3),
                                  date(4),
                                  text};
            }
        }
        if (item) {
            writeEntry(*item);
        } else {
            SQLite::Statement forget(*connection, "DELETE FROM mailFtsTextsToReread WHERE externalId = ?");
            forget.bind(1, externalId);
            forget.exec();
        }
        applySubstringChanges();
        transaction.commit();
        return item.has_value();
    } catch (const std::exception& failure) {
        noteFailure("MailFtsSqlite.rewriteText failed for " + externalId + ": ", failure);
        return false;
    }
}

void MailFtsSqlite::forgetTextToReread(const std::string& externalId) {
    Session session(*this);
    if (!connection) return;
    try {
        SQLite::Statement forget(*connection, "DELETE FROM mailFtsTextsToReread WHERE externalId = ?");
        forget.bind(1, externalId);
        forget.exec();
    } catch (const std::exception& failure) {
        noteFailure("MailFtsSqlite.forgetTextToReread failed for " + externalId + ": ", failure);
    }
}

// The texts of `table` (column "text", rows keyed by `key`) without control
// characters: stored by earlier versions, they may hold a U+0000.
void MailFtsSqlite::cleanStoredTexts(const std::string& table, const std::string& key) {
    std::vector<std::pair<std::int64_t, std::string>> changed;
    {
        SQLite::Statement rows(*connection, "SELECT " + key + ", text FROM " + table + " WHERE text IS NOT NULL");
        while (rows.executeStep()) {
            const auto id = integerColumn(rows.getColumn(0));
            const auto text = textColumn(rows.getColumn(1));
            if (!id || !text) continue;
            if (auto clean = internal::storedMailText(*text); clean != *text) changed.emplace_back(*id, std::move(clean));
        }
    }
    SQLite::Statement update(*connection, "UPDATE " + table + " SET text = ? WHERE " + key + " = ?");
    for (const auto& [id, text] : changed) {
        update.reset();
        update.bind(1, text);
        update.bind(2, id);
        update.exec();
    }
}

} // namespace trovix::mail
