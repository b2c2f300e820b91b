#pragma once
// The hits of one search in one mail: the query's folded words, the mail's
// text cut into sections (the body, then pieces of attachment text traced to
// their attachment and page) and every hit with a one-line snippet. Plain
// values, built by MailHitLocator; any thread.
//
// Positions are UTF-8 byte offsets into the text they belong to, always on
// user-perceived character (grapheme cluster) boundaries.

#include "Trovix/mail/attachments/MailAttachmentKind.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trovix::mail {

/// [begin, end) in UTF-8 bytes.
struct TextRange {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool operator==(const TextRange&) const = default;
};

struct MailSearchTerms {
    /// One entry per query word; each holds the word's folded letter-and-number runs.
    std::vector<std::vector<std::string>> words;
    /// The query without leading and trailing white space.
    std::string raw;

    /// The terms of a query text: split at white space, each piece cut into
    /// runs of letters and numbers (anything else separates and is dropped,
    /// quotes included), each run folded; pieces without a run are dropped.
    static MailSearchTerms fromQuery(std::string_view query);

    bool operator==(const MailSearchTerms&) const = default;
};

/// Where a section's text comes from: the body (`body` true, all else
/// absent) or an attachment, of which any field may be unknown.
struct MailHitOrigin {
    bool body = false;
    std::optional<std::string> partId;
    std::optional<std::string> name;
    std::optional<MailAttachmentKind> kind;
    std::optional<std::int64_t> page; ///< 1-based

    static MailHitOrigin bodyText() {
        MailHitOrigin origin;
        origin.body = true;
        return origin;
    }
    bool operator==(const MailHitOrigin&) const = default;
};

/// A section that can be shown as a rendered attachment page.
struct MailPageTarget {
    std::string partId;
    MailAttachmentKind kind = MailAttachmentKind::pdf;
    std::int64_t page = 1;
    bool operator==(const MailPageTarget&) const = default;
};

struct MailHitSection {
    int id = 0; ///< its position in MailHitModel::sections
    MailHitOrigin origin;
    std::string text;

    /// Present for an attachment section of kind pdf or image with part id and page.
    std::optional<MailPageTarget> pageTarget() const;
    bool operator==(const MailHitSection&) const = default;
};

struct MailHit {
    int id = 0;        ///< its position in MailHitModel::hits
    int sectionId = 0; ///< the section it lies in
    TextRange range;   ///< within that section's text
    std::string snippet;
    bool operator==(const MailHit&) const = default;
};

struct MailHitModel {
    std::vector<MailHitSection> sections;
    std::vector<MailHit> hits;
    /// The hits come from the substring pass because the word pass found nothing.
    bool usesSubstringFallback = false;

    /// The hits of section `sectionId`, in model order.
    std::vector<MailHit> hitsIn(int sectionId) const;
    bool operator==(const MailHitModel&) const = default;
};

} // namespace trovix::mail
