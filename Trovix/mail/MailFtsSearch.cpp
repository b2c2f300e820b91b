// Mail search, listings and the detail lookup. The query text becomes its
// MATCH texts in MailFtsQueryText.cpp.
//
// When the full-text query finds nothing for a text of at least three
// characters without phrases and exclusions, a substring search with LIKE
// (ESCAPE '\', %, _ and \ escaped) runs instead. Once the substring index
// is complete (MailFtsSubstringIndex.cpp), LIKE tests only the rows of the
// words that hold the text when it is a piece of a word, else the rows that
// hold every trigram of the text; before, and for a text the index can't
// serve, it tests every row. No statement reads rows for a search whose
// full-text query matched nothing or whose substring candidates were counted
// as none (a word no mail holds; every word of an empty index).
//
// Hits are the newest by dateReceived (the later docid first among equal
// dates); their mailbox is the one of the mail's resolved copy with the
// smallest Envelope Index rowid, else the stored one. The newest rows are
// chosen first, by docid, and only they are read in full: previews and
// mailboxes of every match would cost a frequent word dearly. The full-text
// query runs once for the docids of all matches (a frequent word's doclists
// are the larger part of its search), and the newest are chosen among them
// one of two ways, with the same result:
//
//   sorted       every match's date is read from its row and the matches are
//                sorted: cheap while the matches are few;
//   date index   the stored rows' index on dateReceived is walked from the
//                newest and each row tested against the matches, up to the
//                limit: cheap when the matches are many, since the walk
//                meets a match every rows/matches steps. It is taken when
//                5 × matches² > limit × rows (a walk step costs about a fifth
//                of reading a match's row), for a search of all mailboxes.
//
// The chosen docids reach the statement that reads their rows as a JSON list
// (json_each). FTS4 makes a snippet only for the row its query stands on, so
// the snippets are made by the query for the docids: it meets the matches
// from the highest docid down, and internal/MailSnippetChoice.hpp tells at
// each one whether it may be among the newest. A newest row left without
// one gets it from the query once more, run for those rows only.

#include "Platform/Clock.hpp"
#include "Trovix/mail/MailFtsSqlite.hpp"

#include "Trovix/mail/NormalizedMessageId.hpp"
#include "Trovix/mail/internal/MailFtsSession.hpp"
#include "Trovix/mail/internal/MailFtsSql.hpp"
#include "Trovix/mail/internal/MailIndexText.hpp"
#include "Trovix/mail/internal/MailQueryWords.hpp"
#include "Trovix/mail/internal/MailSnippetChoice.hpp"
#include "Trovix/mail/internal/MailText.hpp"
#include "Trovix/storage/FtsQuery.hpp"
#include "Trovix/storage/StatementCache.hpp"
#include "UlaTools/Log.hpp"
#include "UlaTools/TextHelpers.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <array>
#include <unordered_set>

