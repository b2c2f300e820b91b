/*
 * Builds the errors of drafting: each factory pairs one MailDraftErrorCase with a finished text
 * for the caller, and the private constructor stores both. Callers pass only the varying parts,
 * such as a path, an id, a reason or sizes, which are set into fixed sentences here. Two shared
 * sentences keep the wording about the missing draft and about uploading alike across the
 * factories that use them. The functions keep no state, so they may be called in any order; the
 * host name is looked up anew whenever attachmentNotFound is built.
 */
#include "Trovix/mail/drafts/MailDraftError.hpp"

#include <unistd.h>

#include <array>
#include <cstdio>

namespace trovix::mail {

namespace {

// Has no leading space, so the text before it must end in one. uploadInsteadSentence below ends
// with a space for that reason.
constexpr const char* noDraftSentence = "No draft was created.";
/// What to do instead of naming a path that can't be attached.
constexpr const char* uploadInsteadSentence =
    "upload it first with POST /api/v1/mail/attachments?filename=<name> (raw bytes as the body, e.g. curl "
    "--data-binary @file) and pass {\"attachment_id\": ...} instead of the path. ";

/// The computer's host name, as attachmentNotFound names the machine.
std::string draftErrorHostName() {
    // The array starts out zeroed and gethostname gets one byte less than its size, so the last
    // byte stays zero and the text is terminated even when a long name is cut off.
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0) return "localhost";
    return name.data();
}

} // namespace

// The base class is initialised before the members, so it copies `text` first and the member may
// then move it. Moving earlier would leave what() empty. In errorCase(errorCase) the outer name is
// the member, the inner one the parameter.
MailDraftError::MailDraftError(MailDraftErrorCase errorCase, std::string text)
    : std::runtime_error(text), errorCase(errorCase), text(std::move(text)) {}

// Rounds to one decimal, so 1572864 gives "1.5 MB", while 20971521, one byte above 20 MB, still
// reads "20.0 MB". Sizes below about 52 KB read "0.0 MB".
std::string draftSizeText(std::int64_t bytes) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f MB", static_cast<double>(bytes) / 1048576.0);
    return buffer;
}

using DraftErrorCase = MailDraftErrorCase;

// The short form, with neither a reason nor the closing sentence. The overload below is the one to
// use when the cause is known.
MailDraftError MailDraftError::invalidRecipient(const std::string& address) {
    return {DraftErrorCase::invalidRecipient, "Not a usable email address: '" + address + "'."};
}

// `reason` is a fragment without a final full stop, since ". " is added after it. The same holds
// for the reasons of the filename and content errors below.
MailDraftError MailDraftError::invalidRecipient(const std::string& address, const std::string& reason) {
    return {DraftErrorCase::invalidRecipient,
            "Not a usable email address: '" + address + "': " + reason + ". " + noDraftSentence};
}

// Names the machine because the path may well exist on the caller's own computer; the text then
// leads on to the upload route.
MailDraftError MailDraftError::attachmentNotFound(const std::string& path) {
    return {DraftErrorCase::attachmentNotFound,
            "Attachment not found on " + draftErrorHostName() + ".local" + ": '" + path +
                "'. Paths are read on the computer this app runs on, not on the caller's machine. For a file on "
                "another machine, " +
                uploadInsteadSentence + noDraftSentence};
}

// States that the file exists, so it fits only after its presence has been established; otherwise
// attachmentNotFound is the right case.
MailDraftError MailDraftError::attachmentNotReadable(const std::string& path) {
    return {DraftErrorCase::attachmentNotReadable,
            "Attachment exists but is not readable: '" + path + "'. " + noDraftSentence};
}

// The text lists the permitted folders in words. It has to be kept in step with the rule that
// decides which paths are accepted.
MailDraftError MailDraftError::attachmentOutsideFolders(const std::string& path) {
    return {DraftErrorCase::attachmentOutsideFolders,
            "Attachment lies outside the folders attachments are taken from: '" + path +
                "'. A path attachment must lie, links followed, in a search folder, the Mail folder or the home "
                "folder (not in a hidden folder). For any other file, " +
                uploadInsteadSentence + noDraftSentence};
}

MailDraftError MailDraftError::relativeAttachmentPath(const std::string& path) {
    return {DraftErrorCase::relativeAttachmentPath,
            "Attachment path must be absolute: '" + path + "'. " + noDraftSentence};
}

