// Choosing and reading one attachment — see MailAttachmentFetch.hpp.
#include "Trovix/mail/attachments/MailAttachmentFetch.hpp"

#include "Trovix/mail/MailRootBookmark.hpp"
#include "Trovix/mail/indexer/AppleMailIndexer.hpp"
#include "Trovix/mail/internal/MailText.hpp"

#include <algorithm>

namespace trovix::mail {

namespace {

using Candidate = MailAttachmentFetchError::Candidate;

// Copies the fields out of the items, so the error stays valid after the list it was built from is
// gone.
std::vector<Candidate> candidatesOf(const std::vector<const MailAttachmentItem*>& items) {
    std::vector<Candidate> candidates;
    for (const auto* item : items) candidates.push_back({item->partId, item->name, item->sizeBytes});
    return candidates;
}

// Gives "2 'a.pdf', 3 'b.png'" without sizes and "2 (100 bytes), 3 (250 bytes)" with them. The
// size form is for candidates that share one name, where repeating the name would not help to
// choose.
std::string joinedCandidates(const std::vector<Candidate>& candidates, bool withSize) {
    std::string text;
    for (const auto& candidate : candidates) {
        if (!text.empty()) text += ", ";
        text += candidate.partId;
        text += withSize ? " (" + std::to_string(candidate.sizeBytes) + " bytes)" : " '" + candidate.name + "'";
    }
    return text;
}

/// The value unless it is empty.
std::optional<std::string> nonEmpty(std::optional<std::string> value) {
    // Only a truly empty string counts as absent; a name of blanks is kept and compared as it
    // stands.
    if (value && value->empty()) return std::nullopt;
    return value;
}

} // namespace

// Each of these factories sets the kind and just the fields that message() prints for it. The
// others keep their empty defaults, so the defaulted == compares two errors by kind and by those
// values.
MailAttachmentFetchError MailAttachmentFetchError::mailNotFound(std::string externalId) {
    MailAttachmentFetchError error(Case::mailNotFound);
    error.externalId = std::move(externalId);
    return error;
}

MailAttachmentFetchError MailAttachmentFetchError::partNotFound(std::string partId, std::vector<Candidate> available) {
    MailAttachmentFetchError error(Case::partNotFound);
    error.partId = std::move(partId);
    error.candidates = std::move(available);
    return error;
}

MailAttachmentFetchError MailAttachmentFetchError::nameNotFound(std::string name, std::vector<Candidate> available) {
    MailAttachmentFetchError error(Case::nameNotFound);
    error.name = std::move(name);
    error.candidates = std::move(available);
    return error;
}

MailAttachmentFetchError MailAttachmentFetchError::ambiguousName(std::string name, std::vector<Candidate> candidates) {
    MailAttachmentFetchError error(Case::ambiguousName);
    error.name = std::move(name);
    error.candidates = std::move(candidates);
    return error;
}

// Keeps both names: the one asked for and the one the part really has, so the text can show them
// side by side.
MailAttachmentFetchError MailAttachmentFetchError::nameMismatch(std::string partId, std::string name,
                                                                std::string actualName) {
    MailAttachmentFetchError error(Case::nameMismatch);
    error.partId = std::move(partId);
    error.name = std::move(name);
    error.actualName = std::move(actualName);
    return error;
}

MailAttachmentFetchError MailAttachmentFetchError::removed(std::string partId, std::string name) {
    MailAttachmentFetchError error(Case::removed);
    error.partId = std::move(partId);
    error.name = std::move(name);
    return error;
}

MailAttachmentFetchError MailAttachmentFetchError::notDownloaded(std::string partId, std::string name) {
    MailAttachmentFetchError error(Case::notDownloaded);
    error.partId = std::move(partId);
    error.name = std::move(name);
    return error;
}

MailAttachmentFetchError MailAttachmentFetchError::unavailable(std::string partId, std::string name) {
    MailAttachmentFetchError error(Case::unavailable);
    error.partId = std::move(partId);
    error.name = std::move(name);
    return error;
}

MailAttachmentFetchError MailAttachmentFetchError::missingSelector() {
    return MailAttachmentFetchError(Case::missingSelector);
}

std::string MailAttachmentFetchError::availableText(const std::vector<Candidate>& candidates) {
    if (candidates.empty()) return "The mail has no attachments.";
    return "Available: " + joinedCandidates(candidates, false) + ".";
}

// The switch has a branch for every Case and no default, so a compiler can warn when a new Case is
// added without a text here.
std::string MailAttachmentFetchError::message() const {
    switch (kind) {
    case Case::mailNotFound: return "mail not indexed or has no attachments: " + externalId;
    case Case::partNotFound: return "attachment not found: part_id " + partId + ". " + availableText(candidates);
    case Case::nameNotFound: return "attachment not found: " + name + ". " + availableText(candidates);
    case Case::ambiguousName:
        // The count is that of the candidates listed, which may be fewer than all attachments of
        // that name, since resolvePart passes only those still in the mail when there are some.
        return std::to_string(candidates.size()) + " attachments are named '" + name +
               "'. Pass part_id to choose one: " + joinedCandidates(candidates, true) + ".";
    case Case::nameMismatch:
        return "part_id " + partId + " is named '" + actualName + "', not '" + name +
               "'. Pass only part_id, or both matching.";
    case Case::removed:
        return "attachment " + name + " (part_id " + partId + ") is no longer in the mail, only in the search index.";
    case Case::notDownloaded:
        return "attachment not downloaded by Apple Mail yet: " + name + " (part_id " + partId +
               "). Open the mail in Apple Mail to load it, then try again.";
    case Case::unavailable: return "attachment data unavailable: " + name + " (part_id " + partId + ")";
    case Case::missingSelector: return "Pass part_id (from list_mail_attachments) or name.";
    }
    // Reached only if kind holds a value outside the enum.
    std::abort();
}

std::variant<MailAttachmentItem, MailAttachmentFetchError>
MailAttachmentFetch::resolvePart(const std::vector<MailAttachmentItem>& items, const std::optional<std::string>& partId,
                                 const std::optional<std::string>& name) {
    // Pointers into items, which must outlive them; the lists below are filtered without copying
    // attachments, and the result is copied out at the end.
    std::vector<const MailAttachmentItem*> all;
    for (const auto& item : items) all.push_back(&item);
    // A part id decides alone. The name is then only a cross-check and never leads to another
    // item, so a wrong pairing is reported instead of silently reading a different file.
    if (partId) {
        const auto found =
            std::find_if(items.begin(), items.end(), [&](const auto& item) { return item.partId == *partId; });
        if (found == items.end()) return MailAttachmentFetchError::partNotFound(*partId, candidatesOf(all));
        if (name && *name != found->name) return MailAttachmentFetchError::nameMismatch(*partId, *name, found->name);
        return *found;
    }
    if (!name) return MailAttachmentFetchError::missingSelector();
    std::vector<const MailAttachmentItem*> named;
    std::copy_if(all.begin(), all.end(), std::back_inserter(named), [&](const auto* item) { return item->name == *name; });
    if (named.empty()) return MailAttachmentFetchError::nameNotFound(*name, candidatesOf(all));
    // A sole match is returned even when only the ledger still knows it; fetch then reports it as
    // removed, which says more than a name that was not found.
    if (named.size() == 1) return *named.front();
    // Of several items with one name, those that left the mail give way. With 'a.pdf' as part 2 in
    // the mail and part 3 only in the ledger, part 2 is chosen.
    std::vector<const MailAttachmentItem*> inMail;
    std::copy_if(named.begin(), named.end(), std::back_inserter(inMail), [](const auto* item) { return item->isInMail; });
    if (inMail.size() == 1) return *inMail.front();
    // Offers what the caller can still read: with three of the name and two in the mail, those two
    // are listed. When none is in the mail, all of them are listed, so the error never comes
    // without candidates.
    return MailAttachmentFetchError::ambiguousName(*name, candidatesOf(inMail.empty() ? named : inMail));
}

std::variant<MailAttachmentFetch, MailAttachmentFetchError>
MailAttachmentFetch::fetch(const std::string& externalId, const std::optional<std::string>& partId,
                           const std::optional<std::string>& name, MailFtsSqlite& fts, EmlxLocator* locator) {
    // Normalizing comes first, so a part id of blanks with no name ends as missingSelector before
    // any mail is looked up.
    const auto part = nonEmpty(partId ? std::optional(internal::trimmingWhitespaceAndNewlines(*partId)) : std::nullopt);
    const auto wanted = nonEmpty(name);
    if (!part && !wanted) return MailAttachmentFetchError::missingSelector();

    // Holds the shared locator until the function returns; locator itself is a plain pointer and
    // would dangle if this were declared inside the block.
    std::shared_ptr<EmlxLocator> shared;
    if (!locator) {
        shared = AppleMailIndexer::shared().emlxLocator(MailRootBookmark::shared().mailRoot());
        locator = shared.get();
    }
    // Built without inline data, since only the chosen part is decoded further down.
    const auto list = listMailAttachments(externalId, fts, *locator, false);
    // An unknown mail and a known one without attachments look the same here, which is why the
    // message names both.
    if (list.items.empty()) return MailAttachmentFetchError::mailNotFound(externalId);

    auto chosen = resolvePart(list.items, part, wanted);
    // Returned before the item is read: std::get on the variant would throw if it held an error.
    if (auto* error = std::get_if<MailAttachmentFetchError>(&chosen)) return std::move(*error);
    auto& item = std::get<MailAttachmentItem>(chosen);
    // This test must precede the availability test. Items known only to the ledger also have a
    // missing location, so in the other order they would be reported as not downloaded and the
    // user told to open the mail for nothing.
    if (!item.isInMail) return MailAttachmentFetchError::removed(item.partId, item.name);
    if (!item.isAvailable()) return MailAttachmentFetchError::notDownloaded(item.partId, item.name);
    // No entry for the part and a source that gives no bytes end the same way, as unavailable.
    const auto source = list.sources.sources.find(item.partId);
    auto bytes = source == list.sources.sources.end() ? std::nullopt : MailAttachmentWorker::sourceBytes(source->second);
    if (!bytes) return MailAttachmentFetchError::unavailable(item.partId, item.name);
    // item refers into chosen, which is not used again, so the attachment is moved out, not
    // copied.
    return MailAttachmentFetch{std::move(item), std::move(*bytes)};
}

} // namespace trovix::mail
