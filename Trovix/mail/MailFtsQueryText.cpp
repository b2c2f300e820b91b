// The MATCH texts of a mail search text (MailFtsSearch.cpp binds them).
//
// A search text uses the query language of the document search: quoted
// phrases, plain terms and terms excluded with a leading "-". Each phrase and
// term becomes one clause that looks in subject, sender and content:
//
//   term words      the pieces between characters that are neither letters
//                   nor numbers; a word with "*" is a prefix
//   term groups     one word: that word, starred when longer than one
//                   character; several words, one without letters: the words
//                   as a chain, the last starred when it has a letter and two
//                   characters; several words with letters: that chain, then
//                   all words joined into one (starred when longer than one)
//   phrase          its words as one chain, the last starred as above
//   clause          for each column, group and spelling (caseSpellings) the
//                   chain "col:w1 NEAR/0 col:w2" of one or two words (in
//                   either order), all joined by " OR ", in parentheses:
//                   e-mail gives (subject:e NEAR/0 subject:mail* OR
//                   subject:email* OR sender:... OR content:email*); a group
//                   of three or more words is the phrase "w1 w2 w3 ..." (in
//                   that order, in any column), once for all three columns
//
// FTS4 refuses an expression more than 12 levels deep (SQLite's
// SQLITE_FTS3_MAX_EXPR_DEPTH), and each word of a NEAR chain is one more
// level, while a phrase is one level however many words it has (FTS4 has no
// column filter for a phrase). Within the 64 words a text may have, the ANDs
// of its clauses take at most 6 levels and the ORs of a clause's 3 columns,
// 2 groups and 4 spellings at most 5, so with chains of at most two words
// every text gives an expression FTS4 takes.
//
// Positive clauses (phrases, then terms) are joined by a blank (AND) and bound
// to "mailFtsVirtualTable MATCH ?"; excluded clauses are joined by " OR " and
// removed with "docid NOT IN (SELECT docid ... MATCH ?)". The MATCH texts are
// bound parameters, and only letters and numbers of the user's text reach
// them, so nothing the user types is FTS query syntax. A repeated clause is
// searched once; a text of more words than the document search takes
// (storage::maxQueryTerms) is not searched.
//
// The substring fallback asks the trigram index (MailFtsSubstringIndex.cpp)
// for the rows holding every trigram of the text: each run of three
// characters in double quotes (a quote in it doubled), the distinct ones
// joined by " AND ", at most maxQueryTrigrams; nothing for a text of fewer
// than three characters or with bytes that are not UTF-8 (the tokenizer and
// LIKE read such bytes each their own way).

#include "Trovix/mail/MailFtsSqlite.hpp"

#include "Trovix/mail/internal/MailQueryWords.hpp"
#include "Trovix/mail/internal/MailText.hpp"
#include "Trovix/storage/FtsQuery.hpp"
#include "TrovixGlobal/SearchParameters.hpp"
#include "UlaTools/TextHelpers.hpp"

#include <unicode/utf8.h>

#include <algorithm>

namespace trovix::mail {

using internal::joined;
using internal::searchColumns;

namespace {

// A text longer than this many trigrams asks for the first ones only: the
// candidates stay a superset of the hits, and the query stays small.
constexpr std::size_t maxQueryTrigrams = 64;

std::vector<std::string> lastWordStarred(std::vector<std::string> words) {
    auto& last = words.back();
    if (internal::containsLetter(last) && ula::characterCount(last) >= 2) last += '*';
    return words;
}

void addOnce(std::vector<std::string>& clauses, std::string clause) {
    if (std::find(clauses.begin(), clauses.end(), clause) == clauses.end()) clauses.push_back(std::move(clause));
}

std::string clause(const std::vector<std::vector<std::string>>& groups) {
    std::vector<std::string> alternatives;
    for (auto column : searchColumns)
        for (const auto& group : groups)
            for (const auto& spelling : internal::caseSpellings(group)) {
                if (spelling.size() > 2) {
                    addOnce(alternatives, "\"" + joined(spelling, " ") + "\"");
                    continue;
                }
                std::string chain;
                for (const auto& word : spelling) {
                    if (!chain.empty()) chain += " NEAR/0 ";
                    chain.append(column).append(":").append(word);
                }
                alternatives.push_back(std::move(chain));
            }
    return "(" + joined(alternatives, " OR ") + ")";
}

// Every run of white space and line breaks as one blank, none at the ends.
std::string collapsedWhitespace(std::string_view text) {
    std::string out;
    bool pendingBlank = false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t at = 0; at < length;) {
        const std::int32_t start = at;
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        if (c >= 0 && internal::isWhitespaceOrNewline(c)) {
            pendingBlank = !out.empty();
            continue;
        }
        if (pendingBlank) out += ' ';
        pendingBlank = false;
        out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
    }
    return out;
}

} // namespace

