/*
 * Prepares the words of a mail search for a full-text query. caseSpellings returns a group
 * unchanged unless hasCasedNonAscii finds a letter whose case the tokenizer would not fold;
 * otherwise it respells the group in three ways and keeps those that differ as tokens. Respelling
 * decodes each word with forEachScalar and writes it back with appendScalar. containsLetter and
 * joined stand apart from that path, and nothing here keeps state between calls.
 */
#include "Trovix/mail/internal/MailQueryWords.hpp"

#include "Trovix/mail/internal/MailText.hpp"
#include "UlaTools/TextHelpers.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <set>

namespace trovix::mail::internal {
namespace {

// Calls visit(scalar) for every scalar of a UTF-8 text.
template <typename Visit> void forEachScalar(std::string_view text, Visit&& visit) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t at = 0; at < length;) {
        UChar32 c = 0;
        // Ill-formed bytes arrive as U+FFFD, so visit gets no negative value and appendScalar can
        // write whatever it is given.
        U8_NEXT_OR_FFFD(bytes, at, length, c);
        visit(c);
    }
}

void appendScalar(std::string& out, UChar32 c) {
    char buffer[U8_MAX_LENGTH];
    std::int32_t length = 0;
    // The macro checks no bounds; U8_MAX_LENGTH bytes hold the longest encoding of a scalar.
    U8_APPEND_UNSAFE(reinterpret_cast<std::uint8_t*>(buffer), length, c);
    out.append(buffer, static_cast<std::size_t>(length));
}

enum class Spelling { lower, title, upper };

std::string respelled(std::string_view word, Spelling spelling) {
    std::string out;
    bool first = true;
    forEachScalar(word, [&](UChar32 c) {
        if (spelling == Spelling::upper)
            appendScalar(out, u_toupper(c));
        else if (spelling == Spelling::title && first)
            appendScalar(out, u_totitle(c));
        else
            appendScalar(out, u_tolower(c));
        first = false;
    });
    return out;
}

bool hasCasedNonAscii(const std::vector<std::string>& words) {
    bool found = false;
    for (const auto& word : words)
        forEachScalar(word,
                      [&](UChar32 c) { found = found || (c > 0x7F && (u_tolower(c) != c || u_toupper(c) != c)); });
    return found;
}

} // namespace

bool containsLetter(std::string_view word) {
    const auto bounds = ula::characterBoundaries(word);
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i)
        if (ula::isLetterCharacter(word.substr(bounds[i], bounds[i + 1] - bounds[i]))) return true;
    return false;
}

std::vector<std::vector<std::string>> caseSpellings(const std::vector<std::string>& words) {
    std::vector<std::vector<std::string>> spellings{words};
    if (!hasCasedNonAscii(words)) return spellings;
    // Spellings that differ only in ASCII case are the same query for the tokenizer.
    auto tokenForm = [](const std::vector<std::string>& group) {
        // The blank after each word keeps word borders in the key.
        std::string joined;
        for (const auto& word : group) joined += asciiLowercased(word) + ' ';
        return joined;
    };
    std::set<std::string> seen{tokenForm(words)};
    for (auto spelling : {Spelling::lower, Spelling::title, Spelling::upper}) {
        std::vector<std::string> group;
        for (const auto& word : words) group.push_back(respelled(word, spelling));
        // For "übersicht" the lower spelling repeats the typed one, and "ÜBERSICHT" folds to the
        // same key as "Übersicht", so two groups remain.
        if (seen.insert(tokenForm(group)).second) spellings.push_back(std::move(group));
    }
    return spellings;
}

std::string joined(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string text;
    for (const auto& piece : pieces) {
        if (!text.empty()) text += separator;
        text += piece;
    }
    return text;
}

} // namespace trovix::mail::internal
