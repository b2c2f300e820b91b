// Stored page images and thumbnails — see SavePimImagesHelper.hpp.
#include "Trovix/processing/SavePimImagesHelper.hpp"

#include "Platform/SettingsStore.hpp"
#include "Trovix/processing/internal/MagickImages.hpp"
#include "TrovixGlobal/DataDirectories.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaTools/UrlHelpers.hpp"

namespace trovix::processing {

SavePimImagesHelper::SavePimImagesHelper(std::filesystem::path rootFolderUrl) : root(std::move(rootFolderUrl)) {}

bool SavePimImagesHelper::lowResImages() const {
    return platform::SettingsStore::standard().boolValue(SettingsKeys::lowResImagesKey, false);
}

// Appends the infix, the number and the extension to the whole document name: "a.pdf", 0 and
// "_pimimage_#" give "a.pdf_pimimage_#0.png". Keeping ".pdf" keeps the pictures of "a.pdf" and
// "a.rtf" apart.
std::string SavePimImagesHelper::imageName(std::string_view documentName, long long index, std::string_view infix) {
    std::string name(documentName);
    name += infix;
    name += std::to_string(index);
    name += ".png";
    return name;
}

std::string SavePimImagesHelper::pageImageName(std::string_view documentName, long long index) {
    return imageName(documentName, index, "_pimimage_#");
}

// Saving, loading and removing all build the name here, so a changed infix, odd spelling included,
// would leave thumbnails already stored unfound.
std::string SavePimImagesHelper::thumbnailName(std::string_view documentName, long long index) {
    return imageName(documentName, index, "_thumbmage_#");
}

std::optional<std::filesystem::path> SavePimImagesHelper::imageFolder(const std::filesystem::path& documentUrl) const {
    // A bare file name such as "a.pdf" has no parent folder to look up, so it gets no image
    // folder.
    if (documentUrl.empty() || !documentUrl.has_parent_path()) return std::nullopt;
    auto folder = pimDataDirectoryUrl(documentUrl.parent_path(), root);
    // An empty path becomes nullopt, so save() has one failure to test for.
    if (folder.empty()) return std::nullopt;
    return folder;
}

std::optional<std::filesystem::path> SavePimImagesHelper::existingImageFolder(
    const std::filesystem::path& documentUrl) const {
    if (documentUrl.empty() || !documentUrl.has_parent_path()) return std::nullopt;
    return existingPimDataDirectoryUrl(documentUrl.parent_path(), root);
}

// Shared by page images and thumbnails, which differ only in `name`. Goes through imageFolder(),
// the variant that may create the folder; load() and removePictures() use existingImageFolder().
void SavePimImagesHelper::save(std::string_view png, const std::filesystem::path& documentUrl,
                               const std::string& name) const {
    const auto folder = imageFolder(documentUrl);
    if (!folder) return;
    try {
        ula::replaceFile(*folder / name, png);
    } catch (const std::exception&) {
        // Dropped: the page strip shows a gap, nothing else depends on the file.
    }
}

std::optional<Bitmap> SavePimImagesHelper::load(const std::filesystem::path& documentUrl,
                                                const std::string& name) const {
    const auto folder = existingImageFolder(documentUrl);
    if (!folder) return std::nullopt;
    std::error_code ec;
    const auto file = *folder / name;
    // With the error code overload, a missing or unreachable file gives false instead of an
    // exception, and a folder of that name is turned away before the PNG reader sees it.
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    return internal::readPngFile(file.string());
}

void SavePimImagesHelper::savePageImage(std::string_view png, long long index,
                                        const std::filesystem::path& documentUrl) const {
    // Only the file name goes into the picture's name; the document's folder already chooses the
    // image folder. pageImage() and removePictures() derive the name the same way and must stay in
    // step.
    save(png, documentUrl, pageImageName(documentUrl.filename().string(), index));
}

void SavePimImagesHelper::saveThumbnail(std::string_view png, long long index,
                                        const std::filesystem::path& documentUrl) const {
    save(png, documentUrl, thumbnailName(documentUrl.filename().string(), index));
}

void SavePimImagesHelper::removePictures(long long index, const std::filesystem::path& documentUrl) const {
    const auto folder = existingImageFolder(documentUrl);
    if (!folder) return;
    const auto name = documentUrl.filename().string();
    // Both removals share this code and nobody reads it: a page image that is missing or can't be
    // removed doesn't keep the thumbnail from being removed.
    std::error_code ec;
    std::filesystem::remove(*folder / pageImageName(name, index), ec);
    std::filesystem::remove(*folder / thumbnailName(name, index), ec);
}

std::optional<Bitmap> SavePimImagesHelper::pageImage(const std::filesystem::path& documentUrl, long long index) const {
    return load(documentUrl, pageImageName(documentUrl.filename().string(), index));
}

std::optional<Bitmap> SavePimImagesHelper::thumbnail(const std::filesystem::path& documentUrl, long long index) const {
    return load(documentUrl, thumbnailName(documentUrl.filename().string(), index));
}

} // namespace trovix::processing
