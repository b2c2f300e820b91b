// libFuzzer target: bytes as a query text, through the query language (its
// phrases, excluded and included terms, the cleaning for search, the
// validation message) and the full-text expressions it becomes: the MATCH
// text of the document stores (typed and per-folder, current and previous
// folding), their excluded-term patterns, and the MATCH texts of the mail
// search and of its trigram index.
//
// Rules beyond "no crash":
//   - every MATCH text a search runs (within the stores' limit of words) is
//     valid for SQLite: it runs on an in-memory FTS4 table of the store's
//     columns (FTS5 with the trigram tokenizer for the mail's substring index);
//   - of the user's text only token characters reach a MATCH text: its other
//     ASCII characters are the blanks, quotes, stars, column names, brackets
//     and operators the query builders add; no word of the user becomes an
//     operator;
//   - every excluded-term pattern runs as a bound LIKE ... ESCAPE '\';
//   - a query the validation lets run has a MATCH text or a date range.
#include "FuzzRules.hpp"

#include "Trovix/mail/MailFtsSqlite.hpp"
#include "Trovix/search/QueryValidation.hpp"
#include "Trovix/storage/FtsQuery.hpp"
#include "TrovixGlobal/SearchParameters.hpp"

#include <sqlite3.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using namespace trovix;

namespace {

/// One in-memory database with a table of each store's columns, one row each.
class Tables {
public:
    Tables() {
        FUZZ_REQUIRE(sqlite3_open(":memory:", &db) == SQLITE_OK);
        for (const char* sql : {
                 "CREATE VIRTUAL TABLE ftsVirtualTable USING fts4(content, combinedHash, urlPath, fileName, "
                 "creationDate, modificationDate, contentCreated)",
                 "INSERT INTO ftsVirtualTable VALUES ('max planck strasse 12 50 rechnung', 1, '/a', 'a.pdf', 0, 0, 0)",
                 "CREATE VIRTUAL TABLE mailFtsVirtualTable USING fts4(content, externalId, subject, sender, mailbox, "
                 "dateSent, dateReceived, contentHash)",
                 "INSERT INTO mailFtsVirtualTable VALUES ('Hallo e mail email', 'x', 'Übersicht', 'a@b.de', 'INBOX', "
                 "0, 0, 'h')",
                 "CREATE VIRTUAL TABLE mailFtsSubstrings USING fts5(c0content, c2subject, c3sender, "
                 "tokenize='trigram', detail=none, columnsize=0)",
                 "INSERT INTO mailFtsSubstrings VALUES ('Hallo Welt', 'Betreff', 'a@b.de')",
             })
            FUZZ_REQUIRE(sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK);
    }

    /// Runs `sql` with `value` bound to its one parameter; false when SQLite refuses it.
    bool runs(const char* sql, const std::string& value) const {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) return false;
        sqlite3_bind_text(statement, 1, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        int status;
        while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
        }
        sqlite3_finalize(statement);
        return status == SQLITE_DONE;
    }

private:
    sqlite3* db = nullptr;
};

