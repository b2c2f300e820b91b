// SearchParameters and the query language of its searchText.
//
// Query language rules (characters are extended grapheme clusters):
//   (1) Phrases: outside a phrase an opener starts one; inside, only a closer
//       of that opener ends it, every other character is content. A phrase
//       still open at the end is dropped, an empty one is not listed.
//   (2) Excluded terms: blank-separated words whose first character is the
//       dash, without it, when something follows and it is not a word of a
//       phrase.
//   (3) Included words: the text with each phrase of rule (1) removed
//       together with its opener and closer, split at blanks, trimmed of
//       white space; not empty, not beginning with the dash, not an excluded
//       term.
//   (4) Hyphen pass: outside quotes, a dash between two letters or numbers
//       splits a word when every part has the minimum length; otherwise the
//       word becomes a phrase.
//   (5) Negative numbers: in a query without phrases and included words, a
//       word "-" + number characters, "," and "." (starting with a number)
//       loses its dash.
// Texts compared for equality (words against phrase words and excluded
// terms) are compared in composed form, so canonically equivalent texts are
// equal. Rules (1) to (3) are read in one pass over the characters, with sets
// for the comparisons, so the work grows linearly with the query's length.

#include "TrovixGlobal/SearchParameters.hpp"

#include "UlaTools/TextHelpers.hpp"
#include "UlaTools/Utf8.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>
#include <utility>

