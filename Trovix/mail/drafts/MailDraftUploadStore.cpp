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
    std::erase_if(entries, [now](const auto& item) { return !(item.second.expires > now); });
}

MailDraftUploadStore::Entry MailDraftUploadStore::store(std::string data, const std::string& filename) {
    const auto name = checkedAttachmentFilename(filename);
    if (data.empty()) throw MailDraftError::uploadEmpty();
    const auto size = static_cast<std::int64_t>(data.size());
    if (size > perUploadLimit) throw MailDraftError::attachmentTooLarge(name, size, perUploadLimit);

    std::lock_guard guard(lock);
    purgeLocked();
    std::int64_t pending = size;
    for (const auto& [id, entry] : entries) pending += static_cast<std::int64_t>(entry.data->size());
    if (pending > pendingLimit) throw MailDraftError::uploadsTooLargeTotal(pending, pendingLimit);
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
    for (const auto& id : ids)
        if (!entries.contains(id)) throw MailDraftError::uploadNotFound(id);
    std::vector<Entry> taken;
    for (const auto& id : ids) {
        auto node = entries.extract(id);
        if (node) taken.push_back(std::move(node.mapped()));
    }
    return taken;
}

} // namespace trovix::mail
