// Opening a document's file through its folder — see DocumentFile.hpp.
#include "Trovix/processing/DocumentFile.hpp"

#include "UlaTools/UrlHelpers.hpp"
#include "UlaTools/Utf8.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <unordered_map>

namespace fs = std::filesystem;

namespace trovix::processing {

namespace {

constexpr const char* outsideReason = "it lies outside its search folder";

// The names of folders that are written on disk in another form than their
// composed one (copied from a file system that decomposes names), by their
// composed form: read once per folder and state of the folder (adding,
// removing or renaming an entry changes its modification time) and kept for
// the opens that follow, so a walk over a folder of such names reads the
// folder once, not once per name.
class DiskSpellings {
public:
    std::optional<std::string> of(int directory, const std::string& name) {
        struct stat folder {};
        if (::fstat(directory, &folder) != 0) return std::nullopt;
        const Key key{folder.st_dev, folder.st_ino, folder.st_mtim.tv_sec, folder.st_mtim.tv_nsec};
        {
            std::lock_guard lock(mutex);
            if (const auto known = folders.find(key); known != folders.end()) return lookUp(known->second, name);
        }
        auto spellings = read(directory);
        std::lock_guard lock(mutex);
        if (folders.size() >= maxFolders) folders.clear();
        return lookUp(folders.insert_or_assign(key, std::move(spellings)).first->second, name);
    }

private:
    using Key = std::tuple<dev_t, ino_t, time_t, long>;
    using Spellings = std::unordered_map<std::string, std::string>;
    /// Folders whose spellings are kept; a walk works in a few at a time.
    static constexpr std::size_t maxFolders = 64;

    static std::optional<std::string> lookUp(const Spellings& spellings, const std::string& name) {
        const auto found = spellings.find(name);
        return found == spellings.end() ? std::nullopt : std::optional(found->second);
    }
    static Spellings read(int directory) {
        Spellings spellings;
        const int listing = ::dup(directory);
        if (listing < 0) return spellings;
        const std::unique_ptr<DIR, decltype([](DIR* d) { ::closedir(d); })> entries(::fdopendir(listing));
        if (!entries) {
            ::close(listing);
            return spellings;
        }
        ::rewinddir(entries.get()); // the duplicate shares the offset of `directory`
        while (const dirent* entry = ::readdir(entries.get())) {
            const std::string candidate = entry->d_name;
            if (auto composed = ula::composedIfUtf8(candidate); composed != candidate)
                spellings.emplace(std::move(composed), candidate);
        }
        return spellings;
    }

    std::mutex mutex;
    std::map<Key, Spellings> folders; // guarded by mutex
};

// The entry of the open directory `directory` whose composed form is `name`:
// the name as written on disk where it was stored composed. Only a name with
// a character that has a decomposition can be written another way.
std::optional<std::string> composedAs(int directory, const std::string& name) {
    if (!ula::hasDecomposition(name)) return std::nullopt;
    static DiskSpellings spellings;
    return spellings.of(directory, name);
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
