#pragma once
// The plain text of an RTF document for readers outside processing (mail
// attachments), read by the same reader as rich text documents.

#include <optional>
#include <string>
#include <string_view>

namespace trovix::processing {

/// The body text of an RTF document (font tables, pictures and other
/// destinations skipped); nothing when the bytes are no RTF document or hold
/// a NUL character. Pure; any thread.
std::optional<std::string> rtfPlainText(std::string_view bytes);

} // namespace trovix::processing
