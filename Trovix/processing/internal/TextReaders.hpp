#pragma once
// Readers that turn a text document into an AttributedText, private to
// processing. Each returns nullopt when the bytes are not of its kind:
//
//   readRtfd   a .rtfd package, open as a folder (holding TXT.rtf of at most
//              512000 bytes, itself no link)
//   readRtf    RTF: plain text of the body (font tables, pictures, fields'
//              instructions and other destinations skipped), \'hh bytes in
//              the document's ANSI code page (bytes the code page doesn't
//              define become U+FFFD, so the text is always valid UTF-8),
//              \uN characters; base font size from the first \fs (default
//              12 pt). Groups nested deeper than 512 are skipped, and escapes
//              naming U+0000 are dropped: a file that starts as RTF is never
//              read as its raw markup.
//   readPlainText   UTF-8 (BOM optional) or UTF-16 with BOM; 11 pt
//   readDetectedEncoding   any text encoding ICU's detector recognises; 11 pt
//
// Texts holding NUL characters are binary files, not text: every reader
// refuses them.

#include "Trovix/processing/TextToPdfGenerator.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace trovix::processing::internal {

/// Font size of texts without font information: the small interface font.
inline constexpr double plainTextFontSize = 11;

std::optional<AttributedText> readRtfd(int package);
std::optional<AttributedText> readRtf(std::string_view bytes);
std::optional<AttributedText> readPlainText(std::string_view bytes);
std::optional<AttributedText> readDetectedEncoding(std::string_view bytes);

} // namespace trovix::processing::internal
