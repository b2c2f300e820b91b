/*
 * Holds uploaded bytes in memory between the request that hands them in and the draft that uses
 * them. Name and single-upload size are checked before the mutex is taken; the pending total, the
 * reading and the insertion happen under one hold of it, so two uploads can't both claim the same
 * remaining room. Methods ending in Locked expect the caller to hold that mutex already. entry()
 * only looks, while take() removes.
 */
#include "Trovix/mail/drafts/MailDraftUploadStore.hpp"

#include "Trovix/mail/drafts/MailDraftError.hpp"
#include "Trovix/mail/drafts/MailDraftRequest.hpp"
#include "Trovix/mail/internal/MailText.hpp"
#include "UlaTools/Uuid.hpp"

namespace trovix::mail {

MailDraftUploadStore& MailDraftUploadStore::shared() {
    static MailDraftUploadStore store;
    return store;
}

void MailDraftUploadStore::purgeLocked() {
    const auto now = clock.wallNow();
    // An entry counts as expired at the very moment it expires: one stored at 12:00:00 is gone
    // from 12:30:00 on.
    std::erase_if(entries, [now](const auto& item) { return !(item.second.expires > now); });
}

namespace {

void checkSize(const std::string& name, std::int64_t size) {
    if (size <= 0) throw MailDraftError::uploadEmpty();
    if (size > MailDraftUploadStore::perUploadLimit)
        throw MailDraftError::attachmentTooLarge(name, size, MailDraftUploadStore::perUploadLimit);
}

} // namespace

void MailDraftUploadStore::checkPendingLocked(std::int64_t size) {
    purgeLocked();
    std::int64_t pending = size;
    // The sum starts with the new size, so 45 MiB pending plus 15 MiB just fits and one byte more
    // throws.
    for (const auto& [id, entry] : entries) pending += static_cast<std::int64_t>(entry.data->size());
    if (pending > pendingLimit) throw MailDraftError::uploadsTooLargeTotal(pending, pendingLimit);
}

void MailDraftUploadStore::check(std::int64_t size, const std::string& filename) {
    checkSize(checkedAttachmentFilename(filename), size);
    std::lock_guard guard(lock);
    checkPendingLocked(size);
}

MailDraftUploadStore::Entry MailDraftUploadStore::store(std::string data, const std::string& filename) {
    const auto size = static_cast<std::int64_t>(data.size());
    // The size is read before the move, and the lambda empties `data` only once the other overload
    // has accepted it.
    return store(size, filename, [&data] { return std::move(data); });
}

MailDraftUploadStore::Entry MailDraftUploadStore::store(std::int64_t size, const std::string& filename,
                                                        const std::function<std::string()>& read) {
    const auto name = checkedAttachmentFilename(filename);
    checkSize(name, size);

    std::lock_guard guard(lock);
    checkPendingLocked(size);
    // Nothing has been inserted yet, so an exception from here leaves the map as it was.
    std::string data = read();
    Entry entry{"att-" + internal::asciiLowercased(ula::Uuid::random().toString()), name,
                std::make_shared<const std::string>(std::move(data)),
                clock.wallNow() + std::chrono::seconds(lifetimeSeconds)};
    entries.emplace(entry.id, entry);
    return entry;
}

std::optional<MailDraftUploadStore::Entry> MailDraftUploadStore::entry(const std::string& id) {
    std::lock_guard guard(lock);
    purgeLocked();
    const auto found = entries.find(internal::trimmingWhitespaceAndNewlines(id));
    if (found == entries.end()) return std::nullopt;
    return found->second;
}

std::vector<MailDraftUploadStore::Entry> MailDraftUploadStore::take(const std::vector<std::string>& ids) {
    std::lock_guard guard(lock);
    purgeLocked();
    // All ids are checked before the first extraction, which is what makes a failed call remove
    // nothing.
    for (const auto& id : ids)
        if (!entries.contains(id)) throw MailDraftError::uploadNotFound(id);
    std::vector<Entry> taken;
    for (const auto& id : ids) {
        // An id named twice passes the check above, but its second extraction gives an empty node,
        // so it is returned once.
        auto node = entries.extract(id);
        if (node) taken.push_back(std::move(node.mapped()));
    }
    return taken;
}

} // namespace trovix::mail
