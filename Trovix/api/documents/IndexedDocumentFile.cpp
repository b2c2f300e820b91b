#include "Trovix/api/documents/IndexedDocumentFile.hpp"

#include "Trovix/indexing/BalancedDataManager.hpp"

#include <cerrno>
#include <fcntl.h>

namespace fs = std::filesystem;

namespace trovix::api {

namespace {

constexpr const char* outsideReason = "it lies outside its search folder";

} // namespace

std::variant<OpenedDocument, UnreadableDocument> openIndexedDocument(const ApiDocumentLookup::Result& found) {
    const auto root = found.bdm->openRootFolder();
    if (!root) {
        if (found.bdm->rootFolderState() == indexing::BalancedDataManager::RootFolderState::missing)
            return UnreadableDocument{true, platform::errorText(ENOENT)};
        return UnreadableDocument{false, "its search folder is no longer the folder that was chosen"};
    }
    const fs::path below = fs::path(found.pimItem.urlString()).lexically_relative(found.rootFolderUrlString);
    OpenedDocument opened{platform::openBeneath(root.get(), below, O_RDONLY | O_NOCTTY | O_NONBLOCK)};
    if (!opened.file) {
        const int error = errno;
        if (error == ENOENT) return UnreadableDocument{true, platform::errorText(error)};
        if (error == ELOOP || error == ENOTDIR || error == EXDEV) return UnreadableDocument{false, outsideReason};
        return UnreadableDocument{false, platform::errorText(error)};
    }
    if (::fstat(opened.file.get(), &opened.status) != 0) return UnreadableDocument{false, platform::errorText(errno)};
    if (!S_ISREG(opened.status.st_mode) && !S_ISDIR(opened.status.st_mode))
        return UnreadableDocument{false, "it is not a regular file"};
    return opened;
}

std::variant<std::optional<OpenedDocument>, UnreadableDocument>
openIndexedDocumentIfPresent(const ApiDocumentLookup::Result& found) {
    auto opening = openIndexedDocument(found);
    if (auto* refusal = std::get_if<UnreadableDocument>(&opening)) {
        if (refusal->missing) return std::nullopt;
        return std::move(*refusal);
    }
    return std::move(std::get<OpenedDocument>(opening));
}

ApiResponse unreadableDocument(const std::string& path, const std::string& reason) {
    return ApiResponse::error(404, "not_found", "The indexed file cannot be read at " + path + ": " + reason);
}

} // namespace trovix::api
