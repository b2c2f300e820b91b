#pragma once
// The snapshot of the attachment settings the attachment worker works with:
// which attachments are read, the size limit, and whether Office files may be
// converted remotely. Its fingerprint tells the worker that the settings
// changed; the settings hash written with every outcome tells it which
// outcomes depended on a changed setting. Pure values; any thread.

#include "Trovix/mail/attachments/MailAttachmentKind.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace platform {
class SettingsStore;
}

namespace trovix::mail {

struct MailIndexSettings {
    static constexpr const char* ocrAttachmentsKey = "mailIndexOcrAttachments";
    static constexpr const char* ocrAllPagesKey = "mailIndexOcrAllPages";
    static constexpr const char* sizeLimitKey = "mailIndexOcrSizeLimitMB";
    static constexpr const char* plainAttachmentsKey = "mailIndexPlainAttachments";
    static constexpr const char* emlAttachmentsKey = "mailIndexEmlAttachments";
    static constexpr const char* officeAttachmentsKey = "mailIndexOfficeAttachments";
    static constexpr std::int64_t defaultSizeLimitMB = 50;

    bool ocrAttachments = true;
    bool ocrAllPages = false;
    bool plainAttachments = true;
    bool emlAttachments = true;
    bool officeAttachments = true;
    std::int64_t sizeLimitMB = defaultSizeLimitMB; ///< at least 1; mebibytes
    bool cloudReady = false;                       ///< remote Office conversion allowed

    /// Reads the settings; `cloudReady` absent: the user's consent decides.
    static MailIndexSettings snapshot(const platform::SettingsStore& defaults,
                                      std::optional<bool> cloudReady = std::nullopt);

    /// Bits 0-5 the switches (in field order, cloudReady last), from bit 8 the size limit.
    std::int64_t fingerprint() const;
    /// The part of the settings an outcome of this kind and reason depended on.
    std::int64_t settingsHash(MailAttachmentKind kind, const std::optional<std::string>& reason) const;
    /// The size limit in bytes.
    std::int64_t sizeLimitBytes() const { return sizeLimitMB * 1048576; }

    bool operator==(const MailIndexSettings&) const = default;
};

} // namespace trovix::mail
