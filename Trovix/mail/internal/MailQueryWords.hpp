#pragma once
// Words of a mail search text, private to mail. Words are those of
// ula::splitIntoWords; a letter is a character (extended grapheme cluster)
// whose first scalar is Alphabetic. Pure; any thread.

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace trovix::mail::internal {

/// The columns a search looks in, in the order of its clauses.
inline constexpr std::array<std::string_view, 3> searchColumns{"subject", "sender", "content"};

/// `pieces` with `separator` between them.
std::string joined(const std::vector<std::string>& pieces, std::string_view separator);

/// True when a character of the word is a letter.
bool containsLetter(std::string_view word);

/// The spellings under which a group of words is searched. FTS4's simple
/// tokenizer folds only ASCII letters, so "Übersicht" in a mail is the token
/// "Übersicht" and a search for "übersicht" must name that spelling itself.
/// A group whose words hold a cased letter beyond ASCII gives the words as
/// typed, all in lower case, each with its first letter in title case and
/// all in upper case (scalar by scalar, so ß stays ß), each distinct spelling
/// once; any other group gives only itself.
std::vector<std::vector<std::string>> caseSpellings(const std::vector<std::string>& words);

} // namespace trovix::mail::internal