namespace trovix {
namespace {

constexpr std::array<std::pair<SortOrders, std::string_view>, 6> sortOrderNames{{
    {SortOrders::a2z, "a2z"},
    {SortOrders::z2a, "z2a"},
    {SortOrders::new2Old, "new2Old"},
    {SortOrders::old2New, "old2New"},
    {SortOrders::relevance, "relevance"},
    {SortOrders::recentlyAdded, "recentlyAdded"},
}};

std::set<std::string> composedSet(const std::set<std::string>& texts) {
    std::set<std::string> out;
    for (const auto& t : texts) out.insert(ula::composedIfUtf8(t));
    return out;
}

// --- Characters of the query language ------------------------------------------

constexpr std::string_view dash = "-";

struct QuotePair {
    std::string_view opener;
    std::vector<std::string_view> closers;
};

const std::vector<QuotePair>& quotePairs() {
    static const std::vector<QuotePair> pairs = {
        {"\"", {"\""}}, {"'", {"'"}}, {"\u00AB", {"\u00BB"}}, {"\u201E", {"\u201C", "\u201D"}}, {"\u201C", {"\u201D"}},
    };
    return pairs;
}

const QuotePair* pairOpenedBy(std::string_view character) {
    for (const auto& pair : quotePairs())
        if (pair.opener == character) return &pair;
    return nullptr;
}

bool closes(const QuotePair& pair, std::string_view character) {
    return std::find(pair.closers.begin(), pair.closers.end(), character) != pair.closers.end();
}

/// The characters of a text, as views into it.
std::vector<std::string_view> charactersOf(std::string_view text) {
    const auto bounds = ula::characterBoundaries(text);
    std::vector<std::string_view> characters;
    characters.reserve(bounds.size());
    for (std::size_t i = 1; i < bounds.size(); ++i)
        characters.push_back(text.substr(bounds[i - 1], bounds[i] - bounds[i - 1]));
    return characters;
}

/// True when the first character of `word` is the dash itself (not a dash
/// carrying a combining mark).
bool beginsWithDash(std::string_view word) {
    if (word.empty() || word.front() != '-') return false;
    return word.size() == 1 || ula::characterBoundaries(word.substr(0, 8)).at(1) == 1;
}

/// Pieces between U+0020 blanks; empty pieces dropped unless `keepEmpty`.
std::vector<std::string_view> splitAtBlanks(std::string_view text, bool keepEmpty) {
    std::vector<std::string_view> pieces;
    std::size_t at = 0;
    while (true) {
        const auto blank = text.find(' ', at);
        const auto piece = text.substr(at, blank == std::string_view::npos ? std::string_view::npos : blank - at);
        if (keepEmpty || !piece.empty()) pieces.push_back(piece);
        if (blank == std::string_view::npos) return pieces;
        at = blank + 1;
    }
}

/// White space (including line ends) removed at both ends.
std::string_view trimmedWhitespace(std::string_view text) {
    const auto characters = charactersOf(text);
    std::size_t first = 0;
    std::size_t last = characters.size();
    while (first < last && ula::isWhitespaceCharacter(characters[first])) ++first;
    while (last > first && ula::isWhitespaceCharacter(characters[last - 1])) --last;
    if (first == last) return {};
    const auto begin = static_cast<std::size_t>(characters[first].data() - text.data());
    const auto end = static_cast<std::size_t>(characters[last - 1].data() - text.data()) + characters[last - 1].size();
    return text.substr(begin, end - begin);
}

using ComposedSet = std::unordered_set<std::string>;

bool containsComposed(const ComposedSet& composedTexts, std::string_view text) {
    return composedTexts.contains(ula::composedIfUtf8(text));
}

/// Rule (5): "-" + a number character, then number characters, "," and ".".
bool isNegativeNumber(std::string_view word) {
    if (!beginsWithDash(word) || word.size() < 2) return false;
    const auto characters = charactersOf(word.substr(1));
    if (!ula::isNumberCharacter(characters.front())) return false;
    return std::all_of(characters.begin(), characters.end(),
                       [](std::string_view c) { return ula::isNumberCharacter(c) || c == "," || c == "."; });
}

} // namespace

const std::vector<std::string_view>& quoteCharacters() {
    static const std::vector<std::string_view> characters = [] {
        std::vector<std::string_view> all;
        for (const auto& pair : quotePairs()) {
            all.push_back(pair.opener);
            all.insert(all.end(), pair.closers.begin(), pair.closers.end());
        }
        std::sort(all.begin(), all.end());
        all.erase(std::unique(all.begin(), all.end()), all.end());
        return all;
    }();
    return characters;
}

QueryParts queryParts(std::string_view searchText) {
    QueryParts parts;
    // Rule (1), and the text outside the phrases for rule (3): a closed,
    // non-empty phrase leaves the text with its opener and closer.
    std::string outside;
    std::size_t keptFrom = 0; // start of the text not yet copied to `outside`
    std::size_t openedAt = 0; // where the open phrase's opener begins
    const QuotePair* open = nullptr;
    std::string phrase;
    for (auto character : charactersOf(searchText)) {
        const auto at = static_cast<std::size_t>(character.data() - searchText.data());
        if (!open) {
            open = pairOpenedBy(character);
            openedAt = at;
        } else if (closes(*open, character)) {
            if (!phrase.empty()) {
                outside.append(searchText.substr(keptFrom, openedAt - keptFrom));
                keptFrom = at + character.size();
                parts.phrases.push_back(std::move(phrase));
            }
            phrase.clear();
            open = nullptr;
        } else {
            phrase += character;
        }
    }
    outside.append(searchText.substr(keptFrom));

    // Rule (2).
    ComposedSet phraseWords;
    for (const auto& text : parts.phrases)
        for (auto word : splitAtBlanks(text, false)) phraseWords.insert(ula::composedIfUtf8(word));
    ComposedSet excluded;
    for (auto piece : splitAtBlanks(searchText, false)) {
        if (!beginsWithDash(piece) || piece.size() == 1) continue;
        const auto rest = piece.substr(1);
        if (containsComposed(phraseWords, rest)) continue;
        parts.excludedTerms.emplace_back(rest);
        excluded.insert(ula::composedIfUtf8(trimmedWhitespace(rest)));
    }

    // Rule (3).
    for (auto piece : splitAtBlanks(outside, false)) {
        const auto word = trimmedWhitespace(piece);
        if (word.empty() || beginsWithDash(word) || containsComposed(excluded, word)) continue;
        parts.includedTerms.emplace_back(word);
    }
    return parts;
}

std::vector<std::string> queryPhrases(std::string_view searchText) {
    return queryParts(searchText).phrases;
}

std::vector<std::string> queryExcludedTerms(std::string_view searchText) {
    return queryParts(searchText).excludedTerms;
}

std::vector<std::string> queryIncludedTerms(std::string_view searchText) {
    return queryParts(searchText).includedTerms;
}

std::string splitHyphenatedTerm(std::string_view word, std::int64_t minimumLength,
                                const std::vector<std::string_view>& quoteCharacters) {
    if (beginsWithDash(word)) return std::string(word);
    const auto characters = charactersOf(word);
    const auto isQuote = [&](std::string_view c) {
        return std::find(quoteCharacters.begin(), quoteCharacters.end(), c) != quoteCharacters.end();
    };
    if (std::any_of(characters.begin(), characters.end(), isQuote)) return std::string(word);
    const auto isLetterOrNumber = [](std::string_view c) {
        return ula::isLetterCharacter(c) || ula::isNumberCharacter(c);
    };

    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const bool split = i > 0 && i + 1 < characters.size() && characters[i] == dash &&
                           isLetterOrNumber(characters[i - 1]) && isLetterOrNumber(characters[i + 1]);
        if (split)
            parts.emplace_back();
        else
            parts.back() += characters[i];
    }
    if (parts.size() == 1) return std::string(word);
    const bool longEnough = std::all_of(parts.begin(), parts.end(), [&](const std::string& part) {
        return static_cast<std::int64_t>(ula::characterCount(part)) >= minimumLength;
    });
    if (!longEnough) return "\"" + std::string(word) + "\"";
    std::string joined;
    for (const auto& part : parts) joined += (joined.empty() ? "" : " ") + part;
    return joined;
}

