#include "TrovixGlobal/DataDirectories.hpp"

#include "Platform/AtomicFile.hpp"
#include "Platform/Paths.hpp"
#include "TrovixGlobal/SecurityBookmarks.hpp"
#include "TrovixGlobal/internal/OwnedNames.hpp"

#include <map>
#include <mutex>

namespace fs = std::filesystem;

namespace trovix {
namespace {

using internal::NameOwnership;
using internal::printLine;

// One-time state of one Application Support folder. Guarded by stateMutex,
// which is never held while calling into the bookmark store or another lock.
struct DataState {
    fs::path applicationSupport;
    bool migrated = false;
    std::optional<fs::path> dataDirectory;
    std::map<std::string, fs::path> storageFolders; // root path → storage folder
    std::map<std::string, fs::path> imageFolders;   // document folder path → image folder
};

std::mutex stateMutex;
// Serialises choosing and claiming storage folders, so two roots with the same
// plain name can't both claim one folder. Taken before stateMutex, never after.
std::mutex ownershipMutex;

DataState& stateLocked() {
    static DataState state;
    fs::path current = platform::paths::applicationSupportDir();
    if (state.applicationSupport != current) {
        state = DataState();
        state.applicationSupport = current;
    }
    return state;
}

bool itemExists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

bool isExistingDirectory(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

void createDirectory(const fs::path& dir) {
    if (isExistingDirectory(dir)) return;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec && !isExistingDirectory(dir)) printLine("Error creating directory " + dir.string() + ": " + ec.message());
}

// fs::rename, or copy and delete when source and target lie on different file systems.
void moveItem(const fs::path& from, const fs::path& to, std::error_code& ec) {
    fs::create_directories(to.parent_path(), ec);
    ec.clear();
    fs::rename(from, to, ec);
    if (ec != std::errc::cross_device_link) return;
    ec.clear();
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove_all(to, ignored);
        return;
    }
    fs::remove_all(from, ec);
}

void migrateLocked(DataState& state) {
    if (state.migrated) return;
    state.migrated = true;
    fs::path target = state.applicationSupport / "trovixData";
    fs::path source = platform::paths::documentsDir() / "trovixData";
    if (itemExists(source) && !itemExists(target)) {
        std::error_code ec;
        moveItem(source, target, ec);
        if (ec)
            printLine("Sandbox migration failed: " + ec.message());
        else
            printLine("Migrated data directory from sandbox Documents to Application Support");
    }
}

NameOwnership probeStorageFolder(const fs::path& folder, const std::string& key) {
    std::error_code ec;
    auto status = fs::symlink_status(folder, ec);
    if (!fs::exists(status)) return NameOwnership::free;
    if (!fs::is_directory(status)) return NameOwnership::taken;
    fs::path ownerFile = folder / storageOwnerFileName;
    if (!itemExists(ownerFile)) return NameOwnership::unowned;
    std::string owner;
    if (!platform::readWholeFile(ownerFile, owner)) return NameOwnership::taken;
    return owner == key ? NameOwnership::mine : NameOwnership::taken;
}

std::optional<internal::ChosenName> chooseStorageFolder(const fs::path& dataDirectory, const std::string& key) {
    return internal::chooseOwnedName(
        key, "", [&](const std::string& name) { return probeStorageFolder(dataDirectory / name, key); });
}

// A location that no root's choice ever names: handed out when a root can't
// claim a folder of its own, so it never shares one with another root.
fs::path unclaimedLocation(const fs::path& dataDirectory, const std::string& key) {
    return dataDirectory / internal::candidateName(key, internal::ownedNameCandidateCount, "");
}

// The storage folder of a root: chosen, created and claimed; nullopt when no
// folder could be claimed. Holds ownershipMutex.
std::optional<fs::path> tryClaimStorageFolder(const fs::path& dataDirectory, const std::string& key) {
    std::lock_guard lock(ownershipMutex);
    auto chosen = chooseStorageFolder(dataDirectory, key);
    if (!chosen) {
        printLine("No free storage folder for " + key);
        return std::nullopt;
    }
    fs::path folder = dataDirectory / chosen->name;
    if (chosen->ownership == NameOwnership::mine) return folder;
    const bool created = !itemExists(folder);
    createDirectory(folder);
    try {
        platform::writeFileAtomically(folder / storageOwnerFileName, key);
    } catch (const platform::FileError& error) {
        // Without its owner record the folder would look unowned, and the next
        // root with the same plain name would adopt it.
        printLine(std::string("Error recording the owner of ") + folder.string() + ": " + error.what());
        std::error_code ignored;
        if (created) fs::remove(folder, ignored);  // only when still empty
        return std::nullopt;
    }
    return folder;
}

fs::path claimStorageFolder(const fs::path& rootFolder) {
    const fs::path dataDirectory = dataDirectoryUrl();
    const std::string key = internal::ownerKey(rootFolder);
    return tryClaimStorageFolder(dataDirectory, key).value_or(unclaimedLocation(dataDirectory, key));
}

std::string trimmedSlashes(std::string text) {
    std::size_t begin = text.find_first_not_of('/');
    if (begin == std::string::npos) return {};
    std::size_t end = text.find_last_not_of('/');
    return text.substr(begin, end - begin + 1);
}

// The image folder of the document folder `folder` in `storageFolder`: the
// folder's own path, normalised so that ".." can't lead out of the storage folder.
fs::path imageFolderIn(fs::path storageFolder, const fs::path& folder) {
    fs::path relative = trimmedSlashes(folder.lexically_normal().string());
    if (!relative.empty() && *relative.begin() != "..") storageFolder /= relative;
    return storageFolder;
}

} // namespace

