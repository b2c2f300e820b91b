/*
 * Turns a chosen item's path into a small JSON record of path, device and inode, and later
 * compares that record with what the file system holds. The functions that interpret bookmark text
 * go through one parser, so they agree on what is valid and never see a partly filled record; the
 * file reader hands on raw bytes unparsed. Nothing is kept between calls, and failures come back
 * as an empty optional or false.
 */
#include "UlaTools/FolderBookmark.hpp"

#include "Platform/AtomicFile.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace ula {
namespace {

struct Record {
    std::filesystem::path path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

std::optional<Record> parse(std::string_view data, std::string& error) {
    if (data.size() > maxFolderBookmarkBytes) {
        error = "bookmark data too large";
        return std::nullopt;
    }
    // With the last argument false, bad syntax yields a discarded value instead of an exception,
    // so one test covers both broken text and valid JSON of another kind, such as an array.
    auto json = nlohmann::json::parse(data, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        error = "bookmark data is not a JSON object";
        return std::nullopt;
    }
    auto path = json.find("path");
    auto device = json.find("device");
    auto inode = json.find("inode");
    // Testing for unsigned numbers refuses -1 and 2049.0 alike, so the 64-bit conversions below
    // cannot alter a value.
    if (path == json.end() || !path->is_string() || device == json.end() || !device->is_number_unsigned() ||
        inode == json.end() || !inode->is_number_unsigned()) {
        error = "bookmark data lacks path, device or inode";
        return std::nullopt;
    }
    Record record{path->get<std::string>(), device->get<std::uint64_t>(), inode->get<std::uint64_t>()};
    if (!record.path.is_absolute()) {
        error = "bookmark path is not absolute: " + record.path.string();
        return std::nullopt;
    }
    return record;
}

} // namespace

std::optional<std::string> makeFolderBookmark(const std::filesystem::path& path, std::string& error) {
    if (!path.is_absolute()) {
        error = "cannot bookmark a relative path: " + path.string();
        return std::nullopt;
    }
    struct stat st {};
    // stat follows links: for a link, the device and inode recorded are those of its target, while
    // the path stays the link's own.
    if (::stat(path.c_str(), &st) != 0) {
        error = "cannot bookmark " + path.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // The ordered variant keeps the keys in the order they are added here; the plain json type
    // would sort them.
    nlohmann::ordered_json json;
    json["path"] = path.string();
    json["device"] = static_cast<std::uint64_t>(st.st_dev);
    json["inode"] = static_cast<std::uint64_t>(st.st_ino);
    return json.dump();
}

std::optional<ResolvedFolderBookmark> resolveFolderBookmark(std::string_view data, std::string& error) {
    auto record = parse(data, error);
    if (!record) return std::nullopt;
    struct stat st {};
    if (::stat(record->path.c_str(), &st) != 0) {
        error = "bookmarked item no longer exists: " + record->path.string();
        return std::nullopt;
    }
    const bool stale = !isRecordedFolder({record->device, record->inode},
                                         {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
    // The stat above already went through any link, so only lstat can show that the path itself is
    // one. If lstat fails, the item counts as no link.
    struct stat itself {};
    const bool link = ::lstat(record->path.c_str(), &itself) == 0 && S_ISLNK(itself.st_mode);
    return ResolvedFolderBookmark{record->path, stale, link};
}

bool isRecordedFolder(const FolderIdentity& recorded, const FolderIdentity& found) {
    // A record of device 2049, inode 1835021 matches a folder found with device 2050, inode
    // 1835021; the device is left out on purpose.
    return recorded.inode == found.inode;
}

std::optional<std::filesystem::path> folderBookmarkPath(std::string_view data) {
    std::string ignored;
    auto record = parse(data, ignored);
    if (!record) return std::nullopt;
    return record->path;
}

std::optional<FolderIdentity> folderBookmarkIdentity(std::string_view data) {
    std::string ignored;
    auto record = parse(data, ignored);
    if (!record) return std::nullopt;
    return FolderIdentity{record->device, record->inode};
}

std::optional<FolderIdentity> folderIdentity(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return FolderIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<FolderIdentity> folderIdentity(int fd) {
    struct stat st {};
    // fstat asks about the object already open, so renaming or replacing its path meanwhile does
    // not change the answer.
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return FolderIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool readFolderBookmarkFile(const std::filesystem::path& file, std::string& data, std::string& error) {
    try {
        auto bytes = platform::readFileIfPresent(file, maxFolderBookmarkBytes);
        if (!bytes) {
            // An empty result carries no error code, so ENOENT is named outright instead of
            // reading errno, which may hold something unrelated.
            error = "cannot read " + file.string() + ": " + std::strerror(ENOENT);
            return false;
        }
        data = std::move(*bytes);
        return true;
    } catch (const platform::FileError& failure) {
        error = failure.errorCase == platform::FileErrorCase::tooLarge
                    ? "not a bookmark file (too large): " + file.string()
                    : failure.what();
        return false;
    }
}

} // namespace ula
