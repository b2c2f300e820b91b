// Query preparation of the full-text and number stores (rules in the header).
//
// MATCH terms, in order:
//   phrase term of a quoted phrase: fold it; split at white space, "(", ")"
//     and "-"; keep pieces holding a letter or number; their tokens, star the
//     last one and quote the lot: "max planck str*".
//   prefix terms of an included term: split it at white space, control
//     characters, "(" and ")", which separate words in the stored text as
//     blanks do; each piece of at least minSearchCharCount characters is
//     folded and split again where folding made a blank; each piece holding a
//     letter or number gives its tokens with a star on the last (foo.bar gives
//     "foo bar*", which FTS4 reads as foo AND bar*, as it reads the bare
//     foo.bar*), or, when quoteNumberGroups is set and the piece is two or
//     more groups of ASCII digits, those tokens as a phrase: "12 50*".
//   A token is a run of token characters (rule (1) of the header).
// Folding is FtsTools::legacyNormalize under legacyFolding, else
// FtsTools::normalize without its length rule, as documents are folded: a long
// phrase in Greek or Japanese is searched, not dropped. The words AND, OR, NOT and NEAR
// are operators only in upper case, and folding lower-cases every word.

#include "Trovix/storage/FtsQuery.hpp"

#include "Trovix/storage/FtsTools.hpp"
#include "TrovixGlobal/SearchParameters.hpp"
#include "UlaTools/TextHelpers.hpp"
#include "UlaTools/Utf8.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <unordered_set>

