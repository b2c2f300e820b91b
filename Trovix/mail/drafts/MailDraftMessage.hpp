#pragma once
// Writes a draft as one RFC 5322 message file that a mail program opens as
// an unsent draft ("X-Unsent: 1").
//
// The text is one text/plain part in UTF-8, quoted-printable; each
// attachment follows as a base64 part under its file name (RFC 2231) with
// the MIME type of its extension. Header values from the caller are encoded
// (RFC 2047) wherever they are not plain printable ASCII, so no text can add
// a header line or a MIME part. Path attachments are streamed in chunks from
// the file opened when they were checked, never held whole.
//
// The file appears complete or not at all: it is written to a temporary file
// in the target folder (mode 0600) and renamed into place; on any failure
// the temporary file is removed.

#include "Platform/Clock.hpp"
#include "Platform/DirectoryHandles.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace trovix::mail {

struct MailDraftMessageAttachment {
    std::string filename;
    std::optional<std::filesystem::path> path;      ///< a file attachment's path (for messages)
    std::shared_ptr<const platform::UniqueFd> file; ///< with a path: streamed from this open file
    std::shared_ptr<const std::string> bytes;       ///< or these bytes
};

struct MailDraftMessage {
    std::optional<std::string> from;
    std::vector<std::string> to;
    std::vector<std::string> cc;
    std::vector<std::string> bcc;
    std::string subject;
    std::string body;
    std::optional<std::string> inReplyTo; ///< in angle brackets
    std::vector<std::string> references;  ///< in angle brackets
    std::vector<MailDraftMessageAttachment> attachments;
    std::string messageId; ///< in angle brackets
    platform::WallTime date;
};

/// Writes `message` as `target`. Throws MailDraftError: attachmentRejected
/// ("ATTACH_REFUSED <path> — <reason>") when a path attachment can't be
/// read while writing, tempDirectoryFailed when the file can't be written.
void writeMailDraftMessage(const MailDraftMessage& message, const std::filesystem::path& target);

/// The MIME type of a file name's extension; "application/octet-stream"
/// for unknown ones.
std::string draftAttachmentMimeType(const std::string& filename);
/// `text` as a header value: unchanged when it is printable ASCII and fits
/// a line, else RFC 2047 encoded words ("=?UTF-8?B?...?=") on folded lines.
std::string encodedHeaderText(const std::string& text);
/// One address (MailDraftAddress.hpp) as a header value: the bare address
/// (local@domain) with its domain in ASCII form, after the name quoted or,
/// when it is not plain printable ASCII or holds "=?", RFC 2047 encoded.
/// Throws MailDraftError
/// (invalidRecipient) for a text that is no single address.
std::string encodedAddress(const std::string& address);
/// `text` in quoted-printable with CR LF line ends, lines of at most 76.
std::string quotedPrintable(const std::string& text);

} // namespace trovix::mail
