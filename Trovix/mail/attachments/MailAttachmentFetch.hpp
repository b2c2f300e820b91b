#pragma once
// Choosing one attachment of a mail by part id or file name and reading its
// bytes, with errors whose texts (MailAttachmentFetchError::message) tell a
// person or an assistant what went wrong and what to pass instead.
//
// Choosing (resolvePart), all comparisons exact and case-sensitive:
//   part id given   the first item with it; a name given too must be that
//                   item's name (else nameMismatch); no such item: partNotFound
//   name only       the one item of that name; of several, the one still in
//                   the mail; several in the mail (or none of them): ambiguousName
//   neither         missingSelector
// Fetching (fetch): the part id is trimmed of whitespace and line ends, the
// name is not; either counts as absent when empty. A removed item fails with
// removed, one Mail has not downloaded with notDownloaded; the bytes are the
// whole external file or the decoded inline part, else unavailable.
//
// Nothing throws; failures are values. Synchronous; any thread.

#include "Trovix/mail/EmlxLocator.hpp"
#include "Trovix/mail/MailFtsSqlite.hpp"
#include "Trovix/mail/attachments/MailAttachmentItem.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace trovix::mail {

class MailAttachmentFetchError {
public:
    enum class Case { mailNotFound, partNotFound, nameNotFound, ambiguousName, nameMismatch, removed, notDownloaded,
                      unavailable, missingSelector };

    /// One attachment as an error message offers it.
    struct Candidate {
        std::string partId;
        std::string name;
        std::int64_t sizeBytes = 0;
        bool operator==(const Candidate&) const = default;
    };

    static MailAttachmentFetchError mailNotFound(std::string externalId);
    static MailAttachmentFetchError partNotFound(std::string partId, std::vector<Candidate> available);
    static MailAttachmentFetchError nameNotFound(std::string name, std::vector<Candidate> available);
    static MailAttachmentFetchError ambiguousName(std::string name, std::vector<Candidate> candidates);
    static MailAttachmentFetchError nameMismatch(std::string partId, std::string name, std::string actualName);
    static MailAttachmentFetchError removed(std::string partId, std::string name);
    static MailAttachmentFetchError notDownloaded(std::string partId, std::string name);
    static MailAttachmentFetchError unavailable(std::string partId, std::string name);
    static MailAttachmentFetchError missingSelector();

    Case errorCase() const { return kind; }
    /// The whole text for users and assistants.
    std::string message() const;
    /// "The mail has no attachments." or "Available: 2 'a.pdf', 3 'b.png'."
    static std::string availableText(const std::vector<Candidate>& candidates);

    bool operator==(const MailAttachmentFetchError&) const = default;

private:
    explicit MailAttachmentFetchError(Case kind) : kind(kind) {}

    Case kind;
    std::string externalId;
    std::string partId;
    std::string name;       ///< the requested name, or the item's name (removed, notDownloaded, unavailable)
    std::string actualName; ///< nameMismatch
    std::vector<Candidate> candidates;
};

struct MailAttachmentFetch {
    MailAttachmentItem item;
    std::string data; ///< the decoded bytes

    /// The chosen item of `items` by the rules above.
    static std::variant<MailAttachmentItem, MailAttachmentFetchError>
    resolvePart(const std::vector<MailAttachmentItem>& items, const std::optional<std::string>& partId,
                const std::optional<std::string>& name);
    /// One attachment's bytes; without a locator, the shared mail indexer's
    /// for the current Mail root.
    static std::variant<MailAttachmentFetch, MailAttachmentFetchError>
    fetch(const std::string& externalId, const std::optional<std::string>& partId,
          const std::optional<std::string>& name, MailFtsSqlite& fts, EmlxLocator* locator = nullptr);
};

} // namespace trovix::mail