MailDraftError MailDraftError::invalidAttachmentFilename(const std::string& name, const std::string& reason) {
    return {DraftErrorCase::invalidAttachmentFilename,
            "Unusable attachment filename '" + name + "': " + reason + ". " + noDraftSentence};
}

MailDraftError MailDraftError::invalidAttachmentContent(const std::string& filename, const std::string& reason) {
    return {DraftErrorCase::invalidAttachmentContent, "Attachment '" + filename + "' was rejected: " + reason +
                                                          ". Pass the file bytes as base64 in 'content'. " +
                                                          noDraftSentence};
}

// Both numbers have the same type, so swapping them would compile. With `bytes` 26214400 and
// `limit` 20971520 the text says 25.0 MB against a limit of 20.0 MB.
MailDraftError MailDraftError::attachmentTooLarge(const std::string& filename, std::int64_t bytes, std::int64_t limit) {
    return {DraftErrorCase::attachmentTooLarge, "Attachment '" + filename + "' is " + draftSizeText(bytes) +
                                                    " after decoding, the limit per attachment is " +
                                                    draftSizeText(limit) + ". " + noDraftSentence};
}

// Here `bytes` is the sum over the inline attachments of one draft, not the size of a single file.
MailDraftError MailDraftError::attachmentsTooLargeTotal(std::int64_t bytes, std::int64_t limit) {
    return {DraftErrorCase::attachmentsTooLargeTotal, "The inline attachments add up to " + draftSizeText(bytes) +
                                                          ", the limit for one draft is " + draftSizeText(limit) +
                                                          ". " + noDraftSentence};
}

// `report` ends the message, and the sentence before it already says that nothing was left behind,
// so noDraftSentence is not added. putFileBase64 passes reports that begin with "ATTACH_REFUSED".
MailDraftError MailDraftError::attachmentRejected(const std::string& report) {
    return {DraftErrorCase::attachmentRejected,
            "Mail refused an attachment, so the draft was discarded and nothing was left in Drafts. Mail reported: " +
                report};
}

// Unknown, expired and already used ids share one text. The 30 minutes are written out here and in
// uploadsTooLargeTotal, so both must follow when the lifetime of uploads changes.
MailDraftError MailDraftError::uploadNotFound(const std::string& id) {
    return {DraftErrorCase::uploadNotFound,
            "Unknown or expired attachment_id '" + id +
                "'. Uploads are kept for 30 minutes and are used up by the first draft that "
                "names them, also when that draft fails. Upload the file again with POST "
                "/api/v1/mail/attachments. " +
                noDraftSentence};
}

MailDraftError MailDraftError::uploadListedTwice(const std::string& id) {
    return {DraftErrorCase::uploadListedTwice,
            "attachment_id '" + id +
                "' is listed twice. Each upload goes into one draft once; upload the file "
                "again to attach it a second time. " +
                noDraftSentence};
}

// Concerns the upload store and not a draft, so the closing sentence about the draft is left out.
MailDraftError MailDraftError::uploadsTooLargeTotal(std::int64_t bytes, std::int64_t limit) {
    return {DraftErrorCase::uploadsTooLargeTotal,
            "Pending uploads would add up to " + draftSizeText(bytes) + ", the limit is " + draftSizeText(limit) +
                ". Use the uploads in a draft or wait until they expire (30 minutes)."};
}

MailDraftError MailDraftError::invalidReplyMessageId(const std::string& id) {
    return {DraftErrorCase::invalidReplyMessageId,
            "Not a usable message-id in 'reply_to_message_id': '" + id +
                "'. Pass the RFC message-id of the mail to answer (external_id from search_mail, list_inbox or "
                "get_mail_recent). " +
                noDraftSentence};
}

// Differs from invalidReplyMessageId: there the id itself is unusable, here it is usable but leads
// to no message.
MailDraftError MailDraftError::replyTargetNotFound(const std::string& id) {
    return {DraftErrorCase::replyTargetNotFound,
            "Apple Mail has no message with the message-id '" + id +
                "', so there is nothing to reply to. The mail may have been deleted or moved off this computer, or its "
                "mailbox is not loaded in Mail. " +
                noDraftSentence};
}

