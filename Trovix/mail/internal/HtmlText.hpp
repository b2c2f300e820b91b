#pragma once
// HTML text operations shared by body text and link extraction, private to
// mail; on UTF-16 text so that positions are ICU's.

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <string_view>
#include <utility>
#include <vector>

namespace trovix::mail::internal {

/// The 23 named character references that are decoded, and their
/// replacements; "&amp;" comes last so that "&amp;lt;" decodes once.
const std::vector<std::pair<icu::UnicodeString, icu::UnicodeString>>& namedEntities();

/// "&#(\d+);" and "&#[xX]([0-9a-fA-F]+);", compiled once; null if they don't compile.
const icu::RegexPattern* decimalReferencePattern();
const icu::RegexPattern* hexadecimalReferencePattern();

/// Replaces each match of `pattern` (group 1 a number in `radix`) by the
/// character of that number when it is a Unicode scalar value; other matches
/// stay. A null pattern changes nothing.
icu::UnicodeString replaceNumericEntities(const icu::UnicodeString& text, const icu::RegexPattern* pattern, int radix);

/// What the regular expression "<opening>[^>]*>[\s\S]*?<closing>" (or
/// "<opening>[\s\S]*?<closing>" without `tagEnd`) matches, each match replaced
/// by one blank, in linear time; `ignoreCase` compares letters by simple case
/// folding.
icu::UnicodeString removeElements(const icu::UnicodeString& text, std::u16string_view opening, bool tagEnd,
                                  std::u16string_view closing, bool ignoreCase);

/// Named, then decimal, then hexadecimal character references decoded.
icu::UnicodeString decodeCharacterReferences(const icu::UnicodeString& text);

/// Scripts, styles, comments, line-breaking tags and tags of `html`
/// replaced (case-sensitively), then its character references decoded.
icu::UnicodeString htmlToText(const icu::UnicodeString& html);

} // namespace trovix::mail::internal
