#include "Trovix/api/documents/ApiDocumentLookup.hpp"

#include "Trovix/api/internal/DecimalText.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "UlaTools/TextHelpers.hpp"

namespace trovix::api::ApiDocumentLookup {

std::optional<Result> resolve(std::uint32_t combinedHash, indexing::CoreManagerData& registry) {
    const std::uint32_t shard = combinedHash % 20;
    for (const auto& folder : registry.balancedDataManagerDict()) {
        const std::string& key = folder.first;
        const auto manager = registry.managerForKey(key);
        if (!manager) continue; // removed during the walk
        auto item = manager->pimItemsDict().pimItem(combinedHash);
        // The shard maps take a new version of a record at their next flush:
        // the newest version of its path is the one whose state and page
        // count the folder counts (a document counted complete has its pages).
        if (item)
            if (auto newest = manager->pimItemsDict().pimItem(item->urlString());
                newest && newest->combinedHash() == combinedHash)
                item = std::move(newest);
        if (!item) item = manager->databaseBalancer().pimItemsHashesDict().pimItem(combinedHash, shard);
        // Nothing of a folder that another folder or a link took the place of is served.
        if (item && manager->rootFolderState() != indexing::BalancedDataManager::RootFolderState::replaced)
            return Result{std::move(*item), manager, key};
    }
    return std::nullopt;
}

std::uint32_t folderId(std::string_view path) { return ula::fnv1aHash(path); }

std::optional<std::uint32_t> readIdentifier(std::string_view text) {
    const auto value = signedDecimal(text);
    if (!value || *value < 0 || *value > 0xFFFFFFFFll) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

std::optional<std::size_t> findFolder(std::string_view folderIdText, const std::vector<std::string>& folderPaths) {
    const auto wanted = readIdentifier(folderIdText);
    if (!wanted) return std::nullopt;
    for (std::size_t i = 0; i < folderPaths.size(); ++i)
        if (folderId(folderPaths[i]) == *wanted) return i;
    return std::nullopt;
}

} // namespace trovix::api::ApiDocumentLookup
