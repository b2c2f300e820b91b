#pragma once
// One step per attachment kind turns an attachment's bytes into its outcome:
// the text layer and OCR of a PDF, OCR of a picture, the text of a text-like
// attachment, the hand-over of an Office document to remote conversion. The
// reason codes are stored and compared when settings change, so they are
// exact. No step throws; each runs on the caller's thread and blocks while
// recognition runs (bounded by attachmentOcrTimeout).

#include "Trovix/mail/MailAttachmentRef.hpp"
#include "Trovix/mail/attachments/MailAttachmentCloudBridge.hpp"
#include "Trovix/mail/attachments/MailAttachmentRecord.hpp"
#include "Trovix/mail/attachments/MailIndexSettings.hpp"

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>

namespace trovix::mail {

/// PDF pages read unless all pages are asked for.
inline constexpr std::int64_t attachmentPageLimit = 20;
/// Bound of the OCR work of one attachment (each page, or the picture).
inline constexpr std::chrono::milliseconds attachmentOcrTimeout{30000};
/// Text-like attachments above this are not decoded.
inline constexpr std::size_t maxTextAttachmentBytes = 10485760;

MailAttachmentOutcome pdfAttachmentOutcome(std::string_view data, const MailIndexSettings& settings,
                                           std::stop_token stop = {});
MailAttachmentOutcome imageAttachmentOutcome(std::string_view data, const MailIndexSettings& settings);
/// `contentType`: the part's content-type field, whose charset the text is
/// read in; empty when unknown.
MailAttachmentOutcome textAttachmentOutcome(std::string_view data, const MailAttachmentRef& ref,
                                            std::string_view contentType, const MailIndexSettings& settings);
MailAttachmentOutcome officeAttachmentOutcome(std::string_view data, const MailAttachmentRef& ref,
                                              const std::string& externalId, const MailIndexSettings& settings,
                                              bool cloudAllowed, const MailAttachmentCloudBridge& bridge);

} // namespace trovix::mail
