#pragma once
// Conversions between UTF-8 text and ICU strings, for code that hands text to
// ICU (normalisation, case mapping, regular expressions). Invalid UTF-8 turns
// into U+FFFD. Any thread.

#include <unicode/unistr.h>

#include <string>
#include <string_view>

namespace ula {

icu::UnicodeString toUnicode(std::string_view text);
std::string toUtf8(const icu::UnicodeString& text);

} // namespace ula
