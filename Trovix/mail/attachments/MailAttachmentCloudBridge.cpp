/*
 * Decides whether an attachment may go to remote conversion and, if so, leaves a private copy plus
 * a job row behind. submit() runs the checks that need no disk write first: the setting, the file
 * type, the size, the consent and an existing job. Only then does it write the copy and enqueue
 * the job pointing at it, in that order, so a job never names a copy that has not been written.
 * Each outcome comes back as a SubmitResult.
 */
#include "Trovix/mail/attachments/MailAttachmentCloudBridge.hpp"

#include "Platform/AtomicFile.hpp"
#include "Platform/Paths.hpp"
#include "Trovix/mail/MailFtsSqlite.hpp"
#include "Trovix/mail/attachments/MailAttachmentKind.hpp"
#include "Trovix/mail/attachments/MailCloudJobsSqlite.hpp"
#include "Trovix/mail/attachments/MailIndexSettings.hpp"
#include "Trovix/processing/UploadManager.hpp"
#include "TrovixGlobal/OfficeConversionConsent.hpp"
#include "UlaTools/Log.hpp"
#include "UlaTools/Uuid.hpp"

#include <system_error>

namespace fs = std::filesystem;

namespace trovix::mail {

const std::uint64_t MailAttachmentCloudBridge::maxBytes = processing::UploadManager::maxUploadBytes;

MailAttachmentCloudBridge::MailAttachmentCloudBridge(const platform::SettingsStore& defaults,
                                                     std::function<void()> onPending)
    : defaults(defaults), onPending(std::move(onPending)) {}

std::optional<fs::path> MailAttachmentCloudBridge::stagingDirectory() {
    const auto index = mailIndexDirectory();
    if (index.empty()) return std::nullopt;
    const auto staging = index / "Staging";
    if (!platform::paths::ensureDirectory(staging, 0700)) return std::nullopt;
    // The copies are the user's documents: a folder left more open is narrowed.
    std::error_code error;
    // The mode is replaced, not added to, so group and other bits on an existing folder are
    // cleared; if that fails, the folder is not used.
    fs::permissions(staging, fs::perms::owner_all, fs::perm_options::replace, error);
    if (error) return std::nullopt;
    return staging;
}

// With separators replaced, a name such as "../a.docx" becomes ".._a.docx" and stays one path
// component inside the staging folder. An empty name gets the same default as a missing one.
std::string MailAttachmentCloudBridge::safeName(const std::optional<std::string>& name) {
    std::string safe = name.value_or("office_attachment");
    for (auto& c : safe)
        if (c == '/' || c == '\\' || c == '\0') c = '_';
    return safe.empty() ? "office_attachment" : safe;
}

MailAttachmentCloudBridge::SubmitResult MailAttachmentCloudBridge::submit(std::string_view data,
                                                                          const std::optional<std::string>& name,
                                                                          std::string_view mimeType,
                                                                          const std::string& externalId) const {
    // Only a stored false switches this off; a setting that was never written counts as on.
    if (defaults.hasValue(MailIndexSettings::officeAttachmentsKey) &&
        !defaults.boolValue(MailIndexSettings::officeAttachmentsKey, true))
        return SubmitResult::disabled;
    if (!isOfficeAttachment(name, mimeType)) return SubmitResult::notOffice;
    const auto size = static_cast<std::int64_t>(data.size());
    if (data.size() > maxBytes) {
        ula::logMessage("MailAttachmentCloudBridge: skip oversized office attachment " + name.value_or("?") + " (" +
                        std::to_string(size) + " bytes)");
        return SubmitResult::oversized;
    }
    if (!OfficeConversionConsent::isCloudConversionAllowed(defaults)) {
        if (onPending) onPending();
        return SubmitResult::consentMissing;
    }
    MailCloudJobsSqlite jobs;
    // Looked up before staging, so submitting the same attachment again leaves no second copy on
    // disk.
    if (jobs.exists(externalId, name, size)) return SubmitResult::alreadyQueued;
    const auto staging = stagingDirectory();
    if (!staging) {
        ula::logMessage("MailAttachmentCloudBridge: staging dir unavailable");
        return SubmitResult::failed;
    }
    const auto safe = safeName(name);
    // The eight leading UUID characters keep copies of equally named attachments apart, as in
    // "1a2b3c4d-report.docx".
    const auto staged = *staging / (ula::Uuid::random().toString().substr(0, 8) + "-" + safe);
    try {
        platform::writeFileAtomically(staged, data, 0600);
    } catch (const std::exception& error) {
        ula::logMessage("MailAttachmentCloudBridge: write failed for " + safe + ": " + error.what());
        return SubmitResult::failed;
    }
    const auto jobId = jobs.enqueue(externalId, name, size, staged.string());
    // Without a job row nothing would refer to the copy, so it is removed here; an error while
    // removing it does not change the result.
    if (!jobId) {
        std::error_code ignored;
        fs::remove(staged, ignored);
        return SubmitResult::failed;
    }
    ula::logMessage("MailAttachmentCloudBridge: queued job #" + std::to_string(*jobId) + " for " + safe + " (" +
                    std::to_string(size) + " bytes)");
    if (onPending) onPending();
    return SubmitResult::queued;
}

} // namespace trovix::mail
