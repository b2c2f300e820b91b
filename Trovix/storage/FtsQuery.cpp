// Query preparation of the full-text and number stores (rules in the header).
//
// MATCH terms, in order:
//   phrase term of a quoted phrase: fold it; split at white space, "(", ")"
//     and "-"; keep pieces holding a letter or number; star the last piece and
//     quote the lot: "max planck str*".
//   prefix terms of an included term: fold it; split at white space, "(" and
//     ")"; each piece holding a letter or number gives piece + "*", or, when
//     quoteNumberGroups is set and the piece is two or more groups of ASCII
//     digits, "piece*" in quotes (the groups as a phrase).
// Folding is FtsTools::legacyNormalize under legacyFolding, else
// FtsTools::normalize with its length rule on. The words AND, OR, NOT and NEAR
// are operators only in upper case, and folding lower-cases every word.

#include "Trovix/storage/FtsQuery.hpp"

#include "Trovix/storage/FtsTools.hpp"
#include "TrovixGlobal/SearchParameters.hpp"
#include "UlaTools/TextHelpers.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>

namespace trovix::storage {
namespace {

struct QuotePair {
    std::string_view opener;
    std::string_view closer;
};

// Opening quotes with each closer they accept ("„" closes with “ or ”).
constexpr QuotePair quotePairs[] = {
    {"\"", "\""}, {"'", "'"}, {"\u00AB", "\u00BB"}, {"\u201E", "\u201C"}, {"\u201E", "\u201D"}, {"\u201C", "\u201D"},
};

std::vector<std::string_view> splitAtBlanksDroppingEmpty(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    while (at <= text.size()) {
        auto blank = text.find(' ', at);
        if (blank == std::string_view::npos) blank = text.size();
        if (blank > at) parts.push_back(text.substr(at, blank - at));
        at = blank + 1;
    }
    return parts;
}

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

// White space and line ends at both ends removed.
std::string_view trimmedWhitespace(std::string_view text) {
    std::size_t begin = text.size();
    std::size_t end = 0;
    forEachScalar(text, [&](UChar32 c, std::size_t start, std::size_t length) {
        if (!u_isUWhiteSpace(c)) {
            begin = std::min(begin, start);
            end = start + length;
        }
    });
    return begin >= end ? std::string_view{} : text.substr(begin, end - begin);
}

bool isLetterOrNumber(UChar32 c) {
    return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

bool holdsLetterOrNumber(std::string_view text) {
    bool found = false;
    forEachScalar(text, [&](UChar32 c, std::size_t, std::size_t) { found = found || isLetterOrNumber(c); });
    return found;
}

// Splits at white space and at the given ASCII separators, dropping empty pieces.
std::vector<std::string> splitPieces(std::string_view text, std::string_view asciiSeparators) {
    std::vector<std::string> pieces;
    std::string current;
    forEachScalar(text, [&](UChar32 c, std::size_t start, std::size_t length) {
        const bool separator =
            u_isUWhiteSpace(c) || (c < 0x80 && asciiSeparators.find(static_cast<char>(c)) != std::string_view::npos);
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

// Rule (1) of the header: characters with a meaning in FTS4's query syntax
// become blanks; the result is trimmed of blanks.
std::string withoutQuerySyntax(std::string_view piece) {
    std::string out(piece);
    for (char& c : out)
        if (c == '"' || c == '*' || c == '^' || c == ':' || c == '(' || c == ')') c = ' ';
    const auto first = out.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    const auto last = out.find_last_not_of(' ');
    return out.substr(first, last - first + 1);
}

std::string fold(const FtsQueryInput& query, std::string_view text) {
    return query.legacyFolding ? FtsTools::legacyNormalize(text) : FtsTools::normalize(text, true);
}

bool longEnough(const FtsQueryInput& query, std::string_view text) {
    return static_cast<std::int64_t>(ula::characterCount(text)) >= query.minSearchCharCount;
}

std::optional<std::string> phraseTerm(const FtsQueryInput& query, std::string_view phrase) {
    std::vector<std::string> kept;
    for (auto& piece : splitPieces(fold(query, phrase), "()-")) {
        if (!holdsLetterOrNumber(piece)) continue;
        std::string safe = withoutQuerySyntax(piece);
        if (!safe.empty()) kept.push_back(std::move(safe));
    }
    if (kept.empty()) return std::nullopt;
    std::string term = "\"";
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) term += ' ';
        term += kept[i];
    }
    return term + "*\"";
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

std::string prefixTerm(std::string_view piece, bool quoteNumberGroups) {
    if (quoteNumberGroups && isAsciiDigitGroups(piece)) return "\"" + std::string(piece) + "*\"";
    return std::string(piece) + "*";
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
    return query;
}

std::vector<std::string> queryPhrases(std::string_view searchText) {
    std::vector<std::string> phrases;
    std::optional<std::string_view> opener;
    std::string current;
    forEachScalar(searchText, [&](UChar32, std::size_t start, std::size_t length) {
        const auto character = searchText.substr(start, length);
        if (!opener) {
            for (const auto& pair : quotePairs)
                if (pair.opener == character) {
                    opener = pair.opener;
                    break;
                }
            return;
        }
        for (const auto& pair : quotePairs) {
            if (pair.opener == *opener && pair.closer == character) {
                if (!current.empty()) phrases.push_back(std::move(current));
                current.clear();
                opener.reset();
                return;
            }
        }
        current.append(character);
    });
    return phrases;
}

std::vector<std::string> queryExcludedTerms(std::string_view searchText) {
    std::vector<std::string> phraseWords;
    for (const auto& phrase : queryPhrases(searchText))
        for (auto word : splitAtBlanksDroppingEmpty(phrase)) phraseWords.emplace_back(word);
    std::vector<std::string> terms;
    for (auto part : splitAtBlanksDroppingEmpty(searchText)) {
        if (part.size() < 2 || part.front() != '-') continue;
        std::string rest(part.substr(1));
        if (std::find(phraseWords.begin(), phraseWords.end(), rest) == phraseWords.end())
            terms.push_back(std::move(rest));
    }
    return terms;
}

std::vector<std::string> queryIncludedTerms(std::string_view searchText) {
    std::string rest(searchText);
    for (const auto& phrase : queryPhrases(searchText)) {
        for (const auto& pair : quotePairs) {
            const std::string quoted = std::string(pair.opener) + phrase + std::string(pair.closer);
            for (std::size_t at; (at = rest.find(quoted)) != std::string::npos;) rest.erase(at, quoted.size());
        }
    }
    std::vector<std::string> excluded;
    for (const auto& term : queryExcludedTerms(searchText)) excluded.emplace_back(trimmedWhitespace(term));
    std::vector<std::string> terms;
    for (auto part : splitAtBlanksDroppingEmpty(rest)) {
        const std::string trimmed(trimmedWhitespace(part));
        if (trimmed.empty() || trimmed.front() == '-') continue;
        if (std::find(excluded.begin(), excluded.end(), trimmed) != excluded.end()) continue;
        terms.push_back(trimmed);
    }
    return terms;
}

std::vector<std::string> longEnoughTerms(const FtsQueryInput& query, bool quoteNumberGroups) {
    std::vector<std::string> terms;
    for (const auto& phrase : queryPhrases(query.searchText)) {
        if (!longEnough(query, phrase)) continue;
        if (auto term = phraseTerm(query, phrase)) terms.push_back(std::move(*term));
    }
    for (const auto& included : queryIncludedTerms(query.searchText)) {
        if (!longEnough(query, included)) continue;
        for (auto& piece : splitPieces(fold(query, included), "()")) {
            if (!holdsLetterOrNumber(piece)) continue;
            const std::string safe = withoutQuerySyntax(piece);
            if (!safe.empty()) terms.push_back(prefixTerm(safe, quoteNumberGroups));
        }
    }
    return terms;
}

std::vector<std::string> excludedTermForms(const FtsQueryInput& query) {
    std::vector<std::string> forms;
    for (const auto& term : queryExcludedTerms(query.searchText)) {
        if (!longEnough(query, term)) continue;
        std::string current = FtsTools::normalize(term, true);
        if (query.refoldPending || query.legacyFolding) {
            std::string legacy = FtsTools::legacyNormalize(term);
            if (!current.empty()) forms.push_back(current);
            if (legacy != current && !legacy.empty()) forms.push_back(std::move(legacy));
        } else if (!current.empty()) {
            forms.push_back(std::move(current));
        }
    }
    return forms;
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

std::string joinedClauses(bool creation, bool modification, bool contentCreated, double start, double end) {
    std::vector<std::string> clauses;
    if (creation) clauses.push_back(dateClause("creationDate", start, end));
    if (modification) clauses.push_back(dateClause("modificationDate", start, end));
    if (contentCreated) clauses.push_back(dateClause("contentCreated", start, end));
    std::string sql;
    for (std::size_t i = 0; i < clauses.size(); ++i) sql += (i > 0 ? " OR " : "") + clauses[i];
    return sql;
}

} // namespace

std::string dateFilterSql(std::int64_t rawValue, double start, double end) {
    const bool creation = (rawValue & 1) != 0;
    const bool modification = (rawValue & 2) != 0;
    const bool contentCreated = (rawValue & 4) != 0;
    if (!creation && !modification && !contentCreated) return joinedClauses(true, true, true, start, end);
    return joinedClauses(creation, modification, contentCreated, start, end);
}

std::string dateFilterExpressionSql(std::int64_t rawValue, double start, double end) {
    if (rawValue >= 1 && rawValue <= 6)
        return joinedClauses((rawValue & 1) != 0, (rawValue & 2) != 0, (rawValue & 4) != 0, start, end);
    return joinedClauses(true, true, true, start, end);
}

bool containsNonAscii(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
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
        const std::size_t index = 2 + 3 * static_cast<std::size_t>(columns) * i;
        if (index < integers) count += at(index);
    }
    return std::max<std::int64_t>(count, 1);
}

std::string composed(std::string_view text) {
    if (!containsNonAscii(text)) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::string(text);
    const icu::UnicodeString result = nfc->normalize(
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size()))), status);
    if (U_FAILURE(status)) return std::string(text);
    std::string out;
    result.toUTF8String(out);
    return out;
}

} // namespace trovix::storage