std::string storageName(const fs::path& folder) {
    return internal::candidateName(internal::ownerKey(folder), 0, "");
}

void migrateDataDirectoryIfNeeded() {
    std::lock_guard lock(stateMutex);
    migrateLocked(stateLocked());
}

fs::path dataRootDirectoryUrl() {
    std::lock_guard lock(stateMutex);
    DataState& state = stateLocked();
    migrateLocked(state);
    return state.applicationSupport / "trovixData";
}

fs::path trashDirectoryUrl() {
    fs::path folder = platform::paths::applicationSupportDir() / "trash";
    createDirectory(folder);
    return folder;
}

fs::path generalBookmarksDirectoryUrl() {
    fs::path folder = dataRootDirectoryUrl() / "bookmarks_general";
    createDirectory(folder);
    return folder / "external_selected_data_folder_url.data";
}

fs::path dataDirectoryUrl() {
    {
        std::lock_guard lock(stateMutex);
        if (auto& cached = stateLocked().dataDirectory) return *cached;
    }
    fs::path chosen;
    fs::path bookmarkFile = generalBookmarksDirectoryUrl();
    if (itemExists(bookmarkFile)) {
        SecurityBookmarks store;
        if (auto folder = store.resolveBookmark(bookmarkFile)) chosen = *folder;
    }
    if (chosen.empty()) chosen = dataRootDirectoryUrl();
    std::lock_guard lock(stateMutex);
    auto& cached = stateLocked().dataDirectory;
    if (!cached) cached = chosen; // a concurrent first call may have settled it already
    return *cached;
}

fs::path rootFolderDataDirectoryUrl(const fs::path& rootFolder) {
    return claimStorageFolder(rootFolder);
}

fs::path sqliteDataDirectoryUrl(const fs::path& rootFolder) {
    std::string key = internal::ownerKey(rootFolder);
    {
        std::lock_guard lock(stateMutex);
        auto& cache = stateLocked().storageFolders;
        if (auto it = cache.find(key); it != cache.end()) return it->second;
    }
    const fs::path dataDirectory = dataDirectoryUrl();
    auto folder = tryClaimStorageFolder(dataDirectory, key);
    if (!folder) return unclaimedLocation(dataDirectory, key);  // not cached: the next call tries again
    std::lock_guard lock(stateMutex);
    return stateLocked().storageFolders.emplace(key, *folder).first->second;
}

std::optional<fs::path> existingStorageFolderUrl(const fs::path& rootFolder) {
    fs::path dataDirectory = dataDirectoryUrl();
    std::string key = internal::ownerKey(rootFolder);
    std::lock_guard lock(ownershipMutex);
    auto chosen = chooseStorageFolder(dataDirectory, key);
    if (!chosen || chosen->ownership != NameOwnership::mine) return std::nullopt;
    return dataDirectory / chosen->name;
}

fs::path pimDataDirectoryUrl(const fs::path& folder, const fs::path& rootFolder) {
    std::string key = folder.string();
    {
        std::lock_guard lock(stateMutex);
        auto& cache = stateLocked().imageFolders;
        if (auto it = cache.find(key); it != cache.end()) return it->second;
    }
    const fs::path dataDirectory = dataDirectoryUrl();
    const std::string rootKey = internal::ownerKey(rootFolder);
    const auto storageFolder = tryClaimStorageFolder(dataDirectory, rootKey);
    const fs::path imageFolder = imageFolderIn(storageFolder.value_or(unclaimedLocation(dataDirectory, rootKey)), folder);
    createDirectory(imageFolder);
    if (!storageFolder) return imageFolder;  // not cached: the next call tries to claim again
    std::lock_guard lock(stateMutex);
    return stateLocked().imageFolders.emplace(key, imageFolder).first->second;
}

std::optional<fs::path> existingPimDataDirectoryUrl(const fs::path& folder, const fs::path& rootFolder) {
    std::optional<fs::path> imageFolder;
    std::optional<fs::path> storageFolder;
    {
        std::lock_guard lock(stateMutex);
        DataState& state = stateLocked();
        if (auto it = state.imageFolders.find(folder.string()); it != state.imageFolders.end())
            imageFolder = it->second;
        else if (auto it = state.storageFolders.find(internal::ownerKey(rootFolder)); it != state.storageFolders.end())
            storageFolder = it->second;
    }
    if (!imageFolder) {
        if (!storageFolder) storageFolder = existingStorageFolderUrl(rootFolder);
        if (!storageFolder) return std::nullopt;
        imageFolder = imageFolderIn(*storageFolder, folder);
    }
    // A cached folder may have been removed since.
    std::error_code error;
    if (!fs::is_directory(*imageFolder, error)) return std::nullopt;
    return imageFolder;
}

void clearStorageFolderCaches() {
    std::lock_guard lock(stateMutex);
    DataState& state = stateLocked();
    state.imageFolders.clear();
    state.storageFolders.clear();
}

} // namespace trovix
