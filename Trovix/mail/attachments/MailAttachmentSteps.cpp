/*
 * Decides what one attachment's bytes amount to: a state, an optional reason code, and the text if
 * some was found. The picture, text and Office steps test their setting before any other work; the
 * PDF step passes its settings down to the reader. MailAttachmentWorker::processMail picks the
 * step by kind and stores the result with a hash of the settings, so a reason such as "setting" or
 * "pageLimit" lets an attachment become due again later. The steps share no state.
 */
#include "Trovix/mail/attachments/MailAttachmentSteps.hpp"

#include "Trovix/mail/MailAttachmentTextExtractor.hpp"
#include "Trovix/mail/MailFtsSqlite.hpp"
#include "Trovix/mail/attachments/MailAttachmentOcr.hpp"
#include "Trovix/mail/internal/MailText.hpp"

namespace trovix::mail {

namespace {

MailAttachmentOutcome outcome(MailAttachmentState state, std::optional<std::string> reason = std::nullopt) {
    MailAttachmentOutcome made;
    made.state = state;
    made.reason = std::move(reason);
    return made;
}

} // namespace

MailAttachmentOutcome pdfAttachmentOutcome(std::string_view data, const MailIndexSettings& settings,
                                               std::stop_token stop) {
    // With ocrAllPages off, at most 20 pages are asked for; an empty limit asks for all of them.
    const auto read =
        MailAttachmentOcr::pdfText(data, settings.ocrAllPages ? std::nullopt : std::optional<std::int64_t>(attachmentPageLimit),
                                   settings.ocrAttachments, attachmentOcrTimeout, std::move(stop));
    if (!read) return outcome(MailAttachmentState::noText, "unreadable");
    MailAttachmentOutcome result;
    // Blank text is left out of the result, so done goes with real text; the page counts are
    // filled in either way.
    if (!internal::isBlank(read->text)) {
        result.state = MailAttachmentState::done;
        result.text = read->text;
    } else {
        result.state = MailAttachmentState::noText;
    }
    result.pagesDone = read->pagesRead;
    result.pagesTotal = read->pagesTotal;
    // Order matters: a timeout turns even a done result into failed, though the text read so far
    // stays in it. Scans left unread come before the page limit, so a 50-page PDF read to page 20
    // gets "setting" if it had such scans, else "pageLimit" with its state unchanged.
    if (read->timedOut) {
        result.state = MailAttachmentState::failed;
        result.reason = "timeout";
    } else if (read->scansWithoutOcr > 0) {
        result.reason = "setting";
    } else if (read->pagesRead < read->pagesTotal) {
        result.reason = "pageLimit";
    }
    return result;
}

MailAttachmentOutcome imageAttachmentOutcome(std::string_view data, const MailIndexSettings& settings) {
    // Tested first, so no recognition runs while OCR is off.
    if (!settings.ocrAttachments) return outcome(MailAttachmentState::skipped, "setting");
    const auto read = MailAttachmentOcr::imageText(data, attachmentOcrTimeout);
    switch (read.kind) {
    case ImageOcrOutcome::Kind::unreadable: return outcome(MailAttachmentState::noText, "unreadable");
    case ImageOcrOutcome::Kind::timedOut: return outcome(MailAttachmentState::failed, "timeout");
    case ImageOcrOutcome::Kind::text: break;
    }
    if (read.text.empty()) return outcome(MailAttachmentState::noText);
    auto result = outcome(MailAttachmentState::done);
    result.text = read.text;
    return result;
}

MailAttachmentOutcome textAttachmentOutcome(std::string_view data, const MailAttachmentRef& ref,
                                            std::string_view contentType, const MailIndexSettings& settings) {
    const auto kind = MailAttachmentTextExtractor::textKind(ref.name, ref.mimeType);
    // An unrecognised kind compares unequal to eml and so falls under plainAttachments; if that is
    // on, it ends as noText below.
    const bool allowed = kind == MailAttachmentTextKind::eml ? settings.emlAttachments : settings.plainAttachments;
    if (!allowed) return outcome(MailAttachmentState::skipped, "setting");
    // Exactly 10485760 bytes still pass. The test of kind must stay ahead of the switch, which
    // dereferences it.
    if (data.size() > maxTextAttachmentBytes || !kind) return outcome(MailAttachmentState::noText);
    std::optional<std::string> converted;
    switch (*kind) {
    case MailAttachmentTextKind::plain: converted = MailAttachmentTextExtractor::plainText(data, contentType); break;
    case MailAttachmentTextKind::rtf: converted = MailAttachmentTextExtractor::rtfText(data); break;
    case MailAttachmentTextKind::html: converted = MailAttachmentTextExtractor::htmlText(data, contentType); break;
    case MailAttachmentTextKind::eml: converted = MailAttachmentTextExtractor::forwardedText(data, 0); break;
    }
    if (!converted || internal::isBlank(*converted)) return outcome(MailAttachmentState::noText);
    auto result = outcome(MailAttachmentState::done);
    result.text = std::move(converted);
    return result;
}

MailAttachmentOutcome officeAttachmentOutcome(std::string_view data, const MailAttachmentRef& ref,
                                                  const std::string& externalId, const MailIndexSettings& settings,
                                                  bool cloudAllowed, const MailAttachmentCloudBridge& bridge) {
    if (!settings.officeAttachments || !cloudAllowed) return outcome(MailAttachmentState::skipped, "setting");
    if (externalId.starts_with(placeholderIdPrefix)) return outcome(MailAttachmentState::skipped, "noMessageId");
    using Result = MailAttachmentCloudBridge::SubmitResult;
    switch (bridge.submit(data, ref.name, ref.mimeType, externalId)) {
    // Done here means handed over: no text is set, so processMail doesn't count it among those
    // that got one.
    case Result::queued:
    case Result::alreadyQueued: return outcome(MailAttachmentState::done, "cloud");
    case Result::disabled:
    case Result::consentMissing: return outcome(MailAttachmentState::skipped, "setting");
    case Result::notOffice: return outcome(MailAttachmentState::skipped, "unsupported");
    case Result::oversized: return outcome(MailAttachmentState::skipped, "cloudLimit");
    case Result::failed: break;
    }
    return outcome(MailAttachmentState::failed, "cloud");
}

} // namespace trovix::mail
