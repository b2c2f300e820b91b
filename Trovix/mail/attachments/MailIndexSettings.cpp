/*
 * Takes the user's choices for attachment indexing as one fixed value and reduces them to numbers
 * that can be compared later. A snapshot reads the store once, so later changes there don't affect
 * it. The fingerprint covers all choices together, while the settings hash covers only those that
 * decided one outcome.
 */
#include "Trovix/mail/attachments/MailIndexSettings.hpp"

#include "Platform/SettingsStore.hpp"
#include "TrovixGlobal/OfficeConversionConsent.hpp"

namespace trovix::mail {

MailIndexSettings MailIndexSettings::snapshot(const platform::SettingsStore& defaults, std::optional<bool> cloudReady) {
    MailIndexSettings settings;
    settings.ocrAttachments = defaults.boolValue(ocrAttachmentsKey, true);
    settings.ocrAllPages = defaults.boolValue(ocrAllPagesKey, false);
    settings.plainAttachments = defaults.boolValue(plainAttachmentsKey, true);
    settings.emlAttachments = defaults.boolValue(emlAttachmentsKey, true);
    settings.officeAttachments = defaults.boolValue(officeAttachmentsKey, true);
    const auto limit = defaults.intValue(sizeLimitKey, 0);
    // A missing, zero or negative limit becomes the default.
    settings.sizeLimitMB = limit < 1 ? defaultSizeLimitMB : limit;
    settings.cloudReady = cloudReady ? *cloudReady : OfficeConversionConsent::isCloudConversionAllowed(defaults);
    return settings;
}

// With only ocrAttachments and plainAttachments on and a limit of 25, the result is 1 + 4 + (25 <<
// 8) = 6405.
std::int64_t MailIndexSettings::fingerprint() const {
    std::int64_t bits = 0;
    int bit = 0;
    for (const bool on : {ocrAttachments, ocrAllPages, plainAttachments, emlAttachments, officeAttachments, cloudReady})
        bits |= std::int64_t{on} << bit++;
    return bits | (sizeLimitMB << 8);
}

// For reason "setting", a text part with both switches on gives 1 + 2 = 3.
std::int64_t MailIndexSettings::settingsHash(MailAttachmentKind kind, const std::optional<std::string>& reason) const {
    if (!reason) return 0;
    if (*reason == "size") return sizeLimitMB;
    if (*reason == "pageLimit") return ocrAllPages ? 1 : 0;
    if (*reason != "setting") return 0;
    switch (kind) {
    case MailAttachmentKind::pdf:
    case MailAttachmentKind::image: return ocrAttachments ? 1 : 0;
    case MailAttachmentKind::text: return (emlAttachments ? 1 : 0) + (plainAttachments ? 2 : 0);
    case MailAttachmentKind::office: return (cloudReady ? 1 : 0) + (officeAttachments ? 2 : 0);
    case MailAttachmentKind::other: return 0;
    }
    return 0;
}

} // namespace trovix::mail