std::string splitHyphenatedTerms(std::string_view text, std::int64_t minimumLength) {
    std::string output;
    std::string word;
    const QuotePair* open = nullptr;
    const auto flush = [&] {
        if (!word.empty()) output += splitHyphenatedTerm(word, minimumLength, quoteCharacters());
        word.clear();
    };
    for (auto character : charactersOf(text)) {
        if (open) {
            output += character;
            if (closes(*open, character)) open = nullptr;
        } else if (const QuotePair* opened = pairOpenedBy(character)) {
            flush();
            output += character;
            open = opened;
        } else if (ula::isWhitespaceCharacter(character)) {
            flush();
            output += character;
        } else {
            word += character;
        }
    }
    flush();
    return output;
}

std::vector<std::string> SearchParameters::tokenize() const {
    return queryPhrases(searchText);
}

std::vector<std::string> SearchParameters::terms() const {
    return queryExcludedTerms(searchText);
}

std::vector<std::string> SearchParameters::includedTerms() const {
    return queryIncludedTerms(searchText);
}

SearchParameters SearchParameters::sanitized() const {
    SearchParameters clean = *this;
    std::string text = searchText;
    std::erase(text, '\\');
    text = splitHyphenatedTerms(text, minSearchCharCount);
    if (const auto parts = queryParts(text); parts.phrases.empty() && parts.includedTerms.empty()) {
        std::string rewritten;
        bool first = true;
        for (auto piece : splitAtBlanks(text, true)) {
            if (!first) rewritten += ' ';
            first = false;
            rewritten += isNegativeNumber(piece) ? piece.substr(1) : piece;
        }
        text = std::move(rewritten);
    }
    clean.searchText = std::move(text);
    return clean;
}

std::optional<SortOrders> sortOrdersFromRawValue(std::string_view raw) {
    for (const auto& [order, name] : sortOrderNames)
        if (name == raw) return order;
    return std::nullopt;
}

std::string_view rawValue(SortOrders order) {
    for (const auto& [o, name] : sortOrderNames)
        if (o == order) return name;
    return {};
}

SearchParameters::SearchParameters(std::set<std::string> rootFolderUrlStrings, SortOrders sortOrder)
    : rootFolderUrlStrings(std::move(rootFolderUrlStrings)), sortOrder(sortOrder) {}

SearchParameters::SearchParameters(std::set<std::string> rootFolderUrlStrings,
                                   std::optional<std::filesystem::path> searchInsideUrl, std::string searchText,
                                   SortOrders sortOrder, std::optional<platform::WallTime> startDate,
                                   std::optional<platform::WallTime> endDate, DateSearchParameters dateSearchParameter,
                                   bool searchWithQuotes, bool fuzzySearch)
    : rootFolderUrlStrings(std::move(rootFolderUrlStrings)), searchInsideUrl(std::move(searchInsideUrl)),
      searchText(std::move(searchText)), sortOrder(sortOrder), startDate(startDate), endDate(endDate),
      dateSearchParameter(dateSearchParameter), searchWithQuotes(searchWithQuotes), fuzzySearch(fuzzySearch) {}

bool operator==(const SearchParameters& a, const SearchParameters& b) {
    // Cheap fields first; the texts need composing only when the bytes differ.
    if (a.sortOrder != b.sortOrder || a.startDate != b.startDate || a.endDate != b.endDate ||
        a.dateSearchParameter != b.dateSearchParameter || a.searchWithQuotes != b.searchWithQuotes ||
        a.minSearchCharCount != b.minSearchCharCount || a.fuzzySearch != b.fuzzySearch ||
        a.legacyFolding != b.legacyFolding || a.refoldPending != b.refoldPending ||
        a.searchInsideUrl != b.searchInsideUrl)
        return false;
    if (a.searchText != b.searchText && ula::composedIfUtf8(a.searchText) != ula::composedIfUtf8(b.searchText))
        return false;
    if (a.rootFolderUrlStrings != b.rootFolderUrlStrings &&
        composedSet(a.rootFolderUrlStrings) != composedSet(b.rootFolderUrlStrings))
        return false;
    return true;
}

} // namespace trovix
