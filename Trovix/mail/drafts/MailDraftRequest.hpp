#pragma once
// A draft request, the same request after checking, and what a composition
// returns.
//
// check() turns a request into a MailDraftChecked in a fixed order and stops
// at the first problem (a MailDraftError): reply id, reply_all without a
// reply, To, a new message without To, Cc and Bcc, subject (one line),
// body, account, attachments, route. Checking reads the file system (path
// attachments) and looks uploads up without using them up; it writes
// nothing.
//
// A path attachment is taken only from the folders it is given (the
// registered folders, the Mail folder and the home folder), by real path
// (links followed) and never from a hidden folder below one of them, the
// rule the tools' save_to_path follows (platform::placeInOpenedRoots); any
// other file is refused (attachmentOutsideFolders) with its path. The path is
// looked for as written from its "/" (a file name may end in blanks), then
// trimmed; a path holding a line break is refused by name
// (invalidAttachmentFilename), as its file name would make a header line.
// The file is opened then, through that folder as it was opened (as itself,
// while it is the folder that was chosen) one name at a time without a link,
// and the draft is written from what was opened: a file or a folder swapped
// in since is never read.
//
// Addresses, subjects and file names never carry a line break past checking,
// so nothing a caller writes can add a header line to the message. Each To,
// Cc and Bcc entry and the account is one address (MailDraftAddress.hpp),
// kept with its domain in ASCII form.

#include "Platform/DirectoryHandles.hpp"
#include "Platform/PathContainment.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace trovix::mail {

enum class MailDraftFormat { plain, html };

/// "plain" or "html".
const char* rawValue(MailDraftFormat format);

struct MailDraftPathAttachment {
    std::string path;
};
struct MailDraftInlineAttachment {
    std::string filename;
    std::string base64;
};
struct MailDraftUploadedAttachment {
    std::string id;
};
using MailDraftAttachment =
    std::variant<MailDraftPathAttachment, MailDraftInlineAttachment, MailDraftUploadedAttachment>;

struct MailDraftRequest {
    std::vector<std::string> to;
    std::vector<std::string> cc;
    std::vector<std::string> bcc;
    std::string subject;
    std::string body;
    std::vector<MailDraftAttachment> attachments;
    std::optional<std::string> account;
    bool open = true;
    std::optional<MailDraftFormat> format;
    std::optional<std::string> replyToMessageId;
    bool replyAll = false;
    bool quoteOriginal = true;
};

struct MailDraftCheckedAttachment {
    std::string displayName;                       ///< the path, else the file name
    std::optional<std::string> existingPath;       ///< path attachments
    std::shared_ptr<const platform::UniqueFd> file; ///< path attachments: the file as opened and checked
    std::shared_ptr<const std::string> inlineData; ///< inline and uploaded attachments (shared, not copied)
    std::optional<std::string> inlineFilename;
    std::optional<std::string> uploadId; ///< uploaded attachments
};

struct MailDraftChecked {
    std::vector<std::string> to;
    std::vector<std::string> cc;
    std::vector<std::string> bcc;
    std::string subject;
    std::string body;
    std::vector<MailDraftCheckedAttachment> attachments;
    std::optional<std::string> account;
    bool open = true;
    MailDraftFormat format = MailDraftFormat::plain;
    std::optional<MailDraftFormat> formatRequested;
    std::optional<std::string> replyToMessageId; ///< bare, without angle brackets
    bool replyAll = false;
    bool quoteOriginal = true;
    std::vector<std::string> references; ///< plain replies only
};

struct MailDraftResult {
    std::optional<std::string> draftId;
    std::optional<std::string> account;
    std::optional<std::string> accountRequested;
    bool accountMatched = true;
    std::vector<std::string> attachmentsAttached;
    bool opened = false;
    MailDraftFormat format = MailDraftFormat::plain;
    std::optional<MailDraftFormat> formatRequested;
    std::optional<std::string> warning;
    std::optional<std::string> replyToMessageId;
    std::optional<std::string> subject;
    std::optional<std::vector<std::string>> to;
    std::optional<std::vector<std::string>> cc;
    bool quoteTruncated = false;
};

/// One inline or uploaded attachment at most, and all of one draft together.
inline constexpr std::int64_t mailDraftInlineLimit = 20971520;

/// Throws MailDraftError. `attachmentFolders`: the folders path attachments may come from.
MailDraftChecked check(const MailDraftRequest& request, const std::vector<platform::AllowedRoot>& attachmentFolders);

/// The bare id, nothing for an absent or blank one; invalidReplyMessageId.
std::optional<std::string> checkedReplyMessageId(const std::optional<std::string>& id);
/// Trimmed, blank entries dropped, each one address with its domain in ASCII
/// form; invalidRecipient.
std::vector<std::string> checkedRecipients(const std::vector<std::string>& entries);
/// invalidAttachmentFilename; the trimmed name.
std::string checkedAttachmentFilename(const std::string& name);
/// invalidAttachmentContent; the decoded bytes.
std::string decodedInlineContent(const std::string& base64, const std::string& filename);
std::vector<MailDraftCheckedAttachment> checkedAttachments(const std::vector<MailDraftAttachment>& attachments,
                                                           const std::vector<platform::AllowedRoot>& attachmentFolders);

} // namespace trovix::mail
