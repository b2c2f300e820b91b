#pragma once
// The form in which text enters the mail full-text index, private to mail.
//
// The index's FTS4 table uses SQLite's simple tokenizer, which splits words
// only at ASCII characters that are neither letters nor digits: every
// character beyond ASCII belongs to a word. "„Angebot“" would be one token
// with its quotes and "2020–2024" one token, found by no search for the words
// inside. And a U+0000 ends a value for the tokenizer and for LIKE, hiding
// everything after it. So, in this order:
//   1. the C0 control characters other than tab, line feed and carriage
//      return are removed (and U+001E too, which the content column keeps
//      for its own section separators);
//   2. every punctuation character beyond ASCII (general categories Pc, Pd,
//      Ps, Pe, Pi, Pf and Po: quotation marks, dashes, the ellipsis, ...)
//      becomes one blank.
// Bytes that are not UTF-8 pass unchanged. The output is part of the content
// format of the index (MailFtsContent.cpp): a change of these rules needs a
// new format version, which refolds the stored rows. Pure; any thread.

#include <string>
#include <string_view>

namespace trovix::mail::internal {

/// A text on its way into the content column (a body, an attachment's text).
std::string indexedMailText(std::string_view text);
/// A stored content column in the current folding: as indexedMailText, but
/// U+001E stays.
std::string refoldedContentColumn(std::string_view column);
/// A text shown as it is (subject, sender, an attachment's text in its
/// table): step 1 only.
std::string storedMailText(std::string_view text);

} // namespace trovix::mail::internal
