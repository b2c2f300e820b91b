#pragma once
// Conversions between UTF-8 text and ICU strings, for code that hands text to
// ICU (normalisation, case mapping, regular expressions). Invalid UTF-8 turns
// into U+FFFD. Any thread.

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <string>
#include <string_view>

namespace ula {

icu::UnicodeString toUnicode(std::string_view text);
std::string toUtf8(const icu::UnicodeString& text);

/// The calling thread's character (grapheme cluster) break iterator, for the
/// root locale. Callers set its text and let go of it before the text is freed.
/// Throws std::runtime_error when ICU cannot make one.
icu::BreakIterator& threadCharacterIterator();

} // namespace ula
