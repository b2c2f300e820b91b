// The image processor — see PimItemsProcessingImage.hpp.
#include "Trovix/processing/PimItemsProcessingImage.hpp"

#include "Platform/SettingsStore.hpp"
#include "Trovix/processing/SlimOcr.hpp"
#include "Trovix/processing/internal/GhostscriptRaster.hpp"
#include "Trovix/processing/internal/MagickImages.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaTools/Log.hpp"

#include <fstream>
#include <iostream>
#include <sstream>

namespace trovix::processing {
namespace {

// Longer files are no pictures we could decode within the decoder's limits.
constexpr std::uintmax_t maxImageFileBytes = 1ull << 30;

std::optional<std::string> readFile(const std::filesystem::path& url) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(url, ec);
    if (ec || size > maxImageFileBytes) return std::nullopt;
    std::ifstream in(url, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    if (!in && !in.eof()) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

} // namespace

bool PimItemsProcessingImage::ignoreSmallImages() const {
    return platform::SettingsStore::standard().boolValue(SettingsKeys::ignoreSmallImagesKey, true);
}

std::optional<Bitmap> PimItemsProcessingImage::loadCGImage(const std::filesystem::path& url) {
    const auto bytes = readFile(url);
    if (!bytes) {
        std::cout << "Fehler beim Laden der Bilddaten" << std::endl;
        return std::nullopt;
    }
    const auto format = internal::sniffImageFormat(std::string_view(*bytes).substr(0, 64));
    std::optional<Bitmap> bitmap;
    switch (format.kind) {
    case internal::SniffedKind::raster:
        bitmap = internal::decodeImage(*bytes, format.coder, maxRecognitionSide);
        break;
    case internal::SniffedKind::postscript:
        bitmap = internal::rasterizePostScript(url).bitmap;
        break;
    case internal::SniffedKind::unknown:
        break;
    }
    if (!bitmap) {
        std::cout << "Fehler beim Erstellen des Image" << std::endl;
        return std::nullopt;
    }
    if (bitmap->empty()) {
        std::cout << "Fehler beim Konvertieren des UIImage in ein CGImage" << std::endl;
        return std::nullopt;
    }
    return bitmap;
}

ProcessingOutcome PimItemsProcessingImage::process(const PimItem& item, const CountOcrPage& countOcrPage) {
    ula::logMessage("URL heavy processImage dd33");
    const auto url = item.url();
    std::error_code ec;
    if (!std::filesystem::exists(url, ec)) return {updatedItem(item, 0, PimItemProcessingStates::error, false), {}};
    auto bitmap = loadCGImage(url);
    if (!bitmap) return {updatedItem(item, 0, PimItemProcessingStates::notSupported, false), {}};
    const auto pixels = static_cast<long long>(bitmap->width) * bitmap->height;
    if (ignoreSmallImages() && pixels <= smallImagePixels)
        return {updatedItem(item, 0, PimItemProcessingStates::notSupported, false), {}};

    auto result = SlimOcr().recognizeText(*bitmap, 0, 1);
    if (!result) return {item, std::nullopt};
    if (result->ocrResultStates == OcrResultStates::failed) {
        ula::logMessage("Text recognition failed, document marked as error: " + item.fileName());
        return {updatedItem(item, 0, PimItemProcessingStates::error, false), {}};
    }
    if (countOcrPage) countOcrPage();
    return {updatedItem(item, 1, item.processingState(), false), std::move(result)};
}

} // namespace trovix::processing