MailDraftError MailDraftError::plainTextConflict(const std::vector<std::string>& options) {
    // Joins the names with commas: "a" and "b" become "a, b". The list appears twice in the
    // sentence, so `options` should hold at least one name.
    std::string list;
    for (const auto& option : options) list += (list.empty() ? "" : ", ") + option;
    return {DraftErrorCase::plainTextConflict,
            "format 'plain' cannot be combined with " + list +
                ": Mail creates plain-text drafts only through a mailto link, which carries no "
                "attachments and no sender account and always opens a window. Use format "
                "'html' or leave out " +
                list + ". " + noDraftSentence};
}

// The inner brackets are needed because + binds more tightly than ?:. `formatRestored` decides
// whether the user is told how to reset the format by hand.
MailDraftError MailDraftError::plainWindowTimeout(int seconds, bool formatRestored) {
    return {DraftErrorCase::plainWindowTimeout,
            "Mail did not open the plain-text draft window within " + std::to_string(seconds) + " seconds. " +
                (formatRestored ? "Mail's message format setting was restored. "
                                : "Mail's message format setting could not be switched back. New messages in Mail "
                                  "may now start as plain text; reset it under Mail > Settings > Composing > "
                                  "Message format. ") +
                "If a draft window appears later, it may not be plain text \u2014 close it and try again."};
}

MailDraftError MailDraftError::automationDenied(const std::string& detail) {
    return {DraftErrorCase::automationDenied,
            "Not allowed to control Mail (" + detail +
                "). Grant the permission under System Settings > Privacy & Security > "
                "Automation > Trovix > Mail, then try again."};
}

// `detail` is set in brackets within a sentence, so it should be a short phrase. composePlain
// raises this when the mailto link could not be opened.
MailDraftError MailDraftError::mailNotReachable(const std::string& detail) {
    return {DraftErrorCase::mailNotReachable,
            "Apple Mail is installed but did not respond (" + detail +
                "). It may still be starting up or be stuck behind a dialog \u2014 try again "
                "in a moment."};
}

// Also the catch-all of compose(), which passes code 0 and the text of any other standard
// exception.
MailDraftError MailDraftError::scriptFailed(int code, const std::string& message) {
    return {DraftErrorCase::scriptFailed,
            "Mail rejected the draft (AppleScript error " + std::to_string(code) + "): " + message};
}

// Covers more than the folder: writeMailDraftMessage and its buffered writer also use it for
// failures to open, write, sync, close or rename the draft file. `detail` therefore carries the
// path or the system's reason.
MailDraftError MailDraftError::tempDirectoryFailed(const std::string& detail) {
    return {DraftErrorCase::tempDirectoryFailed, "Could not prepare the temporary parameter directory: " + detail};
}

// applyReplyDefaults raises this when neither the request nor the answered mail yields a To
// address.
MailDraftError MailDraftError::missingRecipients() {
    return {DraftErrorCase::missingRecipients, "At least one recipient in 'to' is required."};
}

MailDraftError MailDraftError::emptySubject() {
    return {DraftErrorCase::emptySubject, "'subject' must not be empty."};
}

MailDraftError MailDraftError::emptyBody() {
    return {DraftErrorCase::emptyBody, "'body' must not be empty."};
}

MailDraftError MailDraftError::uploadEmpty() {
    return {DraftErrorCase::uploadEmpty,
            "The upload is empty. Send the file's bytes as the request body (curl --data-binary "
            "@file) with a Content-Length."};
}

// Spells out the closing sentence itself, so a change to noDraftSentence has to be repeated here.
MailDraftError MailDraftError::replyAllWithoutReply() {
    return {DraftErrorCase::replyAllWithoutReply,
            "'reply_all' only works together with 'reply_to_message_id'. No draft was created."};
}

MailDraftError MailDraftError::htmlNotSupported() {
    return {DraftErrorCase::htmlNotSupported,
            "'body_html' cannot be honoured: Mail's scripting interface declares its 'html content' property as "
            "deprecated and without effect, so HTML would be silently dropped. Pass plain text via 'body' instead."};
}

// compose() raises this before any upload is taken, so the same attachment_id is not used up by
// this failure.
MailDraftError MailDraftError::mailNotInstalled() {
    return {DraftErrorCase::mailNotInstalled, "No mail program was found on this computer."};
}

} // namespace trovix::mail
