/*
 * Decides how many workers a search gets: heavy folders take one each, light ones share.
 */
#include "Trovix/search/FolderFanOut.hpp"

#include "Trovix/storage/SqliteFtsDatabaseBalancer.hpp"

namespace trovix::search {

FolderWorkers folderWorkers(const indexing::CoreManagerData& registry, const std::vector<std::string>& folders) {
    std::size_t heavy = 0;
    std::size_t light = 0;
    for (const auto& folder : folders) {
        // A folder without a manager counts as heavy.
        const auto manager = registry.managerForKey(indexing::CoreManagerData::folderKey(folder));
        if (manager && manager->ftsDatabaseBalancer().searchIsLight()) ++light;
        else ++heavy;
    }
    // Rounds up: 2 heavy and 65 light folders need 2 + 2 workers.
    return {std::max<std::size_t>(1, heavy + (light + lightFoldersPerWorker - 1) / lightFoldersPerWorker), heavy == 0};
}

} // namespace trovix::search
