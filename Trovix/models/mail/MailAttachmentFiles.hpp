#pragma once
// Files made from a mail's attachments: temporary copies to open or reveal,
// and Save All into a folder the user chose.
//
// Attachment names come from the mail, which is outside input: before a name
// names a file it is reduced to one plain name (plainAttachmentName), so no
// name writes outside the folder or hides a file. Saved files never replace
// an existing file: each is written beside its destination and moved there
// with a rename that refuses an existing target, trying the next free name
// when another file got there first.
//
// Blocking file work; any thread.

#include "Trovix/mail/attachments/MailAttachmentItem.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trovix::models::mail {

/// The part after the last "/", without control characters and leading
/// dots; "attachment" when nothing is left.
std::string plainAttachmentName(std::string_view name);
/// Names tried for one attachment before Save gives up on it.
inline constexpr unsigned maxNamesPerAttachment = 10000;
/// The name of attempt `attempt` for the attachment `name`: its plain name
/// for 0, else "<base> N.<ext>" with N = attempt + 1 (2, 3, …).
std::string numberedAttachmentName(std::string_view name, unsigned attempt);
/// Writes `bytes` to a new file in `folder` under `name` or the next free
/// name; the file written, or nothing when writing failed or the first
/// maxNamesPerAttachment names are all taken.
std::optional<std::filesystem::path> writeNewAttachmentFile(const std::filesystem::path& folder,
                                                            std::string_view name, std::string_view bytes);
/// A copy of an inline attachment's bytes in a new folder
/// "MailAttachments-<UUID>" of the private temporary folder (mode 0600);
/// nothing without bytes or when it can't be written.
std::optional<std::filesystem::path> temporaryAttachmentFile(const trovix::mail::MailAttachmentItem& item);
/// Saves every available attachment into `folder` (missing ones and inline
/// ones without bytes are skipped); the names of those that failed. The file
/// of an external one is read only as a file of the Mail folder `mailRoot`
/// (mail::readMailFolderFile): one swapped for a link, or with a folder on its
/// path swapped for one, fails.
std::vector<std::string> saveAllAttachments(const std::vector<trovix::mail::MailAttachmentItem>& items,
                                            const std::filesystem::path& folder, const std::filesystem::path& mailRoot);

} // namespace trovix::models::mail
