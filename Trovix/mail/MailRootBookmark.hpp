#pragma once
// MailRootBookmark — where the Mail data folder (the Mail root) is: the
// folder the user chose, else "Library/Mail" in the home folder.
//
// On Linux the Mail root is a folder the user copied or mounted, holding
// "V10/MailData/Envelope Index" and the mailbox folders. The choice is kept as
// a folder record (UlaTools/FolderBookmark: path, device, inode) under the
// user-settings key "mailRootBookmark", as JSON text. Activating it resolves
// the record (a folder replaced by another of the same name is stale and gets
// a new record) and checks that the folder can be read and entered; a folder
// that can't still becomes the Mail root, and readers of its files then meet
// the file system's own errors.
//
// Work below the Mail root goes through openMailRoot(): the folder opened as
// itself (never through a link at its path) and, while a record is active,
// only while it is the folder recorded, so a link or another folder put at
// its path leads no listing, save or attachment elsewhere.
//
// Failures are logged and reported as false, never thrown. Any thread: `lock`
// guards `activeUrl` and `activeIdentity` and is held only around reading
// and writing them.

#include "Platform/PathContainment.hpp"
#include "UlaTools/FolderBookmark.hpp"

#include <filesystem>
#include <mutex>
#include <optional>

namespace trovix::mail {

class MailRootBookmark {
public:
    /// The user-settings key holding the folder record.
    static constexpr const char* settingsKey = "mailRootBookmark";

    /// The process-wide instance, created on first use with nothing active.
    static MailRootBookmark& shared();

    /// The active folder, else the home folder's "Library/Mail".
    std::filesystem::path mailRoot() const;
    /// mailRoot() opened as itself, and while a record is active only when it
    /// is the folder recorded: invalid with errno set otherwise (EXDEV when
    /// another folder or a link is at its path). The default root, which has
    /// no record, is opened where its links lead.
    platform::UniqueFd openMailRoot() const;
    /// mailRoot() as an allowed root (platform::placeInOpenedRoots) opened
    /// by openMailRoot().
    platform::AllowedRoot allowedRoot() const;
    /// Records `folder` and activates it. When no record can be made (the
    /// folder can't be examined; logged as "MailRootBookmark.saveAndActivate
    /// failed: …") or stored, makes `folder` the Mail root all the same and
    /// returns false.
    bool saveAndActivate(const std::filesystem::path& folder);
    /// Resolves the stored record and makes its folder the Mail root; true
    /// when that folder can be read. False without a record (nothing changes)
    /// and when the record doesn't resolve (logged; the Mail root stays).
    bool activate();
    /// Back to the default Mail root; the stored record stays.
    void deactivate();
    /// True when the user settings hold anything under settingsKey.
    static bool hasStoredBookmark();

private:
    mutable std::mutex lock;
    std::optional<std::filesystem::path> activeUrl;    // guarded by lock
    std::optional<ula::FolderIdentity> activeIdentity; // guarded by lock; the recorded folder's
};

} // namespace trovix::mail
