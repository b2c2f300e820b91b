#pragma once
// MailHitLocator — finds a search's words in a mail's stored text.
//
// Words and texts are compared after case and diacritic folding (ICU case
// folding of the decomposed text with its nonspacing marks removed). A text's
// tokens are its maximal runs of characters whose first code point is a
// letter or a number. A one-part word matches the tokens that start with it
// (a one-character part only an equal token); a word of n parts matches n
// consecutive tokens, equal to the first n − 1 parts, the last starting with
// the last part when that has a letter and more than one character (else
// equal), and, when every part has a letter, any token starting with the
// parts joined ("e-mail" finds "emails"). A match ends as many characters
// after its last token's start as the matched part has, within the token.
// When no word matched and the caller allows it, the whole query (three
// characters or more) is searched as a substring instead.
//
// Pure functions without state; any thread.

#include "Trovix/mail/attachments/MailAttachmentRecord.hpp"
#include "Trovix/mail/hits/MailHitModel.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trovix::mail {

struct MailHitEntry {
    std::string text;
    MailHitOrigin origin;
    bool operator==(const MailHitEntry&) const = default;
};

namespace MailHitLocator {

/// Snippets are cut to this many characters (plus the ellipsis marks).
inline constexpr std::size_t snippetLength = 140;
/// Attachment texts shorter than this are placed only where a whole appended piece equals them.
inline constexpr std::size_t minimumEntryCharacters = 20;

/// Case- and diacritic-insensitive form of `text`.
std::string folded(std::string_view text);
/// The hits of `terms` in `text`, sorted and merged.
std::vector<TextRange> ranges(const MailSearchTerms& terms, std::string_view text, bool allowSubstring);
/// Sorted by start; overlapping ranges joined, touching ones kept apart.
std::vector<TextRange> merged(std::vector<TextRange> ranges);
/// One trimmed line of context around `range`, at most `maxLength`
/// characters plus "…" where the line was cut.
std::string snippet(TextRange range, std::string_view text, std::size_t maxLength = snippetLength);

/// The attachment texts of a mail, block by block, traced to their rows.
std::vector<MailHitEntry> attachmentEntries(const std::vector<MailAttachmentRecord>& records,
                                            const std::vector<std::string>& appendixTexts);
/// One appended text cut into the entries found in it and the untraced rest.
std::vector<MailHitEntry> sectionParts(std::string_view text, const std::vector<MailHitEntry>& entries);
/// The hits of every section with their snippets, ids counting from 0.
std::vector<MailHit> hits(const MailSearchTerms& terms, const std::vector<MailHitSection>& sections,
                          bool allowSubstring);
/// The sections and hits of a mail's stored content (U+001E between
/// appended pieces; older rows with marker lines or no separators).
MailHitModel model(std::string_view content, const std::vector<MailAttachmentRecord>& attachments,
                   const std::vector<std::string>& appendixTexts, const MailSearchTerms& terms);

} // namespace MailHitLocator
} // namespace trovix::mail