std::vector<std::vector<std::string>> MailFtsSqlite::termGroups(std::string_view term) {
    auto words = ula::splitIntoWords(term);
    if (words.empty()) return {};
    if (words.size() == 1) {
        if (ula::characterCount(words.front()) > 1) words.front() += '*';
        return {words};
    }
    const bool allHaveLetters = std::all_of(words.begin(), words.end(), internal::containsLetter);
    if (!allHaveLetters) return {lastWordStarred(words)};
    std::string together = joined(words, "");
    if (ula::characterCount(together) > 1) together += '*';
    return {lastWordStarred(words), {together}};
}

MailMatchExpression MailFtsSqlite::matchExpression(std::string_view trimmedText) {
    const std::string text = collapsedWhitespace(trimmedText);
    const auto phrases = trovix::queryPhrases(text);
    const auto excluded = trovix::queryExcludedTerms(text);
    std::vector<std::string> positive;
    std::vector<std::string> negative;
    std::size_t words = 0;
    for (const auto& phrase : phrases) {
        auto phraseWords = ula::splitIntoWords(phrase);
        words += phraseWords.size();
        if (!phraseWords.empty()) addOnce(positive, clause({lastWordStarred(std::move(phraseWords))}));
    }
    // The first group of a term holds all its words.
    for (const auto& term : trovix::queryIncludedTerms(text)) {
        const auto groups = termGroups(term);
        if (groups.empty()) continue;
        words += groups.front().size();
        addOnce(positive, clause(groups));
    }
    for (const auto& term : excluded) {
        const auto groups = termGroups(term);
        if (groups.empty()) continue;
        words += groups.front().size();
        addOnce(negative, clause(groups));
    }
    MailMatchExpression expression;
    expression.hasPhrasesOrExclusions = !phrases.empty() || !excluded.empty();
    if (words > storage::maxQueryTerms) return expression;
    expression.positive = joined(positive, " ");
    expression.negative = joined(negative, " OR ");
    return expression;
}

std::optional<std::string> MailFtsSqlite::substringMatchText(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::vector<std::int32_t> starts;
    for (std::int32_t at = 0; at < length;) {
        starts.push_back(at);
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        // The tokenizer and LIKE read such bytes each their own way.
        if (c <= 0) return std::nullopt;
    }
    starts.push_back(length);
    if (starts.size() < 4) return std::nullopt;
    std::vector<std::string> trigrams;
    for (std::size_t i = 0; i + 3 < starts.size() && trigrams.size() < maxQueryTrigrams; ++i) {
        std::string quoted = "\"";
        for (char c : text.substr(static_cast<std::size_t>(starts[i]),
                                  static_cast<std::size_t>(starts[i + 3] - starts[i]))) {
            if (c == '"') quoted += '"';
            quoted += c;
        }
        quoted += '"';
        if (std::find(trigrams.begin(), trigrams.end(), quoted) == trigrams.end()) trigrams.push_back(quoted);
    }
    std::string match;
    for (const auto& trigram : trigrams) {
        if (!match.empty()) match += " AND ";
        match += trigram;
    }
    return match;
}

} // namespace trovix::mail