namespace trovix::mail {

using internal::bindAll;
using internal::joined;
using internal::searchColumns;
using internal::textColumn;

namespace {

// The same columns in FTS4's own table of the stored rows.
constexpr std::array<std::string_view, 3> storedSearchColumns{"c2subject", "c3sender", "c0content"};

constexpr const char* mailboxExpression =
    "COALESCE((SELECT lc.mailbox FROM mailFtsCopies lc\n"
    "          WHERE lc.externalId = mailFtsVirtualTable.externalId AND lc.resolved = 1\n"
    "          ORDER BY lc.envelopeRowid LIMIT 1), mailFtsVirtualTable.mailbox)";
constexpr const char* inboxScope = " AND EXISTS (SELECT 1 FROM mailFtsCopies ic WHERE ic.externalId = "
                                   "mailFtsVirtualTable.externalId AND ic.resolved = 1 AND ic.mailbox LIKE '%/INBOX')";
constexpr const char* snippetPreview = "snippet(mailFtsVirtualTable, '', '', '\u2026', -1, 32)";
constexpr const char* prefixPreview = "substr(content, 1, 200)";

std::optional<platform::WallTime> storedDate(const SQLite::Column& column) {
    const auto seconds = internal::numberColumn(column);
    if (!seconds || !(*seconds > 0)) return std::nullopt;
    return platform::wallTimeFromSeconds(*seconds);
}

std::string withoutRecordSeparators(std::string text) {
    std::erase(text, '\x1E');
    return text;
}

MailSearchHit hitFromRow(SQLite::Statement& row) {
    MailSearchHit hit;
    hit.externalId = textColumn(row.getColumn(0)).value_or("");
    hit.subject = textColumn(row.getColumn(1));
    hit.sender = textColumn(row.getColumn(2));
    hit.mailbox = textColumn(row.getColumn(3));
    hit.dateSent = storedDate(row.getColumn(4));
    hit.dateReceived = storedDate(row.getColumn(5));
    if (auto snippet = textColumn(row.getColumn(6))) {
        // A listing's preview, the start of the column, comes with the row's marks.
        if (row.getColumnCount() > 7)
            if (const auto marks = textColumn(row.getColumn(7))) snippet = internal::shownColumn(*snippet, *marks);
        hit.snippet = withoutRecordSeparators(std::move(*snippet));
    }
    return hit;
}

} // namespace

std::optional<MailFtsSqlite::SearchFilter> MailFtsSqlite::searchFilter(std::string_view text, bool inboxOnly) {
    const std::string trimmed = internal::trimmingWhitespaceAndNewlines(text);
    if (trimmed.empty()) return std::nullopt;
    const auto expression = matchExpression(trimmed);
    if (expression.positive.empty() && expression.negative.empty()) return std::nullopt;
    SearchFilter filter;
    std::vector<std::string> conditions;
    if (!expression.positive.empty()) {
        conditions.emplace_back("mailFtsVirtualTable MATCH ?");
        filter.matchBindings.emplace_back(expression.positive);
    }
    if (!expression.negative.empty()) {
        conditions.emplace_back(
            "docid NOT IN (SELECT docid FROM mailFtsVirtualTable WHERE mailFtsVirtualTable MATCH ?)");
        filter.matchBindings.emplace_back(expression.negative);
    }
    filter.matchWhere = joined(conditions, " AND ");
    filter.scope = inboxOnly ? inboxScope : "";
    filter.preview = expression.positive.empty() ? prefixPreview : snippetPreview;
    if (!expression.hasPhrasesOrExclusions && ula::characterCount(trimmed) >= 3) {
        const auto likes = [](const auto& columns) {
            std::vector<std::string> conditions;
            for (auto column : columns) conditions.push_back(std::string(column) + " LIKE ? ESCAPE '\\'");
            return "(" + joined(conditions, " OR ") + ")";
        };
        filter.likeWhere = likes(searchColumns);
        filter.storedLikeWhere = likes(storedSearchColumns);
        filter.likeBindings.assign(searchColumns.size(), storage::containsPattern(trimmed));
        filter.substringMatch = substringMatchText(trimmed);
        filter.wordPiece = wordPiece(trimmed);
    }
    return filter;
}

// --- Search ------------------------------------------------------------------------------

std::vector<MailSearchHit> MailFtsSqlite::search(std::string_view text, std::int64_t limit, bool inboxOnly,
                                                 bool withPreview) {
    Session session(*this);
    if (!connection) return {};
    const auto filter = searchFilter(text, inboxOnly);
    if (!filter) return {};
    // The newest matching rows are picked by docid first; only those rows get
    // their mailbox, their preview and their other columns.
    const auto statement = [&](const std::string& preview, const std::string& newest) {
        return std::string("SELECT externalId, subject, sender, ") + mailboxExpression +
               ", dateSent, dateReceived,\n       " + (withPreview ? preview : "NULL") +
               "\nFROM mailFtsVirtualTable\nWHERE docid IN (" + newest + ")\nORDER BY dateReceived DESC, docid DESC";
    };
    const auto sorted = [&](const std::string& where) {
        return "SELECT docid FROM mailFtsVirtualTable WHERE " + where + filter->scope +
               " ORDER BY dateReceived DESC, docid DESC LIMIT ?";
    };
    const auto walked = [](const std::string& where) {
        return "SELECT docid FROM mailFtsVirtualTable_content INDEXED BY idx_content_dateReceived WHERE " + where +
               " ORDER BY c6dateReceived DESC, docid DESC LIMIT ?";
    };
    std::vector<MailSearchHit> hits;
    const bool withSnippets = withPreview && filter->preview == snippetPreview;
    Snippets snippets;
    // No match: no row to read (the statement alone costs more than the query).
    if (const auto matches = matchingDocids(*filter, limit, withSnippets ? &snippets : nullptr);
        matches && !matches->empty()) {
        const auto newest = newestDocids(*matches, limit, filter->scope.empty());
        if (withSnippets && !addSnippets(*filter, newest, snippets)) return hits;
        // With snippets, the preview column holds the docid that finds the row's snippet.
        hits = search(statement(withSnippets ? "docid" : filter->preview, "SELECT value FROM json_each(?)"),
                      {docidList(newest)}, withSnippets ? &snippets : nullptr);
    }
    if (!hits.empty() || !filter->likeWhere) return hits;
    const auto candidates = substringCandidates(*filter);
    const auto plan = substringPlan(*filter, candidates, limit);
    if (plan == SubstringPlan::noCandidates) return hits;
    if (plan == SubstringPlan::walkDateIndex) {
        auto bindings = filter->likeBindings;
        bindings.emplace_back(limit);
        return search(statement(prefixPreview, walked(*filter->storedLikeWhere)), bindings);
    }
    auto [likeWhere, likeBindings] = substringWhere(*filter, candidates);
    likeBindings.emplace_back(limit);
    return search(statement(prefixPreview, sorted(likeWhere)), likeBindings);
}

std::optional<std::vector<std::int64_t>> MailFtsSqlite::matchingDocids(const SearchFilter& filter, std::int64_t limit,
                                                                       Snippets* snippets) {
    try {
        // Declared before the query, which calls it while it runs.
        std::optional<internal::SnippetChoice> choice;
        std::string columns = "docid";
        std::string order;
        if (snippets) {
            choice.emplace(*connection, snippetChoice, limit, dateIndex);
            columns +=
                std::string(", CASE WHEN ") + internal::SnippetChoice::condition + " THEN " + snippetPreview + " END";
            order = " ORDER BY docid DESC";
        }
        auto query = statements->get("SELECT " + columns + " FROM mailFtsVirtualTable WHERE " + filter.matchWhere +
                                     filter.scope + order);
        bindAll(*query, filter.matchBindings);
        std::vector<std::int64_t> docids;
        while (query->executeStep()) {
            const auto docid = query->getColumn(0).getInt64();
            docids.push_back(docid);
            if (choice && choice->gave(docid)) snippets->insert_or_assign(docid, textColumn(query->getColumn(1)));
        }
        std::sort(docids.begin(), docids.end());
        return docids;
    } catch (const std::exception& failure) {
        printFailure("MailFtsSqlite search error: ", failure);
        return std::nullopt;
    }
}

// The snippets of the rows in `docids` that the full-text query's run for
// all matches left without one; false after a database error.
bool MailFtsSqlite::addSnippets(const SearchFilter& filter, const std::vector<std::int64_t>& docids,
                                Snippets& snippets) {
    std::vector<std::int64_t> missing;
    for (const auto docid : docids)
        if (!snippets.contains(docid)) missing.push_back(docid);
    if (missing.empty()) return true;
    try {
        auto query =
            statements->get(std::string("SELECT docid, ") + snippetPreview + " FROM mailFtsVirtualTable WHERE " +
                            filter.matchWhere + " AND docid IN (SELECT value FROM json_each(?))");
        auto bindings = filter.matchBindings;
        bindings.emplace_back(docidList(missing));
        bindAll(*query, bindings);
        while (query->executeStep())
            snippets.insert_or_assign(query->getColumn(0).getInt64(), textColumn(query->getColumn(1)));
        return true;
    } catch (const std::exception& failure) {
        printFailure("MailFtsSqlite search error: ", failure);
        return false;
    }
}

// The newest `limit` of the matches (all of them for a negative limit), by
// dateReceived and then docid, as "ORDER BY dateReceived DESC, docid DESC
// LIMIT ?" orders them; in no particular order.
std::vector<std::int64_t> MailFtsSqlite::newestDocids(const std::vector<std::int64_t>& matches, std::int64_t limit,
                                                      bool allMailboxes) {
    if (limit < 0 || matches.size() <= static_cast<std::size_t>(limit)) return matches;
    if (limit == 0) return {};
    try {
        if (allMailboxes && newestThroughDateIndex(matches.size(), limit)) {
            // The date index holds docid as its last key, so the walk from its
            // end meets the rows in exactly that order.
            auto walk = statements->get("SELECT docid FROM mailFtsVirtualTable_content INDEXED BY "
                                        "idx_content_dateReceived ORDER BY c6dateReceived DESC, docid DESC");
            std::vector<std::int64_t> newest;
            while (static_cast<std::int64_t>(newest.size()) < limit && walk->executeStep()) {
                const auto docid = walk->getColumn(0).getInt64();
                if (std::binary_search(matches.begin(), matches.end(), docid)) newest.push_back(docid);
            }
            return newest;
        }
        auto sorted = statements->get("SELECT docid FROM mailFtsVirtualTable_content WHERE docid IN "
                                      "(SELECT value FROM json_each(?)) "
                                      "ORDER BY c6dateReceived DESC, docid DESC LIMIT ?");
        bindAll(*sorted, {docidList(matches), limit});
        std::vector<std::int64_t> newest;
        while (sorted->executeStep()) newest.push_back(sorted->getColumn(0).getInt64());
        return newest;
    } catch (const std::exception& failure) {
        printFailure("MailFtsSqlite search error: ", failure);
        return {};
    }
}

std::string MailFtsSqlite::docidList(const std::vector<std::int64_t>& docids) {
    std::string list = "[";
    for (const auto docid : docids) {
        if (list.size() > 1) list += ',';
        list += std::to_string(docid);
    }
    return list + "]";
}

// Whether the newest substring hits are found sooner by testing the rows from
// the newest (until `limit` hits) than by testing every candidate and sorting
// the hits. The walk tests about limit × rows / hits rows, the other way every
// candidate; the share of hits among candidates is estimated from the first few.
// Candidates counted as none need no test at all (a word no mail holds).
MailFtsSqlite::SubstringPlan MailFtsSqlite::substringPlan(const SearchFilter& filter,
                                                          const std::optional<SqlPart>& candidates,
                                                          std::int64_t limit) {
    if (!dateIndex || !filter.scope.empty() || limit <= 0 || !candidates) return SubstringPlan::sortHits;
    const auto& [rows, rowBindings] = *candidates;
    const auto found = searchCount("SELECT count(*) FROM (" + rows + ")", rowBindings);
    if (found == 0) return SubstringPlan::noCandidates;
    const auto stored = searchCount("SELECT max(docid) FROM mailFtsVirtualTable_content", {});
    if (!found || !stored) return SubstringPlan::sortHits;
    const auto candidateCount = static_cast<double>(*found);
    const auto walk = static_cast<double>(limit) * static_cast<double>(*stored);
    if (candidateCount * candidateCount <= walk) return SubstringPlan::sortHits;
    try {
        auto sample = statements->get("SELECT count(*), total(" + *filter.storedLikeWhere +
                                      ") FROM mailFtsVirtualTable_content WHERE docid IN (SELECT * FROM (" + rows +
                                      ") LIMIT 256)");
        auto bindings = filter.likeBindings;
        bindings.insert(bindings.end(), rowBindings.begin(), rowBindings.end());
        bindAll(*sample, bindings);
        if (!sample->executeStep()) return SubstringPlan::sortHits;
        const auto tested = sample->getColumn(0).getDouble();
        const auto hits = candidateCount * sample->getColumn(1).getDouble() / std::max(tested, 1.0);
        return hits * candidateCount > walk ? SubstringPlan::walkDateIndex : SubstringPlan::sortHits;
    } catch (const std::exception& failure) {
        noteFailure("MailFtsSqlite.substringPlan error: ", failure);
        return SubstringPlan::sortHits;
    }
}

// A piece of a word is looked for in the words that hold it, through the
// full-text index; else the rows holding its trigrams are the candidates.
// Rows still queued are candidates either way.
std::optional<MailFtsSqlite::SqlPart> MailFtsSqlite::substringCandidates(const SearchFilter& filter) {
    if (!filter.substringMatch || !substringIndexReady()) return std::nullopt;
    const std::string queued = "SELECT docid FROM mailFtsSubstringQueue";
    const auto words = filter.wordPiece ? wordsHolding(*filter.wordPiece, *filter.substringMatch) : std::nullopt;
    if (!words) {
        return std::pair{"SELECT rowid FROM mailFtsSubstrings WHERE mailFtsSubstrings MATCH ? UNION ALL " + queued,
                         std::vector<internal::SqlValue>{*filter.substringMatch}};
    }
    if (words->empty()) return std::pair{queued, std::vector<internal::SqlValue>{}};
    std::string match;
    for (const auto& word : *words)
        for (auto column : searchColumns) {
            if (!match.empty()) match += " OR ";
            match.append(column).append(":").append(word);
        }
    return std::pair{"SELECT docid FROM mailFtsVirtualTable WHERE mailFtsVirtualTable MATCH ? UNION ALL " + queued,
                     std::vector<internal::SqlValue>{match}};
}

MailFtsSqlite::SqlPart MailFtsSqlite::substringWhere(const SearchFilter& filter,
                                                       const std::optional<SqlPart>& candidates) {
    if (!candidates) return {*filter.likeWhere, filter.likeBindings};
    auto [rows, bindings] = *candidates;
    bindings.insert(bindings.end(), filter.likeBindings.begin(), filter.likeBindings.end());
    return {"docid IN (" + rows + ") AND " + *filter.likeWhere, std::move(bindings)};
}

bool MailFtsSqlite::newestThroughDateIndex(std::size_t matches, std::int64_t limit) {
    if (!dateIndex || limit <= 0 || matches <= static_cast<std::size_t>(limit)) return false;
    // Rows ever written, as far as docids tell: deleted rows only make the walk look dearer.
    const auto rows = searchCount("SELECT max(docid) FROM mailFtsVirtualTable_content", {});
    if (!rows) return false;
    const auto found = static_cast<double>(matches);
    return 5.0 * found * found > static_cast<double>(limit) * static_cast<double>(*rows);
}

std::optional<std::int64_t> MailFtsSqlite::count(std::string_view text) {
    Session session(*this);
    const auto filter = searchFilter(text, false);
    if (!filter) return 0;
    const auto matched = distinctMails(filter->matchWhere + filter->scope, filter->matchBindings);
    if (!matched || *matched > 0 || !filter->likeWhere) return matched;
    const auto [likeWhere, likeBindings] = substringWhere(*filter, substringCandidates(*filter));
    return distinctMails(likeWhere + filter->scope, likeBindings);
}

// count(DISTINCT externalId) of the rows `where` matches. The externalIds
// are read from FTS4's own table of the stored rows by docid, which decodes
// only that column of a row (the full-text table reads every column of each
// row it stands on), and told apart here: a frequent word's matches are too
// many for a sorted set of SQLite's to be cheap. Mails are told apart as SQL
// does: NULL is no mail, texts by their bytes.
std::optional<std::int64_t> MailFtsSqlite::distinctMails(const std::string& where,
                                                         const std::vector<internal::SqlValue>& bindings) {
    if (!connection) return std::nullopt;
    try {
        auto query = statements->get("SELECT c1externalId FROM mailFtsVirtualTable_content WHERE docid IN "
                                     "(SELECT docid FROM mailFtsVirtualTable WHERE " +
                                     where + ")");
        bindAll(*query, bindings);
        std::unordered_set<std::string> seen;
        while (query->executeStep()) {
            const auto column = query->getColumn(0);
            if (column.isNull()) continue;
            // The type leads, so that a number and a text of the same digits stay two mails.
            std::string key(1, static_cast<char>(column.getType()));
            if (column.isInteger() || column.isFloat())
                key += std::to_string(column.getDouble());
            else
                key.append(static_cast<const char*>(column.getBlob()), static_cast<std::size_t>(column.getBytes()));
            seen.insert(std::move(key));
        }
        return static_cast<std::int64_t>(seen.size());
    } catch (const std::exception& failure) {
        noteFailure("MailFtsSqlite.searchCount error: ", failure);
        return std::nullopt;
    }
}

std::optional<std::int64_t> MailFtsSqlite::searchCount(const std::string& sql,
                                                       const std::vector<internal::SqlValue>& bindings) {
    if (!connection) return std::nullopt;
    try {
        auto query = statements->get(sql);
        bindAll(*query, bindings);
        return query->executeStep() ? internal::integerColumn(query->getColumn(0)).value_or(0) : 0;
    } catch (const std::exception& failure) {
        noteFailure("MailFtsSqlite.searchCount error: ", failure);
        return std::nullopt;
    }
}

std::vector<MailSearchHit> MailFtsSqlite::search(const std::string& sql,
                                                 const std::vector<internal::SqlValue>& bindings,
                                                 const Snippets* snippets) {
    std::vector<MailSearchHit> hits;
    try {
        auto query = statements->get(sql);
        bindAll(*query, bindings);
        while (query->executeStep()) {
            auto hit = hitFromRow(*query);
            if (snippets) {
                const auto found = snippets->find(query->getColumn(6).getInt64());
                hit.snippet = found == snippets->end() || !found->second
                                  ? std::nullopt
                                  : std::optional(withoutRecordSeparators(*found->second));
            }
            hits.push_back(std::move(hit));
        }
    } catch (const std::exception& failure) {
        printFailure("MailFtsSqlite search error: ", failure);
    }
    return hits;
}

// --- Listings and detail ------------------------------------------------------------------

std::vector<MailSearchHit> MailFtsSqlite::listing(const std::string& sql,
                                                  const std::vector<internal::SqlValue>& bindings,
                                                  std::string_view failurePrefix) {
    std::vector<MailSearchHit> hits;
    if (!connection) return hits;
    try {
        auto query = statements->get(sql);
        bindAll(*query, bindings);
        while (query->executeStep()) hits.push_back(hitFromRow(*query));
    } catch (const std::exception& failure) {
        noteFailure(failurePrefix, failure);
    }
    return hits;
}

std::int64_t MailFtsSqlite::rowCount() {
    Session session(*this);
    if (!connection) return 0;
    try {
        // FTS4 keeps one row per document in its size table, a few bytes each:
        // counting those avoids reading every stored text.
        SQLite::Statement query(*connection, "SELECT count(*) FROM mailFtsVirtualTable_docsize");
        return query.executeStep() ? internal::integerColumn(query.getColumn(0)).value_or(0) : 0;
    } catch (const std::exception& failure) {
        noteDamage(failure); // a count that can't be read is 0, without a log line
        return 0;
    }
}

std::vector<MailSearchHit> MailFtsSqlite::recent(std::int64_t limit) {
    Session session(*this);
    return listing("SELECT externalId, subject, sender, mailbox, dateSent, dateReceived,\n"
                   "       substr(content, 1, 200), (SELECT marks FROM mailFtsPunctuation p WHERE p.docid = "
                   "mailFtsVirtualTable.docid)\nFROM mailFtsVirtualTable\n"
                   "ORDER BY dateReceived DESC\nLIMIT ?",
                   {limit}, "MailFtsSqlite.recent error: ");
}

std::vector<MailSearchHit> MailFtsSqlite::mailsInMailbox(const std::string& mailbox, MailboxMatch match,
                                                         std::int64_t limit) {
    Session session(*this);
    std::string comparison = "LIKE ? ESCAPE '\\'";
    std::string value = storage::containsPattern(mailbox); // "%" + escaped text + "%"
    switch (match) {
    case MailboxMatch::suffix:
        value.pop_back();
        break;
    case MailboxMatch::contains:
        break;
    case MailboxMatch::exact:
        comparison = "= ?";
        value = mailbox;
        break;
    }
    // Newest first, the earlier stored row first among equal dates. With the
    // date index the stored rows are walked from the newest and the walk ends
    // after `limit` matches, so a large index costs no more than the rows
    // looked at; the stored text of a row is read only when it is answered.
    // Without it (a file the index could not be added to) every row is read
    // and sorted; both give the same rows in the same order.
    // The stored rows' columns are c0content, c1externalId, … in FTS4's own table.
    const auto column = [walk = dateIndex](const char* stored, const char* name) {
        return std::string("f.") + (walk ? stored : name);
    };
    const std::string externalId = column("c1externalId", "externalId");
    const std::string copyMatch =
        "mailFtsCopies c WHERE c.externalId = " + externalId + " AND c.resolved = 1 AND c.mailbox " + comparison;
    const std::string sql =
        "SELECT " + externalId + ", " + column("c2subject", "subject") + ", " + column("c3sender", "sender") +
        ",\n       (SELECT c.mailbox FROM " + copyMatch + " ORDER BY c.envelopeRowid LIMIT 1),\n       " +
        column("c5dateSent", "dateSent") + ", " + column("c6dateReceived", "dateReceived") + ", substr(" +
        column("c0content", "content") +
        ", 1, 200),\n       (SELECT p.marks FROM mailFtsPunctuation p WHERE p.docid = "
        "f.docid)\nFROM " +
        (dateIndex ? "mailFtsVirtualTable_content f INDEXED BY idx_content_dateReceived" : "mailFtsVirtualTable f") +
        "\nWHERE EXISTS (SELECT 1 FROM " + copyMatch + ")\nORDER BY " + column("c6dateReceived", "dateReceived") +
        " DESC, f.docid ASC\nLIMIT ?";
    return listing(sql, {value, value, limit}, "MailFtsSqlite.mailsInMailbox error: ");
}

std::optional<MailDetailRecord> MailFtsSqlite::findRow(const std::string& externalId) {
    if (!connection) return std::nullopt;
    try {
        // The newest row of the mail, should an older one still wait for the duplicate clean-up.
        SQLite::Statement query(*connection, "SELECT externalId, subject, sender, mailbox, dateSent, dateReceived, "
                                             "content, (SELECT marks FROM mailFtsPunctuation p WHERE p.docid = "
                                             "mailFtsVirtualTable.docid)\nFROM mailFtsVirtualTable\nWHERE "
                                             "mailFtsVirtualTable MATCH ? AND externalId = ?\nORDER BY docid DESC\n"
                                             "LIMIT 1");
        bindAll(query, {internal::rowKeyMatchText(rowKey(externalId)), externalId});
        if (!query.executeStep()) return std::nullopt;
        MailDetailRecord record;
        record.externalId = textColumn(query.getColumn(0)).value_or("");
        record.subject = textColumn(query.getColumn(1));
        record.sender = textColumn(query.getColumn(2));
        record.mailbox = textColumn(query.getColumn(3));
        record.dateSent = storedDate(query.getColumn(4));
        record.dateReceived = storedDate(query.getColumn(5));
        record.content = textColumn(query.getColumn(6)).value_or("");
        if (const auto marks = textColumn(query.getColumn(7)))
            record.content = internal::shownColumn(record.content, *marks);
        return record;
    } catch (const std::exception& failure) {
        noteFailure("MailFtsSqlite.find error for " + externalId + ": ", failure);
        return std::nullopt;
    }
}

std::optional<MailDetailRecord> MailFtsSqlite::find(const std::string& externalId) {
    Session session(*this);
    if (!connection) {
        ula::logMessage("MailFtsSqlite.find: connection war nil \u2014 reopen f\u00fcr externalId=" + externalId);
        open();
    }
    if (auto record = findRow(externalId)) return record;
    const auto normalized = normalizedMessageId(externalId);
    if (normalized.empty()) return std::nullopt;
    if (const auto bracketed = "<" + normalized + ">"; bracketed != externalId)
        if (auto record = findRow(bracketed)) return record;
    if (normalized != externalId) return findRow(normalized);
    return std::nullopt;
}

} // namespace trovix::mail
