#pragma once
// SavePimImagesHelper — names, writes and reads the stored page images and
// thumbnails of the documents of one searchable folder.
//
// Files, in the document's image folder (pimDataDirectoryUrl of the document's
// folder inside the root folder's storage folder), for page n (from 0) of a
// document whose file name is N (extension included):
//
//   page image   N + "_pimimage_#" + n + ".png"
//   thumbnail    N + "_thumbmage_#" + n + ".png"
//
// Writing replaces an existing file; failures are dropped without a message
// (a missing picture only leaves a gap in the page strip). Only a write makes
// the image folder: reading and removing pictures leave a folder without
// pictures without one. Any thread.

#include "Trovix/processing/Bitmap.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace trovix::processing {

class SavePimImagesHelper {
public:
    explicit SavePimImagesHelper(std::filesystem::path rootFolderUrl);

    /// The "lowResImagesKey" setting (default false): writers choose smaller
    /// images and stronger compression. Read afresh at every call.
    bool lowResImages() const;
    /// The width of thumbnails: 200 pixels, 100 with lowResImages().
    int thumbnailWidth() const { return lowResImages() ? 100 : 200; }
    const std::filesystem::path& rootFolderUrl() const { return root; }

    static std::string imageName(std::string_view documentName, long long index, std::string_view infix);
    static std::string pageImageName(std::string_view documentName, long long index);
    static std::string thumbnailName(std::string_view documentName, long long index);

    /// The image folder of `documentUrl` (created when missing).
    std::optional<std::filesystem::path> imageFolder(const std::filesystem::path& documentUrl) const;
    /// The image folder of `documentUrl` when it is there; creates nothing.
    std::optional<std::filesystem::path> existingImageFolder(const std::filesystem::path& documentUrl) const;

    /// Store PNG bytes as the page image / thumbnail of page `index`.
    void savePageImage(std::string_view png, long long index, const std::filesystem::path& documentUrl) const;
    void saveThumbnail(std::string_view png, long long index, const std::filesystem::path& documentUrl) const;

    /// Removes the stored page image and thumbnail of page `index`, if any.
    void removePictures(long long index, const std::filesystem::path& documentUrl) const;

    /// The stored page image / thumbnail; nullopt when missing or unreadable.
    std::optional<Bitmap> pageImage(const std::filesystem::path& documentUrl, long long index) const;
    std::optional<Bitmap> thumbnail(const std::filesystem::path& documentUrl, long long index) const;

private:
    void save(std::string_view png, const std::filesystem::path& documentUrl, const std::string& name) const;
    std::optional<Bitmap> load(const std::filesystem::path& documentUrl, const std::string& name) const;

    std::filesystem::path root;
};

} // namespace trovix::processing
