#include "Trovix/mail/internal/MailQueryWords.hpp"

#include "Trovix/mail/internal/MailText.hpp"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <memory>
#include <set>
#include <stdexcept>

namespace trovix::mail::internal {
namespace {

// Calls visit(character) for every extended grapheme cluster, in order.
template <typename Visit> void forEachCharacter(std::string_view text, Visit&& visit) {
    if (text.empty()) return;
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> created(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) throw std::runtime_error("ICU character break iterator unavailable");
        return created;
    }();
    // Break positions count UTF-16 units; walk the UTF-8 text alongside.
    const icu::UnicodeString unicodeText = unicode(text);
    iterator->setText(unicodeText);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t byte = 0;
    std::int32_t unit = 0;
    for (std::int32_t next = iterator->next(); next != icu::BreakIterator::DONE; next = iterator->next()) {
        const std::int32_t start = byte;
        while (unit < next && byte < length) {
            UChar32 c = 0;
            U8_NEXT_OR_FFFD(bytes, byte, length, c);
            unit += U16_LENGTH(c);
        }
        visit(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(byte - start)));
    }
    iterator->setText(icu::UnicodeString());
}

UChar32 firstScalar(std::string_view character) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(character.data());
    std::int32_t at = 0;
    UChar32 c = 0;
    U8_NEXT_OR_FFFD(bytes, at, static_cast<std::int32_t>(character.size()), c);
    return c;
}

bool isLetter(std::string_view character) {
    return u_hasBinaryProperty(firstScalar(character), UCHAR_ALPHABETIC);
}

bool isNumber(std::string_view character) {
    return u_getIntPropertyValue(firstScalar(character), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// Calls visit(scalar) for every scalar of a UTF-8 text.
template <typename Visit> void forEachScalar(std::string_view text, Visit&& visit) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t at = 0; at < length;) {
        UChar32 c = 0;
        U8_NEXT_OR_FFFD(bytes, at, length, c);
        visit(c);
    }
}

void appendScalar(std::string& out, UChar32 c) {
    char buffer[U8_MAX_LENGTH];
    std::int32_t length = 0;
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

std::vector<std::string> splitIntoWords(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    forEachCharacter(text, [&](std::string_view character) {
        if (isLetter(character) || isNumber(character)) {
            word += character;
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            word.clear();
        }
    });
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

bool containsLetter(std::string_view word) {
    bool found = false;
    forEachCharacter(word, [&](std::string_view character) { found = found || isLetter(character); });
    return found;
}

std::vector<std::vector<std::string>> caseSpellings(const std::vector<std::string>& words) {
    std::vector<std::vector<std::string>> spellings{words};
    if (!hasCasedNonAscii(words)) return spellings;
    // Spellings that differ only in ASCII case are the same query for the tokenizer.
    auto tokenForm = [](const std::vector<std::string>& group) {
        std::string joined;
        for (const auto& word : group) joined += asciiLowercased(word) + ' ';
        return joined;
    };
    std::set<std::string> seen{tokenForm(words)};
    for (auto spelling : {Spelling::lower, Spelling::title, Spelling::upper}) {
        std::vector<std::string> group;
        for (const auto& word : words) group.push_back(respelled(word, spelling));
        if (seen.insert(tokenForm(group)).second) spellings.push_back(std::move(group));
    }
    return spellings;
}

} // namespace trovix::mail::internal
