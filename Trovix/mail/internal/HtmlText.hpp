#pragma once
// HTML text operations shared by body text and link extraction, private to
// mail; on UTF-16 text so that positions are ICU's.

#include <unicode/unistr.h>

#include <string_view>

namespace trovix::mail::internal {

/// What the regular expression "<opening>[^>]*>[\s\S]*?<closing>" (or
/// "<opening>[\s\S]*?<closing>" without `tagEnd`) matches, each match replaced
/// by one blank, in linear time; `ignoreCase` compares letters by simple case
/// folding.
icu::UnicodeString removeElements(const icu::UnicodeString& text, std::u16string_view opening, bool tagEnd,
                                  std::u16string_view closing, bool ignoreCase);

/// The character references decoded in one pass from the left, as Python's
/// html.unescape decodes them: "&#" and digits (decimal) or "x" and hex
/// digits, and the named references of HTML5, each with or without its ";"
/// (a name HTML5 doesn't list is read by its longest prefix of two or more
/// characters that it lists: "&notit;" is "¬it;"). Numbers beyond Unicode and surrogates
/// become U+FFFD, control characters and non-characters nothing, and the
/// numbers HTML reads as windows-1252 its characters. What a reference
/// yields is never read again: "&amp;lt;" is "&lt;".
icu::UnicodeString decodeCharacterReferences(const icu::UnicodeString& text);

/// Scripts, styles, comments, line-breaking tags and tags of `html`
/// replaced (case-sensitively), then its character references decoded.
icu::UnicodeString htmlToText(const icu::UnicodeString& html);

} // namespace trovix::mail::internal
