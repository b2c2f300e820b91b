#pragma once
// The merge of a PDF's digital text layer into its OCR transcript, and the
// repair of full-text rows stored in the earlier, unmarked form.
//
// Marker format of an enriched full-text row (the full-text store appends its
// content tail after it):
//
//   transcript " " appendix
//   appendix  = group (" " group)*
//   group     = U+001E U+E000 word (" " word)*      one run of added tokens
//   word      = U+001E token                        a token missing from OCR
//
// Readers that show stored text drop both marker characters; every added
// token stands between U+001E and a blank, so the index holds it as a word.
//
// The older form rewritten by repairTextLayerTail: the transcript, two blanks,
// the verbatim text layer (with at least one line feed), one blank, the tail.
//
// All functions are pure and safe on any thread. Words are compared exactly
// (case-sensitive) after canonical composition.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trovix::processing::FtsTools {

/// U+001E, before every added token.
inline constexpr std::string_view wordMarker = "\x1E";
/// U+E000, after the U+001E that opens a group.
inline constexpr std::string_view groupMarker = "\xEE\x80\x80";

/// The words of `text`: the pieces between single ASCII characters that are
/// neither letters nor digits; other characters never split. Order kept,
/// empty pieces dropped. "Bank-Nr.: 12/34" → Bank, Nr, 12, 34.
std::vector<std::string> words(std::string_view text);

/// `text` split at every white-space or line-break character; order kept,
/// empty pieces dropped.
std::vector<std::string> whitespaceTokens(std::string_view text);

/// Runs of the tokens of `text` with at least one word missing from the words
/// of `reference`; a token made only of known words or of punctuation ends a
/// run, and so does a token seen before (every token appears at most once).
std::vector<std::vector<std::string>> missingWordGroups(std::string_view text, std::string_view reference);

/// Every token of `groups`, in order, in a group of its own.
std::vector<std::vector<std::string>> singleWordGroups(const std::vector<std::vector<std::string>>& groups);

/// The marked appendix of `groups` (see the file comment).
std::string markedAppendix(const std::vector<std::vector<std::string>>& groups);

/// The full-text content for a PDF: the (already folded) OCR transcript with
/// the text-layer tokens it lacks appended in marker form. When the transcript
/// has no word, the folded text layer replaces it (without markers). The
/// layer is folded in any script; nullopt when it is no text (what the PDF
/// library reads of glyphs without a Unicode mapping, internal::readsAsText),
/// folds to nothing or adds no token.
std::optional<std::string> enrichTranscript(std::string_view transcript, std::string_view digitalText);

/// A stored PDF row of the older form rewritten into marker form; nullopt when
/// the row is no PDF row, already marked, or not of the older form.
std::optional<std::string> repairTextLayerTail(std::string_view content, std::string_view urlString,
                                               std::string_view fileName);

} // namespace trovix::processing::FtsTools
