#pragma once
// The character references of HTML5, read as Python's html.unescape reads
// them, private to mail. The tables are generated from Python's html module
// (scripts/generate-html-entities writes HtmlEntityTable.cpp).

#include <cstdint>
#include <optional>
#include <string_view>

namespace trovix::mail::internal {

/// The UTF-8 replacement of a named reference, the name as HTML5 lists it:
/// with its ";" ("eacute;"), and without it for the legacy names ("eacute").
std::optional<std::string_view> htmlNamedReference(std::string_view name);
/// The character a numeric reference stands for where HTML reads the number
/// as another one (0 and 13, and 128 to 159 as windows-1252 reads them).
std::optional<std::string_view> htmlRemappedReference(std::uint32_t number);
/// Whether a numeric reference of this number stands for nothing (control
/// characters and non-characters).
bool htmlDroppedReference(std::uint32_t number);

} // namespace trovix::mail::internal
