#pragma once
// The removal of storage folders that were marked for deletion: a folder whose
// index is given up is renamed to "delete_f47ac10b-58cc-4372-a567-0e02b2c3d479_…"
// inside the data folder and removed later, in the background, so giving a
// folder up never waits for its files to go.
//
// Any thread but the interface's: it blocks while it removes.

#include <filesystem>
#include <stop_token>

namespace trovix::state {

inline constexpr const char* deletionMarkerPrefix = "delete_f47ac10b-58cc-4372-a567-0e02b2c3d479_";

/// Takes `rootFolder`'s storage folder out of use: renames the folder it owns
/// to "<marker><new UUID>_<its name>" beside it, for the purge to remove, and
/// forgets the cached storage folder locations. Nothing when it owns none; a
/// failed rename is logged.
void deleteDirectoryDeferred(const std::filesystem::path& rootFolder);

/// Removes every entry of `dataDirectory` whose name begins with the marker,
/// whole. On the first failure prints "Delete failed kkksi525i " and the reason
/// and stops. A stop request ends it between two files; what is left is
/// removed by a later run.
void purgeDeletedDataFolders(const std::filesystem::path& dataDirectory, std::stop_token stop = {});

} // namespace trovix::state