const Tables& tables() {
    static const Tables* shared = new Tables();
    return *shared;
}

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at <= text.size()) {
        const auto end = std::min(text.find(' ', at), text.size());
        if (end > at) out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

bool isAsciiAlphanumeric(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

/// A word of the user inside a MATCH text: token characters, with ASCII only as letters and digits.
bool isTokenText(std::string_view word) {
    if (word.empty()) return false;
    for (const char c : word)
        if (static_cast<unsigned char>(c) < 0x80 && !isAsciiAlphanumeric(c)) return false;
    return true;
}

/// The document stores' MATCH terms: words, phrases in quotes, a star at
/// the end of the last word of each; no operator.
void requireTermSyntax(const std::vector<std::string>& terms) {
    for (const auto& term : terms) {
        const bool phrase = term.starts_with('"');
        if (phrase) FUZZ_REQUIRE(term.size() >= 3 && term.ends_with("*\""));
        std::string_view body(term);
        if (phrase) body = body.substr(1, body.size() - 2);
        FUZZ_REQUIRE(body.ends_with('*'));
        body.remove_suffix(1);
        for (const auto word : words(body)) {
            FUZZ_REQUIRE(isTokenText(word));
            // FTS4 reads AND, OR, NOT and NEAR as operators only in upper case; folding lowers every word.
            if (!phrase) FUZZ_REQUIRE(word != "AND" && word != "OR" && word != "NOT" && !word.starts_with("NEAR"));
        }
    }
}

/// The excluded prefixes after the terms: " NOT <form>*" with forms of lower-case ASCII letters and digits.
void requireExclusionSyntax(std::string_view rest) {
    const auto pieces = words(rest);
    FUZZ_REQUIRE(pieces.size() % 2 == 0 && pieces.size() / 2 <= storage::maxExcludedPrefixes);
    for (std::size_t i = 0; i < pieces.size(); i += 2) {
        FUZZ_REQUIRE(pieces[i] == "NOT");
        auto form = pieces[i + 1];
        FUZZ_REQUIRE(form.size() >= 2 && form.ends_with('*'));
        form.remove_suffix(1);
        for (const char c : form) FUZZ_REQUIRE(isAsciiAlphanumeric(c) && !(c >= 'A' && c <= 'Z'));
    }
}

/// The mail search's MATCH text: bracketed clauses of "column:word" chains
/// joined by NEAR/0, and of phrases, joined by OR.
void requireMailMatchSyntax(const std::string& match) {
    bool inPhrase = false;
    for (auto word : words(match)) {
        while (!inPhrase && !word.empty() && word.front() == '(') word.remove_prefix(1);
        while (!word.empty() && word.back() == ')') word.remove_suffix(1);
        if (!inPhrase && (word == "OR" || word == "NEAR/0")) continue;
        const bool opens = !inPhrase && word.starts_with('"');
        if (opens) word.remove_prefix(1);
        if (inPhrase || opens) {
            inPhrase = !word.ends_with('"');
            if (!inPhrase) word.remove_suffix(1);
        } else {
            const auto colon = word.find(':');
            FUZZ_REQUIRE(colon != std::string_view::npos);
            const auto column = word.substr(0, colon);
            FUZZ_REQUIRE(column == "subject" || column == "sender" || column == "content");
            word = word.substr(colon + 1);
        }
        if (word.ends_with('*')) word.remove_suffix(1);
        FUZZ_REQUIRE(isTokenText(word));
    }
    FUZZ_REQUIRE(!inPhrase);
}

void checkDocumentQuery(const SearchParameters& parameters) {
    const auto validation = search::validationMessage(parameters);
    const auto clean = parameters.sanitized();
    clean.tokenize();
    clean.terms();
    clean.includedTerms();
    const auto input = storage::queryInput(clean);
    storage::queryTermCount(input);
    storage::isExclusionOnly(input);
    for (const bool typed : {false, true}) {
        const auto terms = storage::longEnoughTerms(input, typed);
        requireTermSyntax(terms);
        if (const auto match = storage::matchText(input, typed)) {
            std::string joined;
            for (const auto& term : terms) joined += (joined.empty() ? "" : " ") + term;
            FUZZ_REQUIRE(!terms.empty() && match->starts_with(joined));
            requireExclusionSyntax(std::string_view(*match).substr(joined.size()));
            // The searches run no MATCH of more words than the stores take.
            if (!storage::exceedsTermLimit(input))
                FUZZ_REQUIRE(tables().runs("SELECT docid FROM ftsVirtualTable WHERE content MATCH ?", *match));
        } else {
            FUZZ_REQUIRE(terms.empty());
            if (!typed && !validation) FUZZ_REQUIRE(input.hasDateRange());
        }
    }
    for (const auto& form : storage::excludedTermForms(input)) {
        FUZZ_REQUIRE(!form.empty());
        FUZZ_REQUIRE(tables().runs("SELECT docid FROM ftsVirtualTable WHERE content NOT LIKE ? ESCAPE '\\'",
                                   storage::containsPattern(form)));
    }
}

void checkMailQuery(std::string_view text) {
    const auto expression = mail::MailFtsSqlite::matchExpression(text);
    for (const auto* match : {&expression.positive, &expression.negative}) {
        if (match->empty()) continue;
        requireMailMatchSyntax(*match);
        FUZZ_REQUIRE(tables().runs("SELECT docid FROM mailFtsVirtualTable WHERE mailFtsVirtualTable MATCH ?", *match));
    }
    if (const auto trigrams = mail::MailFtsSqlite::substringMatchText(text))
        FUZZ_REQUIRE(tables().runs("SELECT rowid FROM mailFtsSubstrings WHERE mailFtsSubstrings MATCH ?", *trigrams));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    SearchParameters parameters({"/home/fuzz"}, SortOrders::new2Old);
    parameters.searchText = text;
    checkDocumentQuery(parameters);

    // The other options a search runs with: the shortest terms the settings
    // allow, the previous folding, a quoted search inside a folder, a date range.
    parameters.minSearchCharCount = 1;
    parameters.legacyFolding = true;
    parameters.refoldPending = true;
    parameters.searchWithQuotes = true;
    parameters.searchInsideUrl = std::filesystem::path("/home/fuzz/inside");
    parameters.startDate = platform::WallTime(std::chrono::seconds(1'700'000'000));
    parameters.endDate = platform::WallTime(std::chrono::seconds(1'800'000'000));
    checkDocumentQuery(parameters);

    checkMailQuery(text);
    return 0;
}
