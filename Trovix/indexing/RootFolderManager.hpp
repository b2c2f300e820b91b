#pragma once
// RootfolderManager — where searchable folders and AI folders are chosen,
// checked, admitted, removed and, when their bookmark no longer resolves,
// offered for restoring. It keeps no state of its own: an admitted folder is
// its bookmark (SecurityBookmarks) plus its storage folder with
// "folder_config.json" ("aifolder": true for an AI folder).
//
// Refused as root folders: the home folder and its Library folder; the
// Documents folder for AI folders (searchable folders may be it); for AI
// folders also Pictures, Videos and Music. These user folders are compared by
// exact path (a trailing "/" or another letter case is another folder). Also
// refused, with a text of their own: the file-system root "/" and the system
// folders /proc, /sys, /dev and /run with everything under the kernel's pseudo
// file systems, which hold no documents and must never be walked.
//
// Panels and alerts go through RootFolderPrompts (the views implement it,
// tests script it); the registry, mobile sync and global state are reached
// through the callbacks of RootFolderServices. User texts are localisation
// keys; "__magic_placeholder__" in a text is replaced after the lookup.
//
// Threading: the panel and alert operations run on the main thread and block
// while a prompt is open; removeRootFolderIndex may run on any thread.

#include "Trovix/indexing/BalancedDataManager.hpp"
#include "TrovixGlobal/SecurityBookmarks.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace trovix::indexing {

/// A user text: a localisation key whose "__magic_placeholder__" tokens are
/// replaced by `placeholder` after the lookup.
struct RootFolderText {
    std::string key;
    std::optional<std::string> placeholder;

    /// The text with the key itself as the looked-up text (the English text).
    std::string resolved() const;
    /// Replaces every token of `lookedUp` by the placeholder.
    std::string resolved(const std::string& lookedUp) const;
    bool operator==(const RootFolderText&) const = default;
};

enum class RootFolderAlertStyle { informational, warning };

struct RootFolderAlert {
    RootFolderAlertStyle style = RootFolderAlertStyle::informational;
    RootFolderText title;
    RootFolderText text;
    /// Button texts (localisation keys), in order.
    std::vector<std::string> buttons;
    std::optional<int> destructiveButton;
};

/// The panels and alerts of the registry. Main thread.
class RootFolderPrompts {
public:
    virtual ~RootFolderPrompts() = default;
    /// An open panel for one folder (creating folders allowed), opened at
    /// `startDirectory` with `message`; the chosen folder, or nothing.
    virtual std::optional<std::filesystem::path>
    chooseFolder(const std::optional<std::filesystem::path>& startDirectory,
                 const std::optional<RootFolderText>& message) = 0;
    /// Shows an alert without waiting for it.
    virtual void showAlert(const RootFolderAlert& alert) = 0;
    /// Shows an alert and returns the index of the pressed button.
    virtual int runAlert(const RootFolderAlert& alert) = 0;
};

/// What the registry asks of the rest of the application. Empty members are skipped.
struct RootFolderServices {
    /// The folder registry's removal of a root folder (by its URL).
    std::function<void(const std::filesystem::path&)> removeRootFolder;
    /// The folder registry's removal of the manager registered under a path key as given.
    std::function<void(const std::string&)> removeBalancedDataManager;
    /// Mobile sync: true when the folder is shared with the phone.
    std::function<bool(const std::filesystem::path&)> isSharedWithMobile;
    std::function<void(const std::filesystem::path&)> deleteServerFolder;
    std::function<void(const std::filesystem::path&)> deactivateRootFolder;
    /// Marks the folder's storage folder for deletion later.
    std::function<void(const std::filesystem::path&)> deleteDirectoryDeferred;
    /// The global state: raise isAddingFolder, and its add step.
    std::function<void()> raiseIsAddingFolder;
    std::function<void(bool success, const std::filesystem::path&, RootFolderTypes)> scheduleAddRootFolder;
    /// Posts work to the main thread; empty: ula::runOnMainQueue.
    std::function<void(std::function<void()>)> runOnMainQueue;
};

/// The answers of the restore-access alert, in button order.
enum class RestoreAccessAction { chooseFolder, later, removeFolder };

class RootfolderManager {
public:
    using BookmarkStoreFactory = std::function<std::unique_ptr<SecurityBookmarks>()>;

    /// The user's standard folders as this check sees them.
    struct UserFolders {
        std::filesystem::path home;
        std::filesystem::path documents;
        std::filesystem::path library;
        std::filesystem::path pictures;
        std::filesystem::path movies;
        std::filesystem::path music;
    };
    /// Home from $HOME; Documents, Pictures, Videos and Music from the XDG
    /// user folders ($XDG_CONFIG_HOME/user-dirs.dirs, else home/<name>);
    /// Library is home/Library.
    static UserFolders userFolders();

    /// `bookmarks` makes the bookmark store for each operation (default: a new SecurityBookmarks).
    RootfolderManager(RootFolderPrompts& prompts, RootFolderServices services, BookmarkStoreFactory bookmarks = {});

    std::optional<std::filesystem::path> chooseFolder(const std::optional<std::filesystem::path>& startDirectory,
                                                      const std::optional<RootFolderText>& message);
    /// False (after an "Info" alert) for the home, Library and system folders,
    /// and for Documents when `refuseDocumentsFolder`.
    bool isAllowedRootFolder(const std::filesystem::path& folder, bool refuseDocumentsFolder);
    /// The alert text (the English text of its key) with which
    /// isAllowedRootFolder refuses `folder`; nothing when it is allowed.
    static std::optional<std::string> rootFolderRefusal(const std::filesystem::path& folder,
                                                        bool refuseDocumentsFolder);
    /// The stricter check of AI folders: also Documents, Pictures, Videos, Music.
    bool isSelectableFolder(const std::filesystem::path& folder);
    /// Admits `folder` as a root folder of `type`; `completion` is called once,
    /// before this returns: true when admitted (also when it was already).
    void addRootFolder(const std::filesystem::path& folder, RootFolderTypes type,
                       const std::function<void(bool)>& completion);
    /// True when the storage folder's folder_config.json holds "aifolder": true
    /// (RootFolderConfigManager); false for a missing file or any other value.
    static bool isAiFolder(const std::filesystem::path& storageFolder);
    /// Asks before a folder's bookmark and index are removed; true for "Remove Folder".
    bool confirmRemoveFolder(const std::string& folderName);
    /// Stops and unregisters the folder's index, ends its mobile sharing and,
    /// on the main queue afterwards, marks its storage folder for deletion and
    /// removes its bookmark. No file of the user's is touched.
    void removeRootFolderIndex(const std::string& folderPath);
    /// Lets the user choose the lost folder again and admits it with its old kind.
    void restoreAccess(const std::filesystem::path& folder);
    /// Offers to restore (or remove) one folder whose bookmark no longer
    /// resolves. Removing takes the bookmark file and the storage folder, or,
    /// with `removeRegistered` (a folder registered now), does that instead.
    void askToRestoreAccess(const SecurityBookmarks::UnresolvedBookmark& bookmark,
                            const std::function<void()>& removeRegistered = {});
    /// At start-up: offers, one after another, every unresolved bookmark that
    /// is not on a missing removable volume. Nothing in a test run
    /// ("XCTestConfigurationFilePath" set).
    void checkUnresolvedBookmarks();

private:
    std::unique_ptr<SecurityBookmarks> bookmarkStore() const;
    void refuse(const char* textKey);

    RootFolderPrompts& prompts;
    const RootFolderServices services;
    const BookmarkStoreFactory bookmarks;
};

} // namespace trovix::indexing
