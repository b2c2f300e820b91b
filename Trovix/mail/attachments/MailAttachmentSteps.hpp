#pragma once
// One step per attachment kind turns an attachment's bytes into its outcome:
// the text layer and OCR of a PDF, OCR of a picture, the text of a text-like
// attachment, the hand-over of an Office document to remote conversion. The
// reason codes are stored and compared when settings change, so they are
// exact. No step throws; each runs on the caller's thread and blocks while
// recognition runs (bounded by ocrTimeout).

#include "Trovix/mail/MailAttachmentRef.hpp"
#include "Trovix/mail/attachments/MailAttachmentCloudBridge.hpp"
#include "Trovix/mail/attachments/MailAttachmentRecord.hpp"
#include "Trovix/mail/attachments/MailIndexSettings.hpp"

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>

namespace trovix::mail {

struct MailAttachmentSteps {
    /// PDF pages read unless all pages are asked for.
    static constexpr std::int64_t pageLimit = 20;
    /// Bound of the OCR work of one attachment (each page, or the picture).
    static constexpr std::chrono::milliseconds ocrTimeout{30000};
    /// Text-like attachments above this are not decoded.
    static constexpr std::size_t maxTextBytes = 10485760;

    static MailAttachmentOutcome pdf(std::string_view data, const MailIndexSettings& settings,
                                     std::stop_token stop = {});
    static MailAttachmentOutcome image(std::string_view data, const MailIndexSettings& settings);
    static MailAttachmentOutcome text(std::string_view data, const MailAttachmentRef& ref,
                                      const MailIndexSettings& settings);
    static MailAttachmentOutcome office(std::string_view data, const MailAttachmentRef& ref,
                                        const std::string& externalId, const MailIndexSettings& settings,
                                        bool cloudAllowed, const MailAttachmentCloudBridge& bridge);
};

} // namespace trovix::mail
