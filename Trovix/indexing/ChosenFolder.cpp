// Opening a chosen folder — see ChosenFolder.hpp.
#include "Trovix/indexing/ChosenFolder.hpp"

#include "Trovix/indexing/BalancedDataManager.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "TrovixGlobal/SecurityBookmarks.hpp"

namespace trovix::indexing {

// Asks the registry for the folder's manager first and falls back to SecurityBookmarks; an allowed
// root repeats that choice each time it is opened.
platform::UniqueFd openChosenFolder(const CoreManagerData& registry, const std::filesystem::path& folder) {
    if (const auto manager = registry.managerForKey(CoreManagerData::folderKey(folder)))
        return manager->openRootFolder();
    return SecurityBookmarks::openChosenFolder(folder);
}

platform::AllowedRoot chosenFolderRoot(const CoreManagerData& registry, std::filesystem::path folder) {
    // The lambda needs its own copy of the path, because the next line moves the original away.
    auto open = [&registry, folder] { return openChosenFolder(registry, folder); };
    return {std::move(folder), std::move(open)};
}

} // namespace trovix::indexing
