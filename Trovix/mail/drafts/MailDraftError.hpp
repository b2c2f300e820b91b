#pragma once
// The one error of drafting. Its message is written for the caller of the
// HTTP API or an assistant: what went wrong and what to do; where no draft
// was made it ends with "No draft was created." The draft and upload routes
// copy it into their error bodies unchanged. Sizes are shown as "%.1f MB"
// of the byte count divided by 1048576.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace trovix::mail {

enum class MailDraftErrorCase {
    invalidRecipient,
    attachmentNotFound,
    attachmentNotReadable,
    attachmentOutsideFolders,
    relativeAttachmentPath,
    invalidAttachmentFilename,
    invalidAttachmentContent,
    attachmentTooLarge,
    attachmentsTooLargeTotal,
    attachmentRejected,
    uploadNotFound,
    uploadListedTwice,
    uploadsTooLargeTotal,
    invalidReplyMessageId,
    replyTargetNotFound,
    plainTextConflict,
    plainWindowTimeout,
    automationDenied,
    mailNotReachable,
    scriptFailed,
    tempDirectoryFailed,
    missingRecipients,
    emptySubject,
    emptyBody,
    uploadEmpty,
    replyAllWithoutReply,
    htmlNotSupported,
    mailNotInstalled,
};

class MailDraftError : public std::runtime_error {
public:
    MailDraftErrorCase errorCase;
    /// The whole text for the caller (what() gives the same).
    const std::string& message() const { return text; }

    static MailDraftError invalidRecipient(const std::string& address);
    /// The same with what is wrong with the address and what to do.
    static MailDraftError invalidRecipient(const std::string& address, const std::string& reason);
    static MailDraftError attachmentNotFound(const std::string& path);
    static MailDraftError attachmentNotReadable(const std::string& path);
    /// A path attachment that lies, by real path, in none of the folders
    /// attachments are taken from (MailDraftRequest.hpp).
    static MailDraftError attachmentOutsideFolders(const std::string& path);
    static MailDraftError relativeAttachmentPath(const std::string& path);
    static MailDraftError invalidAttachmentFilename(const std::string& name, const std::string& reason);
    static MailDraftError invalidAttachmentContent(const std::string& filename, const std::string& reason);
    static MailDraftError attachmentTooLarge(const std::string& filename, std::int64_t bytes, std::int64_t limit);
    static MailDraftError attachmentsTooLargeTotal(std::int64_t bytes, std::int64_t limit);
    static MailDraftError attachmentRejected(const std::string& report);
    static MailDraftError uploadNotFound(const std::string& id);
    static MailDraftError uploadListedTwice(const std::string& id);
    static MailDraftError uploadsTooLargeTotal(std::int64_t bytes, std::int64_t limit);
    static MailDraftError invalidReplyMessageId(const std::string& id);
    static MailDraftError replyTargetNotFound(const std::string& id);
    static MailDraftError plainTextConflict(const std::vector<std::string>& options);
    static MailDraftError plainWindowTimeout(int seconds, bool formatRestored);
    static MailDraftError automationDenied(const std::string& detail);
    static MailDraftError mailNotReachable(const std::string& detail);
    static MailDraftError scriptFailed(int code, const std::string& message);
    static MailDraftError tempDirectoryFailed(const std::string& detail);
    static MailDraftError missingRecipients();
    static MailDraftError emptySubject();
    static MailDraftError emptyBody();
    static MailDraftError uploadEmpty();
    static MailDraftError replyAllWithoutReply();
    static MailDraftError htmlNotSupported();
    static MailDraftError mailNotInstalled();

private:
    MailDraftError(MailDraftErrorCase errorCase, std::string text);
    std::string text;
};

/// "%.1f MB" of `bytes` / 1048576: 20971520 gives "20.0 MB".
std::string draftSizeText(std::int64_t bytes);

} // namespace trovix::mail
