#pragma once
// Text folding shared by everything that stores full text and everything that
// queries it. A stored row matches a query only when both were folded by the
// same function, so the output of these functions is part of the index file
// format: never change a rule without a re-folding pass over stored rows.
//
// normalize(text, rejectMostlyNonAscii), the current folding, in this order:
//   1. lower-case, scalar by scalar, with the default full mapping
//      (U+0130 gives "i" + U+0307; no locale, no context rules);
//   2. only when rejectMostlyNonAscii: a text of more than 1000 characters
//      (grapheme clusters) whose count of single-ASCII characters a (CR LF
//      counts as one) gives trunc(a * 1.2) < characters folds to "";
//   3. ß ss, ä ae, ü ue, ö oe;
//   4. foldReplacements(): æ ae, œ oe, ø o, ł l, đ d, ð d, þ th, ħ h, ı i,
//      and the final sigma ς σ (step 1 has no context rule, so an upper-case
//      word ends in σ and the lower-case spelling of the same word in ς);
//   5. diacritics dropped: canonical decomposition, nonspacing marks (Mn)
//      removed, canonical composition;
//   6. Cyrillic look-alikes inside mostly-Latin words become Latin letters
//      (see replaceCyrillicLookalikes);
//   7. removed: " ' ` U+00B4 U+201E U+201C U+201D (U+2019 stays);
//   8. comma and semicolon become a full stop;
//   9. € $ £ ¥ become one blank.
// Steps 3, 4, 7, 8 and 9 replace whole characters and compare them by
// canonical equivalence: a + U+0308 is ä, but ä + U+0301 is another character.
//
// legacyNormalize(text), the previous folding: steps 1 and 2 (always on),
// then ß ss, ä ae, ü ue, ö oe, å a, á a, é e, í i, then steps 7 to 9.
//
// Every function is pure, never fails and may run on any thread; the tables
// are built once under a once-only guard. Invalid UTF-8 reads as U+FFFD.

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trovix::storage::FtsTools {

/// The current folding (see the file comment).
std::string normalize(std::string_view text, bool rejectMostlyNonAscii);

/// The previous folding; the ASCII-share rule always applies.
std::string legacyNormalize(std::string_view text);

/// The name tail forms of a document: normalize(urlString) + " " +
/// normalize(fileName) (rule on), then the same with legacyNormalize when that
/// differs. One or two texts.
std::vector<std::string> contentTailForms(std::string_view urlString, std::string_view fileName);

/// Entry i is true when normalize of the one-character text of ASCII code i
/// (rule on) differs from it. Computed from normalize on first use.
const std::array<bool, 128>& asciiChangedByNormalize();

/// True when normalize may change the text: it holds a scalar above 127 or an
/// ASCII character marked in asciiChangedByNormalize(). Stored texts for which
/// this is false are skipped by the re-folding passes.
bool needsRefold(std::string_view text);

/// The letter replacements of step 4, in the order they are applied.
const std::vector<std::pair<char32_t, std::string_view>>& foldReplacements();

/// Step 6 on its own: within every word (a maximal run of letters, marks and
/// numbers) that holds at least one scalar of U+0400..U+052F, no more of them
/// than ASCII letters, and only Cyrillic scalars that have a Latin look-alike,
/// each of those scalars becomes its Latin letter. Other words stay as they are.
std::string replaceCyrillicLookalikes(std::string_view text);

} // namespace trovix::storage::FtsTools
