#pragma once
// Operations on text shared by the whole application.
//
// Texts are UTF-8 in std::string / std::string_view. "Character" means a
// user-perceived character (an extended grapheme cluster, as ICU's character
// break iterator finds them); "scalar" means a Unicode scalar value. Invalid
// UTF-8 sequences read as U+FFFD wherever scalars or characters are walked.
//
// Three results are stored on disk and must never change:
//   (1) contentHash: 0 for a text of fewer than 100 characters once every
//       non-letter counts as one character; otherwise FNV-1a 32-bit over the
//       exact UTF-8 bytes.
//   (2) djb2Hash: 32-bit djb2 over the scalars (not the bytes), 5381 for "".
//   (3) digitGroups: the runs of decimal digits (general category Nd).
// The two separator tokens are part of stored settings as well.
//
// Every function is pure and safe on any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ula {

// --- Hashes -----------------------------------------------------------------

/// 0 when lettersAndSpaces(text) has fewer than 100 characters or the text is
/// not valid UTF-8; otherwise fnv1aHash(text) of the unchanged text.
std::uint32_t contentHash(std::string_view text);
/// Every character that is not a letter replaced by one space; a character is
/// a letter when all its scalars are in the letter categories (L*, M*).
std::string lettersAndSpaces(std::string_view text);
/// FNV-1a 32-bit over the UTF-8 bytes; 0x811C9DC5 for "".
std::uint32_t fnv1aHash(std::string_view text);
/// djb2 over the scalars: h = h * 33 + scalar, modulo 2^32, from 5381.
std::uint32_t djb2Hash(std::string_view text);
/// djb2Hash(text) % modulo. Throws std::invalid_argument when modulo is 0.
std::uint32_t djb2Hash(std::string_view text, std::uint32_t modulo);
/// The scalar values of the text in order.
std::vector<std::uint32_t> unicodeScalarValues(std::string_view text);

// --- Numbers, digits and search preparation ----------------------------------

/// The runs of decimal digits (Nd) in text order, duplicates and leading zeros kept.
std::vector<std::string> digitGroups(std::string_view text);
/// digitGroups(text) joined with `joinedBy`.
std::string digitGroups(std::string_view text, std::string_view joinedBy);
/// All decimal digits of the text run together.
std::string digitsOnly(std::string_view text);
/// Removes whole numbers and numbers with one decimal point or comma, folds
/// double spaces once and trims white space and line ends at both ends.
std::string removingNumbers(std::string_view text);
/// A hyphen between two letters, or directly before a digit, becomes a space.
std::string normalizeHyphenation(std::string_view text);
/// The text without any backslash.
std::string removingBackslashes(std::string_view text);
/// The text without the C0 control characters (U+0000 to U+001F) other than
/// those in `kept`. SQLite's full-text tokenizers and LIKE end a value at its
/// first U+0000, so text for the stores passes here first.
std::string removingControlCharacters(std::string_view text, std::string_view kept = "\t\n\r");

// --- Encoding, packing, counting and random text -----------------------------

/// Standard base64 with padding and without line breaks of the UTF-8 bytes.
std::string base64Utf8(std::string_view text);
/// Strict base64 decoding read as UTF-8 text; nullopt when the input is not
/// base64 or the bytes are not valid UTF-8.
std::optional<std::string> base64DecodedUtf8(std::string_view base64);
/// Strict base64 decoding to bytes: only the alphabet, a length that is a
/// multiple of four, "=" only as one or two pad signs at the end; nullopt
/// for anything else (white space included).
std::optional<std::string> base64Decoded(std::string_view base64);
/// The same decoding with white space (the Unicode White_Space scalars, line
/// breaks included) allowed anywhere and skipped: one pass over the bytes
/// that stops at the first byte which is neither base64 nor white space.
std::optional<std::string> base64DecodedSkippingWhitespace(std::string_view text);
/// Number of characters canonically equal to `character` (one character).
std::size_t occurrences(std::string_view text, std::string_view character);

/// Follows every entry of a packed list (sidebar configuration, transcript
/// items). Stored in user settings: never change it.
std::string_view fieldSeparator();
/// Separates an item's number from its text inside a packed list entry.
/// Stored in user settings: never change it.
std::string_view listSeparator();

// --- Characters, substrings, trimming and replacing --------------------------

/// Number of characters (extended grapheme clusters).
std::size_t characterCount(std::string_view text);
/// Number of characters, counting no further than `limit`.
std::size_t characterCount(std::string_view text, std::size_t limit);
/// Byte offsets of every character boundary, 0 and text.size() included.
std::vector<std::size_t> characterBoundaries(std::string_view text);
/// True when the character's first scalar is Alphabetic.
bool isLetterCharacter(std::string_view character);
/// True when the character's first scalar has a numeric type (decimal, digit or numeric).
bool isNumberCharacter(std::string_view character);
/// True when the character's first scalar is White_Space.
bool isWhitespaceCharacter(std::string_view character);
/// True when a scalar of the text is a letter, mark or digit of any script
/// (general categories L, M and N); false for the empty text.
bool containsAlphanumeric(std::string_view text);
/// True when a scalar of the text is above 127; false for the empty text.
bool containsNonAsciiScalar(std::string_view text);
/// Lower-cased with Unicode's default full mapping (no locale rules).
std::string lowercased(std::string_view text);
/// Lower-cased as lowercased(), then composed (composedIfUtf8): the form in
/// which names are compared scalar by scalar.
std::string lowercasedComposed(std::string_view text);
/// The pieces of the text between characters that are neither letters nor
/// numbers, in order; empty pieces omitted.
std::vector<std::string> splitIntoWords(std::string_view text);
/// The first `maxLength` characters when the text is longer, else the whole text.
std::string prefix(std::string_view text, std::size_t maxLength);
/// Without spaces and tabs at both ends; line ends stay.
std::string trimmingWhitespace(std::string_view text);

} // namespace ula
