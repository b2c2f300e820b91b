#include "Trovix/api/documents/DocumentApiHost.hpp"

namespace trovix::api {

bool DocumentApiHost::addRootFolder(const std::filesystem::path&, indexing::RootFolderTypes) { return false; }

void DocumentApiHost::removeFolder(const SearchFolderEntry&) {}

std::vector<ApiMailHit> DocumentApiHost::searchMail(const std::string&, std::int64_t) const { return {}; }

std::vector<std::string> DocumentApiContext::searchFolderPaths() const {
    std::vector<std::string> paths;
    for (const auto& entry : host->searchFolders()) paths.push_back(entry.urlString);
    return paths;
}

} // namespace trovix::api
