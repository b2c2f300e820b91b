// Opening a document's file through its folder — see DocumentFile.hpp.
#include "Trovix/processing/DocumentFile.hpp"

#include "UlaTools/UrlHelpers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

namespace fs = std::filesystem;

namespace trovix::processing {

namespace {

constexpr const char* outsideReason = "it lies outside its search folder";

// The entry of the open directory `directory` whose composed form is `name`:
// the name as written on disk where it was stored composed.
std::optional<std::string> composedAs(int directory, const std::string& name) {
    const int listing = ::dup(directory);
    if (listing < 0) return std::nullopt;
    const std::unique_ptr<DIR, decltype([](DIR* d) { ::closedir(d); })> entries(::fdopendir(listing));
    if (!entries) {
        ::close(listing);
        return std::nullopt;
    }
    ::rewinddir(entries.get()); // the duplicate shares the offset of `directory`
    while (const dirent* entry = ::readdir(entries.get())) {
        const std::string candidate = entry->d_name;
        if (candidate != name && ula::nfcPath(candidate).string() == name) return candidate;
    }
    return std::nullopt;
}

// An ".rtfd" package: a folder that is one document.
bool isPackage(const std::string& urlString) {
    std::string extension = fs::path(urlString).extension().string();
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return extension == ".rtfd";
}

RefusedDocumentFile refused(int error) {
    switch (error) {
    case ENOENT:
        return {DocumentFileRefusal::missing, platform::errorText(error)};
    case ELOOP:
    case ENOTDIR:
    case EXDEV:
        return {DocumentFileRefusal::notInFolder, outsideReason};
    default:
        return {DocumentFileRefusal::failed, platform::errorText(error)};
    }
}

} // namespace

DocumentFileOpening openDocumentBelow(int root, const fs::path& rootFolderUrl, const std::string& rootFolderKey,
                                      const std::string& urlString) {
    const fs::path below = fs::path(urlString).lexically_relative(rootFolderKey);
    DocumentFile opened;
    fs::path names;
    opened.file = platform::openBeneath(root, below, O_RDONLY | O_NOCTTY | O_NONBLOCK, composedAs, names);
    if (!opened.file) return refused(errno);
    if (::fstat(opened.file.get(), &opened.status) != 0) return refused(errno);
    if (!S_ISREG(opened.status.st_mode) && !(S_ISDIR(opened.status.st_mode) && isPackage(urlString)))
        return RefusedDocumentFile{DocumentFileRefusal::notInFolder, "it is not a regular file"};
    opened.onDisk = rootFolderUrl / names;
    return opened;
}

DocumentFileOpening openDocumentFile(const fs::path& rootFolderUrl, const std::string& rootFolderKey,
                                     const std::string& urlString) {
    const auto root = platform::openDirectoryItself(rootFolderUrl);
    if (!root) {
        const int error = errno;
        if (error == ENOENT || error == EACCES || error == EIO)
            return RefusedDocumentFile{DocumentFileRefusal::missing, platform::errorText(error)};
        return RefusedDocumentFile{DocumentFileRefusal::folderReplaced,
                                   "its search folder is no longer the folder that was chosen"};
    }
    return openDocumentBelow(root.get(), rootFolderUrl, rootFolderKey, urlString);
}

DocumentFileOpening openDocumentFile(const PimItem& item) {
    return openDocumentFile(item.rootFolderUrl(), ula::nfcPath(item.rootFolderUrl()).string(), item.urlString());
}

OpenDocumentFile orThroughRootFolder(OpenDocumentFile open) {
    if (open) return open;
    return [](const PimItem& item) { return openDocumentFile(item); };
}

} // namespace trovix::processing
