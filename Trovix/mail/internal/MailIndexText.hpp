#pragma once
// The form in which text enters the mail full-text index, and the marks that
// give a stored column's own text back, private to mail.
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
// new format version, which refolds the stored rows.
//
// Only the index folds: readers get the mail's own text. Step 2 is undone by
// the column's marks, one entry per blanked character, in the order of their
// places:
//
//   | piece  | form                                                        |
//   |--------|-------------------------------------------------------------|
//   | entry  | the byte offset of the blank in the column (ASCII decimal   |
//   |        | digits), then the character it stands for (UTF-8)           |
//
// so "Er sagte «Hallo»" is stored as "Er sagte  Hallo " with the marks
// "9«16»". Marks that don't fit their column (an offset out of order, past
// its end or not at a blank, a character that step 2 would keep) give the
// column as it is. Pure; any thread.

#include <cstddef>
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

/// A content column in its indexed form and its marks.
struct IndexedColumn {
    std::string text;
    std::string marks;
};
/// The indexed form of the column `shown` (as refoldedContentColumn folds
/// it) and the marks that give `shown` back, without its control characters;
/// their offsets count from `offset`, where the text will stand in its
/// column.
IndexedColumn indexedColumn(std::string_view shown, std::size_t offset = 0);
/// A stored column (or its start) in its own text, by its marks; marks past
/// its end are left out. The column as it is when the marks don't fit it.
std::string shownColumn(std::string_view column, std::string_view marks);

} // namespace trovix::mail::internal
