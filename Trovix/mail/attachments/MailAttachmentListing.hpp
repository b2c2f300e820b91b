#pragma once
// The attachments of one parsed message file, each with where its bytes are:
// inside the message file (inline), in Mail's Attachments folder (external)
// or nowhere yet (missing).
//
// Mail's Attachments folder of a message file: from the folder holding the
// file, its parent, then "Attachments", then the message number (the file
// name up to its first "."). Inside, one sub-folder per MIME part id holds
// the attachment file: for M/F/4711.partial.emlx, part 2 lies in
// M/Attachments/4711/2/<file>.
//
// An attachment file is only a regular file of the Mail folder `mailRoot`
// (openMailFolderFile): one that, or a folder on whose path, leads out of it
// is none. Nothing fails or is logged: an unreadable folder or file narrows
// what is known. At most 64 bytes of each attachment are read or decoded here.
// Synchronous, no state of its own; any thread.

#include "Trovix/mail/EmlxParser.hpp"
#include "Trovix/mail/MailAttachmentRef.hpp"
#include "Trovix/mail/MailMimePart.hpp"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace trovix::mail {

struct MailAttachmentListing {
    /// MIME order first, then files found only in the Attachments folder in part-id order.
    std::vector<MailAttachmentRef> attachments;
    /// The MIME part of every inline attachment, by part id.
    std::map<std::string, MailMimePart> inlineParts;
    /// The content-type field (as written) of every attachment listed from
    /// the MIME structure that has one, inline or not, by part id.
    std::map<std::string, std::string> contentTypes;
};

/// How many leading bytes of an attachment decide its kind.
inline constexpr std::size_t attachmentHeadBytes = 64;

/// The attachments of a parsed message file at `emlxUrl` in the Mail folder `mailRoot`.
MailAttachmentListing listAttachments(const ParsedEmlx& parsed, const std::filesystem::path& emlxUrl,
                                      const std::filesystem::path& mailRoot);
/// The message's folder in Mail's Attachments folder (need not exist).
std::filesystem::path mailAttachmentsDirectory(const std::filesystem::path& emlxUrl);
/// Part id to the first regular file (by name) of its sub-folder that lies
/// inside the Mail folder `mailRoot` by real path.
std::map<std::string, std::filesystem::path> externalAttachmentFiles(const std::filesystem::path& directory,
                                                                     const std::filesystem::path& mailRoot);
/// True when `a` sorts before `b`: dot-separated numbers compared one by one
/// (1.2 before 1.10, 1 before 1.1); a piece that is no number counts as 0.
bool partIdPrecedes(std::string_view a, std::string_view b);

} // namespace trovix::mail
