/*
 * Decides which folders may become root folders and carries out their admission, removal and
 * restoring. Paths are compared only after links are resolved, against the system folders and the
 * user's standard folders. addRootFolder() runs the checks first, then saves the bookmark, then
 * writes the folder's kind into its storage folder. Removal stops the index through the service
 * callbacks and leaves the storage folder and bookmark to a main-queue step. The restore dialogs
 * lead back into these same two paths: admission for a folder chosen again, removal for one given
 * up.
 */
#include "Trovix/indexing/RootFolderManager.hpp"

#include "Platform/Paths.hpp"
#include "Trovix/aifolders/RootFolderConfigManager.hpp"
#include "Trovix/indexing/FolderScan.hpp"
#include "TrovixGlobal/DataDirectories.hpp"
#include "UlaTools/Dispatch.hpp"
#include "UlaTools/UrlHelpers.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

namespace trovix::indexing {
namespace {

constexpr const char* placeholderToken = "__magic_placeholder__";
constexpr const char* userFolderRefusal =
    "Selecting the complete user folder is not supported. Select a subfolder where your documents to search for "
    "are located.";
constexpr const char* systemFolderRefusal =
    "Selecting a system folder is not supported. Select a subfolder where your documents to search for are located.";

// One entry of $XDG_CONFIG_HOME/user-dirs.dirs, e.g. XDG_DOCUMENTS_DIR="$HOME/Dokumente".
fs::path userDirectory(const std::string& name, const fs::path& fallback) {
    // The file is read anew on each call, so a changed setting takes effect without a restart. If
    // it can't be opened, the loop body doesn't run and the fallback is returned.
    std::ifstream file(platform::paths::xdgConfigHome() / "user-dirs.dirs");
    const std::string prefix = "XDG_" + name + "_DIR=";
    std::string line;
    while (std::getline(file, line)) {
        // The name must start the line, so entries commented out with "#" are skipped.
        if (line.rfind(prefix, 0) != 0) continue;
        std::string value = line.substr(prefix.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // The five characters of "$HOME" are replaced: with the home folder /home/user,
        // "$HOME/Dokumente" becomes /home/user/Dokumente. A bare "$HOME/" keeps its trailing
        // slash, which realFolder() removes before any comparison.
        if (value.rfind("$HOME", 0) == 0) return platform::paths::home().string() + value.substr(5);
        // A value that is neither under $HOME nor absolute is ignored, and the search goes on with
        // the following lines.
        if (!value.empty() && value.front() == '/') return value;
    }
    return fallback;
}

// The folder a path really names: links resolved, "." and ".." and trailing
// separators gone, so "$HOME/" or a link to "/" is the folder it leads to.
std::string realFolder(const fs::path& folder) {
    std::error_code error;
    // Unlike canonical(), this accepts a path whose last parts don't exist, so a standard folder
    // the user has deleted can still be compared. The error overload keeps an unreadable path from
    // throwing; such a path is then only tidied as text, with its links unresolved.
    fs::path real = fs::weakly_canonical(folder, error);
    if (error) real = folder.lexically_normal();
    std::string path = real.string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// "/", and the kernel's and the system's runtime folders.
bool isSystemFolder(const std::string& realPath) {
    return realPath == "/" || isPseudoFileSystemPath(realPath);
}

} // namespace

std::string RootFolderText::resolved() const {
    return resolved(key);
}

std::string RootFolderText::resolved(const std::string& lookedUp) const {
    if (!placeholder) return lookedUp;
    std::string text = lookedUp;
    const std::string token = placeholderToken;
    // The search resumes behind the inserted text. A folder whose own name contains the token is
    // therefore inserted as it is, and the loop ends instead of replacing its own output again and
    // again.
    for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + placeholder->size()))
        text.replace(at, token.size(), *placeholder);
    return text;
}

RootfolderManager::UserFolders RootfolderManager::userFolders() {
    const fs::path home = platform::paths::home();
    return UserFolders{home,
                       userDirectory("DOCUMENTS", home / "Documents"),
                       home / "Library",
                       userDirectory("PICTURES", home / "Pictures"),
                       userDirectory("VIDEOS", home / "Videos"),
                       userDirectory("MUSIC", home / "Music")};
}

// `prompts` is kept as a reference and must outlive the manager; the services and the store
// factory are held by value.
RootfolderManager::RootfolderManager(RootFolderPrompts& prompts, RootFolderServices services,
                                     BookmarkStoreFactory bookmarks)
    : prompts(prompts), services(std::move(services)), bookmarks(std::move(bookmarks)) {}

std::unique_ptr<SecurityBookmarks> RootfolderManager::bookmarkStore() const {
    return bookmarks ? bookmarks() : std::make_unique<SecurityBookmarks>();
}

std::optional<fs::path> RootfolderManager::chooseFolder(const std::optional<fs::path>& startDirectory,
                                                        const std::optional<RootFolderText>& message) {
    return prompts.chooseFolder(startDirectory, message);
}

// Uses showAlert(), which doesn't wait for an answer, so the check that refused the folder can
// return its result straight away.
void RootfolderManager::refuse(const char* textKey) {
    prompts.showAlert(RootFolderAlert{RootFolderAlertStyle::informational,
                                      {"Info", std::nullopt},
                                      {textKey, std::nullopt},
                                      {"Dismiss"},
                                      std::nullopt});
}

std::optional<std::string> RootfolderManager::rootFolderRefusal(const fs::path& folder, bool refuseDocumentsFolder) {
    // Both sides of each comparison go through realFolder(), so a link to the home folder is
    // refused just like the home folder itself. Letter case still counts.
    const std::string path = realFolder(folder);
    // Tested first, so a home folder that is itself a system folder, such as "/", gets the system
    // text.
    if (isSystemFolder(path)) return systemFolderRefusal;
    const auto user = userFolders();
    if (path == realFolder(user.home) || (refuseDocumentsFolder && path == realFolder(user.documents)) ||
        path == realFolder(user.library))
        return userFolderRefusal;
    return std::nullopt;
}

bool RootfolderManager::isAllowedRootFolder(const fs::path& folder, bool refuseDocumentsFolder) {
    const auto refusal = rootFolderRefusal(folder, refuseDocumentsFolder);
    if (refusal) refuse(refusal->c_str());
    return !refusal;
}

bool RootfolderManager::isSelectableFolder(const fs::path& folder) {
    // This check has already shown its own alert when it fails; returning here keeps the user from
    // seeing a second one.
    if (!isAllowedRootFolder(folder, true)) return false;
    const auto user = userFolders();
    const std::string path = realFolder(folder);
    if (path == realFolder(user.pictures) || path == realFolder(user.movies) || path == realFolder(user.music)) {
        refuse(userFolderRefusal);
        return false;
    }
    return true;
}

void RootfolderManager::addRootFolder(const fs::path& folder, RootFolderTypes type,
                                      const std::function<void(bool)>& completion) {
    // Reported through `completion` alone, without an alert, unlike the refusals of the next
    // check.
    if (!ula::isPlainDirectory(folder)) return completion(false);
    if (!isAllowedRootFolder(folder, type == RootFolderTypes::aiFolder)) return completion(false);
    auto store = bookmarkStore();
    // The same name can be stored with a composed or a decomposed accent, for example "é" as one
    // code point or as "e" plus a combining mark. Comparing both sides in composed form keeps such
    // a folder from being bookmarked twice.
    const std::string composed = ula::nfcPath(folder).string();
    const auto bookmarked = store->allBookmarkedUrls();
    const bool admitted = std::any_of(bookmarked.begin(), bookmarked.end(),
                                      [&](const fs::path& url) { return ula::nfcPath(url).string() == composed; });
    if (admitted) {
        // An admitted folder keeps its kind. A bookmark made without one (the
        // user's grant that an API request relies on) gets the kind asked for
        // now, so a folder asked for as an AI folder is not indexed as an
        // ordinary one.
        const auto storage = existingStorageFolderUrl(folder);
        if (storage && aifolders::RootFolderConfigManager(*storage).value("aifolder")) return completion(true);
    } else if (!store->saveBookmark(folder)) {
        return completion(false);
    }
    const auto storage = rootFolderDataDirectoryUrl(folder);
    // Without a storage folder there is nowhere to record the kind. A folder bookmarked before
    // still counts as admitted; a new one is reported as failed.
    if (storage.empty()) return completion(admitted);
    const aifolders::RootFolderConfigManager config(storage);
    // The value is written for searchable folders too, as false, so the kind is on record for
    // either type.
    config.setValue(type == RootFolderTypes::aiFolder, config.keyAiFolder);
    completion(true);
}

bool RootfolderManager::isAiFolder(const fs::path& storageFolder) {
    return aifolders::RootFolderConfigManager(storageFolder).isAiFolder();
}

bool RootfolderManager::confirmRemoveFolder(const std::string& folderName) {
    // The result is an index into the button list, so 0 is "Remove Folder"; reordering the buttons
    // means changing the comparison and the destructive index with them.
    const int pressed = prompts.runAlert(RootFolderAlert{
        RootFolderAlertStyle::warning,
        {"Remove Folder", std::nullopt},
        {"Remove the bookmark for folder '__magic_placeholder__'?\nNo Files or Folders will be deleted", folderName},
        {"Remove Folder", "Cancel"},
        0});
    return pressed == 0;
}

// The index is unregistered before its storage folder is marked for deletion and its bookmark
// goes, so the later steps don't pull data from under a manager that is still registered. Each
// callback is tested first, because an empty std::function throws when called.
void RootfolderManager::removeRootFolderIndex(const std::string& folderPath) {
    const fs::path url(folderPath);
    if (services.removeRootFolder) services.removeRootFolder(url);
    if (services.removeBalancedDataManager) services.removeBalancedDataManager(folderPath);
    if (services.isSharedWithMobile && services.isSharedWithMobile(url)) {
        // The entry may have gone while the registry was busy.
        if (services.isSharedWithMobile(url) && services.deleteServerFolder) services.deleteServerFolder(url);
        // Runs even when the second look found the entry gone, as the folder was shared when the
        // removal began.
        if (services.deactivateRootFolder) services.deactivateRootFolder(url);
    }
    // Captures copies of the path, the callback and the store factory instead of `this`, so the
    // queued step can still run after the manager has been destroyed.
    auto finish = [url, deferred = services.deleteDirectoryDeferred, bookmarks = bookmarks] {
        if (deferred) deferred(url);
        auto store = bookmarks ? bookmarks() : std::make_unique<SecurityBookmarks>();
        store->removeBookmark(url);
    };
    if (services.runOnMainQueue)
        services.runOnMainQueue(std::move(finish));
    else
        ula::runOnMainQueue(std::move(finish));
}

void RootfolderManager::restoreAccess(const fs::path& folder) {
    const RootFolderText message{"Choose the folder '__magic_placeholder__' to restore access.",
                                 folder.filename().string()};
    const auto chosen = chooseFolder(folder.parent_path(), message);
    if (!chosen) return;
    // Only a storage folder that exists tells the kind; nothing is created for a
    // choice that may still be refused.
    const auto storage = existingStorageFolderUrl(*chosen);
    // The kind comes from the folder just chosen, not from the lost one. A folder without a
    // storage folder is therefore admitted as searchable.
    const RootFolderTypes kind =
        storage && isAiFolder(*storage) ? RootFolderTypes::aiFolder : RootFolderTypes::searchableFolder;
    // Raised before the attempt and only once the user has chosen; a cancelled panel leaves the
    // global state untouched.
    if (services.raiseIsAddingFolder) services.raiseIsAddingFolder();
    // Capturing `this` is sound because addRootFolder() calls the completion before it returns.
    // The add step is told about failures as well, with `success` false, so it hears of each
    // attempt that was announced.
    addRootFolder(*chosen, kind, [this, chosen = *chosen, kind](bool success) {
        if (services.scheduleAddRootFolder) services.scheduleAddRootFolder(success, chosen, kind);
    });
}

void RootfolderManager::askToRestoreAccess(const SecurityBookmarks::UnresolvedBookmark& bookmark,
                                           const std::function<void()>& removeRegistered) {
    const fs::path folder(bookmark.path);
    const std::string name = folder.filename().string();
    // Another folder or a link at the path is not read before the user says
    // it is the folder meant: the alert says what happened.
    const char* text = bookmark.replaced
                           ? "Another folder or a link has taken the place of this folder:\n"
                             "__magic_placeholder__\n\n"
                             "Trovix reads nothing in it until you choose the folder again. Its search index is "
                             "kept.\n\n"
                             "If the folder was moved or deleted, remove it from the list."
                           : "Trovix can no longer access this folder, for example because its drive is not "
                             "connected:\n"
                             "__magic_placeholder__\n\n"
                             "Choose the folder again to restore access. Its search index is kept.\n\n"
                             "If the folder was moved or deleted, remove it from the list.";
    // The buttons must stay in the order of RestoreAccessAction, since the pressed index is
    // compared with its values: 0 chooses, 1 postpones, 2 removes.
    const int pressed = prompts.runAlert(RootFolderAlert{RootFolderAlertStyle::warning,
                                                         {"No access to folder '__magic_placeholder__'", name},
                                                         {text, bookmark.path},
                                                         {"Choose Folder", "Later", "Remove Folder"},
                                                         static_cast<int>(RestoreAccessAction::removeFolder)});
    switch (pressed) {
    case static_cast<int>(RestoreAccessAction::chooseFolder):
        restoreAccess(folder);
        break;
    case static_cast<int>(RestoreAccessAction::removeFolder):
        // Removal asks a second time; declining leaves the bookmark and index as they are, just
        // like "Later".
        if (!confirmRemoveFolder(name)) break;
        // A registered folder has more to undo than its files, so the caller's removal replaces
        // the two steps below instead of adding to them.
        if (removeRegistered) {
            removeRegistered();
            break;
        }
        if (services.deleteDirectoryDeferred) services.deleteDirectoryDeferred(folder);
        // Removes the bookmark by its own file, since its path no longer resolves to the folder it
        // was made for.
        bookmarkStore()->removeBookmarkFile(bookmark.bookmarkDataUrl);
        break;
    default:
        break;
    }
}

void RootfolderManager::checkUnresolvedBookmarks() {
    if (std::getenv("XCTestConfigurationFilePath")) return;
    // Each alert blocks until it is answered, so the prompts appear one at a time. No removal
    // callback is passed, so "Remove Folder" deletes the bookmark file directly.
    for (const auto& bookmark : bookmarkStore()->unresolvedBookmarks())
        if (!bookmark.volumeMissing) askToRestoreAccess(bookmark);
}

} // namespace trovix::indexing
