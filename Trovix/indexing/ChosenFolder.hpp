#pragma once
// ChosenFolder — a folder the user chose (a searchable folder, which is also
// what the phone shares), opened for work below it only while it is the
// folder that was chosen: as itself (never through a link at its path), and
// with the identity recorded when it was chosen. Writers and readers that
// take a path from outside (uploads, save paths, draft attachments, files
// from the phone) reach the folder through this, never by its name.
//
// Any thread.

#include "Platform/PathContainment.hpp"

#include <filesystem>

namespace trovix::indexing {

class CoreManagerData;

/// The folder at `folder`, opened as itself while it is the folder that was
/// chosen: through its data manager in `registry` (BalancedDataManager::
/// openRootFolder, which also tells the registry when it was replaced), else
/// as SecurityBookmarks::openChosenFolder does. Invalid with errno set:
/// EXDEV when another folder or a link has taken its place.
platform::UniqueFd openChosenFolder(const CoreManagerData& registry, const std::filesystem::path& folder);
/// The same as an allowed root of platform::placeInOpenedRoots; `registry`
/// must outlive it.
platform::AllowedRoot chosenFolderRoot(const CoreManagerData& registry, std::filesystem::path folder);

} // namespace trovix::indexing
