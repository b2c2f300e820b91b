#pragma once
// Hands an Office attachment to remote conversion: when the user allows it,
// the attachment's bytes are copied into the private staging folder
// ("Staging" in the mail index folder, mode 0700, files 0600) and a pending
// job is written to the conversion jobs store; the cloud worker uploads,
// polls, downloads and merges it, and removes the copy when the job ends.
//
// Nothing is staged without the user's consent to remote conversion, and
// nothing above the conversion client's upload limit.
//
// Synchronous; each submission opens its own jobs-store connection. Any thread.

#include "Platform/SettingsStore.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace trovix::mail {

class MailAttachmentCloudBridge {
public:
    enum class SubmitResult {
        queued,         ///< staged and a new job written
        alreadyQueued,  ///< a job for the same attachment exists and has not failed
        disabled,       ///< the user switched Office attachments off
        notOffice,
        oversized,      ///< above maxBytes
        consentMissing, ///< remote conversion is not allowed
        failed,         ///< no staging folder, a write error, or the store refused the job
    };

    /// The conversion client's upload limit: larger files are never sent.
    static const std::uint64_t maxBytes;

    /// `onPending` runs (without being waited for by anyone) for every
    /// Office attachment queued or held back for want of consent.
    explicit MailAttachmentCloudBridge(const platform::SettingsStore& defaults, std::function<void()> onPending = {});

    SubmitResult submit(std::string_view data, const std::optional<std::string>& name, std::string_view mimeType,
                        const std::string& externalId) const;

    /// The staging folder, created (0700) when missing; none when there is
    /// no mail index folder or it can't be made.
    static std::optional<std::filesystem::path> stagingDirectory();
    /// The file-name part of a staged copy: the name with "/", "\" and NUL
    /// replaced by "_", "office_attachment" for none.
    static std::string safeName(const std::optional<std::string>& name);

private:
    const platform::SettingsStore& defaults;
    std::function<void()> onPending;
};

} // namespace trovix::mail