namespace trovix::storage {
namespace {

// Scalars of a UTF-8 text with their byte ranges.
template <typename Visit> void forEachScalar(std::string_view text, Visit&& visit) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c;
        U8_NEXT_OR_FFFD(bytes, i, length, c);
        visit(c, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
    }
}

bool isLetterOrNumber(UChar32 c) {
    return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

bool holdsLetterOrNumber(std::string_view text) {
    bool found = false;
    forEachScalar(text, [&](UChar32 c, std::size_t, std::size_t) { found = found || isLetterOrNumber(c); });
    return found;
}

// Splits at white space, control characters and the given ASCII separators,
// dropping empty pieces.
std::vector<std::string> splitPieces(std::string_view text, std::string_view asciiSeparators) {
    std::vector<std::string> pieces;
    std::string current;
    forEachScalar(text, [&](UChar32 c, std::size_t start, std::size_t length) {
        const bool separator = u_isUWhiteSpace(c) || u_charType(c) == U_CONTROL_CHAR ||
                               (c < 0x80 && asciiSeparators.find(static_cast<char>(c)) != std::string_view::npos);
        if (separator) {
            if (!current.empty()) pieces.push_back(std::move(current));
            current.clear();
        } else {
            current.append(text.substr(start, length));
        }
    });
    if (!current.empty()) pieces.push_back(std::move(current));
    return pieces;
}

// Rule (1) of the header: the characters FTS4's simple tokenizer keeps in a
// word. Control characters above U+007F are left out too: they never belong
// in a search word.
bool isTokenCharacter(UChar32 c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return u_charType(c) != U_CONTROL_CHAR;
}

// The runs of token characters of a piece, in order.
std::vector<std::string> tokensOf(std::string_view piece) {
    std::vector<std::string> tokens;
    std::string current;
    forEachScalar(piece, [&](UChar32 c, std::size_t start, std::size_t length) {
        if (isTokenCharacter(c)) {
            current.append(piece.substr(start, length));
        } else if (!current.empty()) {
            tokens.push_back(std::move(current));
            current.clear();
        }
    });
    if (!current.empty()) tokens.push_back(std::move(current));
    return tokens;
}

// Tokens joined by blanks with a star on the last: the prefix of the last word.
std::string prefixOfLast(const std::vector<std::string>& tokens) {
    std::string text;
    for (const auto& token : tokens) text += (text.empty() ? "" : " ") + token;
    return text + "*";
}

// A list that keeps each value once, in order of first occurrence.
class DistinctList {
public:
    void append(std::string value) {
        if (seen.insert(value).second) list.push_back(std::move(value));
    }
    std::vector<std::string> take() { return std::move(list); }

private:
    std::vector<std::string> list;
    std::unordered_set<std::string> seen;
};

// Control characters become blanks; blanks at both ends are removed.
std::string withoutControlCharacters(std::string_view text) {
    std::string out;
    forEachScalar(text, [&](UChar32 c, std::size_t start, std::size_t length) {
        if (u_charType(c) == U_CONTROL_CHAR)
            out += ' ';
        else
            out.append(text.substr(start, length));
    });
    const auto first = out.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

std::string fold(const FtsQueryInput& query, std::string_view text) {
    return query.legacyFolding ? FtsTools::legacyNormalize(text) : FtsTools::normalize(text, false);
}

bool longEnough(const FtsQueryInput& query, std::string_view text) {
    return static_cast<std::int64_t>(ula::characterCount(text)) >= query.minSearchCharCount;
}

std::optional<std::string> phraseTerm(const FtsQueryInput& query, std::string_view phrase) {
    std::vector<std::string> tokens;
    for (auto& piece : splitPieces(fold(query, phrase), "()-")) {
        if (!holdsLetterOrNumber(piece)) continue;
        for (auto& token : tokensOf(piece)) tokens.push_back(std::move(token));
    }
    if (tokens.empty()) return std::nullopt;
    return "\"" + prefixOfLast(tokens) + "\"";
}

bool isAsciiDigitGroups(std::string_view piece) {
    std::size_t parts = 0;
    bool allDigits = true;
    bool inPart = false;
    forEachScalar(piece, [&](UChar32 c, std::size_t, std::size_t) {
        if (isLetterOrNumber(c)) {
            if (!inPart) ++parts;
            inPart = true;
            allDigits = allDigits && c >= '0' && c <= '9';
        } else {
            inPart = false;
        }
    });
    return parts >= 2 && allDigits;
}

std::optional<std::string> prefixTerm(std::string_view piece, bool quoteNumberGroups) {
    const auto tokens = tokensOf(piece);
    if (tokens.empty()) return std::nullopt;
    if (quoteNumberGroups && isAsciiDigitGroups(piece)) return "\"" + prefixOfLast(tokens) + "\"";
    return prefixOfLast(tokens);
}

std::size_t wordCount(std::string_view term) {
    return static_cast<std::size_t>(std::count(term.begin(), term.end(), ' ')) + 1;
}

} // namespace

struct FtsPreparedTerms {
    // What the terms were made from.
    std::string searchText;
    std::int64_t minSearchCharCount = 0;
    bool legacyFolding = false;
    bool refoldPending = false;

    std::vector<std::string> matchTerms;       // quoteNumberGroups false
    std::vector<std::string> numberGroupTerms; // quoteNumberGroups true
    std::vector<std::string> excludedForms;
    bool exclusionOnly = false; // no phrase, no included word, an excluded form

    bool madeFrom(const FtsQueryInput& query) const {
        return minSearchCharCount == query.minSearchCharCount && legacyFolding == query.legacyFolding &&
               refoldPending == query.refoldPending && searchText == query.searchText;
    }
};

namespace {

FtsPreparedTerms prepareTerms(const FtsQueryInput& query) {
    FtsPreparedTerms prepared{query.searchText, query.minSearchCharCount, query.legacyFolding, query.refoldPending,
                              {}, {}, {}};
    const QueryParts parts = queryParts(query.searchText);
    DistinctList plain, grouped, excluded;
    for (const auto& phrase : parts.phrases) {
        if (!longEnough(query, phrase)) continue;
        if (auto term = phraseTerm(query, phrase)) {
            plain.append(*term);
            grouped.append(std::move(*term));
        }
    }
    for (const auto& included : parts.includedTerms)
        for (const auto& word : splitPieces(included, "()")) {
            if (!longEnough(query, word)) continue;
            for (auto& piece : splitPieces(fold(query, word), "()")) {
                if (!holdsLetterOrNumber(piece)) continue;
                if (auto term = prefixTerm(piece, false)) plain.append(std::move(*term));
                if (auto term = prefixTerm(piece, true)) grouped.append(std::move(*term));
            }
        }
    const auto addForm = [&](std::string_view form) {
        if (auto clean = withoutControlCharacters(form); !clean.empty()) excluded.append(std::move(clean));
    };
    for (const auto& term : parts.excludedTerms) {
        if (!longEnough(query, term)) continue;
        addForm(FtsTools::normalize(term, false));
        if (query.refoldPending || query.legacyFolding) addForm(FtsTools::legacyNormalize(term));
    }
    prepared.matchTerms = plain.take();
    prepared.numberGroupTerms = grouped.take();
    prepared.excludedForms = excluded.take();
    prepared.exclusionOnly =
        parts.phrases.empty() && parts.includedTerms.empty() && !prepared.excludedForms.empty();
    return prepared;
}

// The query's prepared terms, made now when the input carries none that fit.
std::shared_ptr<const FtsPreparedTerms> termsOf(const FtsQueryInput& query) {
    if (query.prepared && query.prepared->madeFrom(query)) return query.prepared;
    return std::make_shared<const FtsPreparedTerms>(prepareTerms(query));
}

} // namespace

FtsQueryInput queryInput(const SearchParameters& parameters) {
    auto seconds = [](platform::WallTime time) {
        return std::chrono::duration<double>(time.time_since_epoch()).count();
    };
    FtsQueryInput query;
    query.searchText = parameters.searchText;
    query.minSearchCharCount = parameters.minSearchCharCount;
    query.legacyFolding = parameters.legacyFolding;
    query.refoldPending = parameters.refoldPending;
    query.searchWithQuotes = parameters.searchWithQuotes;
    if (parameters.searchInsideUrl) query.searchInsidePath = composed(parameters.searchInsideUrl->string());
    if (parameters.startDate) query.startDate = seconds(*parameters.startDate);
    if (parameters.endDate) query.endDate = seconds(*parameters.endDate);
    query.dateSearchParameter = parameters.dateSearchParameter.rawValue();
    switch (parameters.sortOrder) {
    case SortOrders::a2z:
        query.order = FtsOrder::fileNameAscending;
        break;
    case SortOrders::z2a:
        query.order = FtsOrder::fileNameDescending;
        break;
    case SortOrders::new2Old:
    case SortOrders::relevance:
        query.order = FtsOrder::newestFirst;
        break;
    case SortOrders::old2New:
        query.order = FtsOrder::oldestFirst;
        break;
    case SortOrders::recentlyAdded:
        query.order = FtsOrder::recentlyAddedFirst;
        break;
    }
    query.prepared = std::make_shared<const FtsPreparedTerms>(prepareTerms(query));
    return query;
}

std::vector<std::string> longEnoughTerms(const FtsQueryInput& query, bool quoteNumberGroups) {
    const auto terms = termsOf(query);
    return quoteNumberGroups ? terms->numberGroupTerms : terms->matchTerms;
}

std::vector<std::string> excludedTermForms(const FtsQueryInput& query) {
    return termsOf(query)->excludedForms;
}

std::optional<std::string> matchText(const FtsQueryInput& query, bool quoteNumberGroups) {
    const auto terms = longEnoughTerms(query, quoteNumberGroups);
    if (terms.empty()) return std::nullopt;
    std::string match;
    for (const auto& term : terms) match += (match.empty() ? "" : " ") + term;
    // A row with a word that starts with an excluded form holds the form as
    // text; only forms of ASCII letters and digits: the tokenizer keeps them
    // in one word and folds their case as LIKE does. The LIKE conditions
    // exclude the rows in any case, so the forms beyond the first few are
    // left to them (maxExcludedPrefixes).
    std::size_t excluded = 0;
    for (const auto& form : excludedTermForms(query)) {
        const bool asciiWord = std::all_of(form.begin(), form.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        });
        if (!asciiWord || form.empty()) continue;
        if (excluded++ == maxExcludedPrefixes) break;
        match += " NOT ";
        for (const char c : form) match += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        match += '*';
    }
    return match;
}

bool isExclusionOnly(const FtsQueryInput& query) {
    return termsOf(query)->exclusionOnly;
}

std::size_t queryTermCount(const FtsQueryInput& query) {
    const auto terms = termsOf(query);
    std::size_t count = terms->excludedForms.size();
    for (const auto& term : terms->matchTerms) count += wordCount(term);
    return count;
}

bool exceedsTermLimit(const FtsQueryInput& query) {
    return queryTermCount(query) > maxQueryTerms;
}

std::string containsPattern(std::string_view text) {
    std::string pattern = "%";
    for (char c : text) {
        if (c == '\\' || c == '%' || c == '_') pattern += '\\';
        pattern += c;
    }
    return pattern + "%";
}

std::string decimalText(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    if (text.find_first_of(".eni") == std::string::npos) text += ".0";
    return text;
}

namespace {

std::string dateClause(std::string_view column, double start, double end) {
    const std::string name(column);
    return "(" + name + " >= " + decimalText(start) + " AND " + name + " <= " + decimalText(end) + ")";
}

std::string joinedClauses(DateColumns columns, double start, double end) {
    std::vector<std::string> clauses;
    if (columns.creation) clauses.push_back(dateClause("creationDate", start, end));
    if (columns.modification) clauses.push_back(dateClause("modificationDate", start, end));
    if (columns.contentCreated) clauses.push_back(dateClause("contentCreated", start, end));
    std::string sql;
    for (std::size_t i = 0; i < clauses.size(); ++i) sql += (i > 0 ? " OR " : "") + clauses[i];
    return sql;
}

} // namespace

DateColumns dateFilterColumns(std::int64_t rawValue, bool typedQuery) {
    const DateColumns all{true, true, true};
    const DateColumns chosen{(rawValue & 1) != 0, (rawValue & 2) != 0, (rawValue & 4) != 0};
    if (typedQuery) return rawValue >= 1 && rawValue <= 6 ? chosen : all;
    return chosen.creation || chosen.modification || chosen.contentCreated ? chosen : all;
}

std::string dateFilterSql(std::int64_t rawValue, double start, double end) {
    return joinedClauses(dateFilterColumns(rawValue, false), start, end);
}

std::string dateFilterExpressionSql(std::int64_t rawValue, double start, double end) {
    return joinedClauses(dateFilterColumns(rawValue, true), start, end);
}

bool containsNonAscii(std::string_view text) {
    return ula::containsNonAsciiScalar(text);
}

std::int64_t matchCountFromMatchInfo(const void* blob, std::size_t bytes) {
    if (!blob || bytes < 8) return 1;
    const std::size_t integers = bytes / sizeof(std::uint32_t);
    auto at = [&](std::size_t index) {
        std::uint32_t value;
        std::memcpy(&value, static_cast<const char*>(blob) + index * sizeof value, sizeof value);
        return value;
    };
    const std::uint32_t phrases = at(0);
    const std::uint32_t columns = at(1);
    if (phrases == 0) return 1;
    std::int64_t count = 0;
    for (std::uint32_t i = 0; i < phrases; ++i) {
        const std::size_t index = 2 + static_cast<std::size_t>(columns) * i;
        if (index < integers) count += at(index);
    }
    return std::max<std::int64_t>(count, 1);
}

std::string composed(std::string_view text) {
    return ula::composedIfUtf8(text);
}

} // namespace trovix::storage
