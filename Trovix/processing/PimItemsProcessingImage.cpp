// The image processor — see PimItemsProcessingImage.hpp.
#include "Trovix/processing/PimItemsProcessingImage.hpp"

#include "Platform/DirectoryHandles.hpp"
#include "Platform/SettingsStore.hpp"
#include "Trovix/processing/SlimOcr.hpp"
#include "Trovix/processing/internal/GhostscriptRaster.hpp"
#include "Trovix/processing/internal/MagickImages.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaTools/Log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <iostream>

namespace trovix::processing {

// Turns the picture behind an open descriptor into a bitmap, and the bitmap into the OCR result of
// a one-page document. process() loads first and sorts out lost content, undecodable pictures and
// small ones before it starts recognition, so those exits carry an updated record without a
// result. The descriptor stays the caller's to close; the path overload opens one of its own for
// the call.
bool PimItemsProcessingImage::ignoreSmallImages() const {
    return platform::SettingsStore::standard().boolValue(SettingsKeys::ignoreSmallImagesKey, true);
}

PimItemsProcessingImage::LoadedImage PimItemsProcessingImage::loadCGImage(const std::filesystem::path& url) {
    const platform::UniqueFd file(::open(url.c_str(), O_RDONLY | O_CLOEXEC));
    return loadCGImage(file.get());
}

PimItemsProcessingImage::LoadedImage PimItemsProcessingImage::loadCGImage(int file) {
    // Only the leading bytes are read here: they choose the decoder, which
    // then reads what it needs of the file itself, through the same descriptor.
    char head[internal::sniffedBytes];
    // Reading at offset 0 with pread leaves the descriptor's file position alone. An empty file
    // gives length 0, not -1, so it passes the check below and is sniffed as an empty view.
    const ssize_t length = file >= 0 ? ::pread(file, head, sizeof head, 0) : -1;
    if (length < 0) {
        std::cout << "Fehler beim Laden der Bilddaten" << std::endl;
        return {};
    }
    const auto format = internal::sniffImageFormat(std::string_view(head, static_cast<std::size_t>(length)));
    internal::DecodedImage decoded;
    switch (format.kind) {
    case internal::SniffedKind::raster:
        decoded = internal::decodeImageFile(file, format.coder, maxRecognitionSide);
        break;
    case internal::SniffedKind::postscript:
        // Ghostscript is given a path that names the open descriptor. If it yields no bitmap,
        // decoded stays without one and the check further down reports it.
        if (auto raster = internal::rasterizePostScript(platform::descriptorPath(file)).bitmap)
            decoded = {internal::DecodeStatus::decoded, std::move(raster)};
        break;
    case internal::SniffedKind::unknown:
        break;
    }
    // Tested before the missing bitmap because the two end differently: process() turns lost
    // content into error, a mere absence of a bitmap into notSupported.
    if (decoded.status == internal::DecodeStatus::contentLost) {
        std::cout << "Fehler beim Konvertieren des UIImage in ein CGImage" << std::endl;
        return {std::nullopt, true};
    }
    if (!decoded.bitmap) {
        std::cout << "Fehler beim Erstellen des Image" << std::endl;
        return {};
    }
    if (decoded.bitmap->empty()) {
        std::cout << "Fehler beim Konvertieren des UIImage in ein CGImage" << std::endl;
        return {};
    }
    return {std::move(decoded.bitmap), false};
}

ProcessingOutcome PimItemsProcessingImage::process(const PimItem& item, int file, const CountHandledPage& countPage) {
    ula::logMessage("URL heavy processImage dd33");
    auto loaded = loadCGImage(file);
    if (loaded.contentLost) {
        ula::logMessage("Picture decoded to black, document marked as error: " + item.fileName());
        return {updatedItem(item, 0, PimItemProcessingStates::error, false), {}};
    }
    if (!loaded.bitmap) return {updatedItem(item, 0, PimItemProcessingStates::notSupported, false), {}};
    const auto& bitmap = *loaded.bitmap;
    const auto pixels = static_cast<long long>(bitmap.width) * bitmap.height;
    // The limit is inclusive and counts the pixels of the decoded bitmap: 49 x 102 = 4998 is
    // skipped, 50 x 100 = 5000 is recognised.
    if (ignoreSmallImages() && pixels <= smallImagePixels)
        return {updatedItem(item, 0, PimItemProcessingStates::notSupported, false), {}};

    auto result = SlimOcr(SlimOcr::defaultPageTimeLimit, cancellationToken).recognizeText(bitmap, 0, 1);
    // No result at all means cancellation, not failure: the item goes back with its old state and
    // page count, and no page is counted.
    if (!result) return {item, std::nullopt};
    if (result->ocrResultStates == OcrResultStates::failed) {
        ula::logMessage("Text recognition failed, document marked as error: " + item.fileName());
        return {updatedItem(item, 0, PimItemProcessingStates::error, false), {}};
    }
    if (countPage) countPage(PageReading::recognised);
    return {updatedItem(item, 1, item.processingState(), false), std::move(result)};
}

} // namespace trovix::processing
