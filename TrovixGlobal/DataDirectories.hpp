#pragma once
// DataDirectories — where the application keeps what it derives from the
// user's documents. No other code builds a data path from scratch.
//
//   data root            <Application Support>/trovixData (not created here)
//   general bookmarks    <data root>/bookmarks_general/external_selected_data_folder_url.data
//   data folder in use   the folder that bookmark names, else the data root
//   storage folder       <data folder in use>/<storage name of the root folder>
//   image folder         <storage folder>/<document folder path without leading/trailing "/">
//
// Storage names: a root folder's path with "/" replaced by "_" (/home/anna/Docs
// → _home_anna_Docs). That name is not unique (/a/b and /a_b both give _a_b),
// so every storage folder records the root that owns it in its file
// ".root_folder_path", and a root never uses a folder another root owns: it
// gets the name followed by "-" and a hash of its path instead. Names longer
// than 255 bytes are cut and get a hash of the path as well.
//
// Invariants: (1) one storage folder belongs to exactly one root folder path;
// (2) a root keeps the folder it owns for as long as that folder exists, even
// when a name earlier in the order becomes free; (3) a storage folder from
// before ownership records is adopted by the first root that asks for it.
//
// All functions are free, never throw and may be called from any thread. A
// folder that cannot be created is reported on standard output and its location
// returned all the same; callers meet the failure when they write. A root that
// can't claim a storage folder (every name taken, or its owner record can't be
// written) gets a location that no root's choice ever names, so it never shares
// a folder; that location is not cached, and the next call tries to claim again. The one-time
// state (migration, data folder choice, folder caches) belongs to the
// Application Support folder it was computed for and starts over when the XDG
// variables point elsewhere.

#include <filesystem>
#include <optional>
#include <string>

namespace trovix {

/// Name of the file inside a storage folder that records its owning root.
inline constexpr const char* storageOwnerFileName = ".root_folder_path";

/// The plain storage name of a folder: its path (without trailing "/", every
/// "file:///" removed) with every "/" replaced by "_", cut to 255 bytes with a
/// hash suffix when longer. The root folder / gives "_". Pure.
std::string storageName(const std::filesystem::path& folder);

/// Moves an old data root from <Documents>/trovixData to the data root, once
/// per process (per Application Support folder).
void migrateDataDirectoryIfNeeded();

/// <Application Support>/trovixData, after the one-time migration. Not created.
std::filesystem::path dataRootDirectoryUrl();

/// <Application Support>/trash, where items deleted on the phone go; created
/// when missing (a failure to create it is only printed).
std::filesystem::path trashDirectoryUrl();

/// The bookmark file of a user-chosen data folder; creates its folder.
std::filesystem::path generalBookmarksDirectoryUrl();

/// The data folder in use: the chosen folder when its bookmark resolves, else
/// the data root. Settled by the first call; a new choice counts after a restart.
std::filesystem::path dataDirectoryUrl();

/// The storage folder of `rootFolder`, created (and claimed) when missing.
/// Computed on every call.
std::filesystem::path rootFolderDataDirectoryUrl(const std::filesystem::path& rootFolder);

/// The same storage folder as rootFolderDataDirectoryUrl, cached per root path.
std::filesystem::path sqliteDataDirectoryUrl(const std::filesystem::path& rootFolder);

/// The storage folder `rootFolder` owns now, without creating or claiming
/// anything; nullopt when it has none. Removal of a root's data goes through this
/// so it can never touch a folder another root owns.
std::optional<std::filesystem::path> existingStorageFolderUrl(const std::filesystem::path& rootFolder);

/// The image folder of `folder` (a document's folder) inside `rootFolder`'s
/// storage folder, created when missing, cached per folder path.
std::filesystem::path pimDataDirectoryUrl(const std::filesystem::path& folder, const std::filesystem::path& rootFolder);

/// The image folder pimDataDirectoryUrl gives, when it is there; creates and
/// claims nothing (a folder whose documents have no stored picture has none),
/// so readers and removers of pictures use this one.
std::optional<std::filesystem::path> existingPimDataDirectoryUrl(const std::filesystem::path& folder,
                                                                 const std::filesystem::path& rootFolder);

/// Forgets both folder caches (after a root's storage folder was taken away).
void clearStorageFolderCaches();

} // namespace trovix
