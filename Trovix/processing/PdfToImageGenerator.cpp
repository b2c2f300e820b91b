// Page images and thumbnails of a whole PDF — see PdfToImageGenerator.hpp.
#include "Trovix/processing/PdfToImageGenerator.hpp"

#include "Trovix/processing/internal/PageRendering.hpp"
#include "Trovix/processing/internal/PngCodec.hpp"
#include "UlaTools/UrlHelpers.hpp"

#include <iostream>

namespace trovix::processing {
namespace {

// Writes `bitmap` as PNG to `file`, replacing it; failures are printed, never thrown.
void writePng(const std::optional<Bitmap>& bitmap, const std::filesystem::path& file, double compressionFactor) {
    if (!bitmap) {
        std::cout << " No tiff rep found for image writing to " << file.string() << std::endl;
        return;
    }
    // Encoding is finished before the file is touched, so a bitmap that cannot be encoded leaves
    // an existing image of that name as it was.
    const auto png = internal::encodePng(*bitmap, internal::zlibLevelForCompressionFactor(compressionFactor));
    if (!png) {
        std::cout << "PNG encoding failed for " << file.string() << std::endl;
        return;
    }
    // A failed write ends here for this one file, and the page loop goes on with the next image.
    try {
        ula::replaceFile(file, *png);
    } catch (const std::exception& error) {
        std::cout << "writing " << file.string() << " failed: " << error.what() << std::endl;
    }
}

} // namespace

PdfToImageGenerator::PdfToImageGenerator(std::filesystem::path rootFolderUrl)
    : savePimImagesHelper(std::move(rootFolderUrl)) {}

int PdfToImageGenerator::generatePageImages(const PdfDocument& pdfDocument, const std::filesystem::path& fileUrl) {
    // Read once, so all pages of a document get the same resolution and compression.
    const bool lowRes = savePimImagesHelper.lowResImages();
    const auto documentName = fileUrl.filename().string();
    int rendered = 0;
    for (int i = 0; i < pdfDocument.pageCount(); ++i) {
        const auto bounds = pdfDocument.pageBounds(i);
        // A page without bounds is skipped and not counted, but later pages keep their own index
        // in the file names, which may therefore have gaps.
        if (!bounds) continue;
        const auto size = internal::renderSize(*bounds, lowRes);
        auto pageImage = pdfDocument.renderPage(i, size.width, size.height);
        const double thumbWidth = lowRes ? 100 : 200;
        std::optional<Bitmap> thumbnail;
        // The height follows the page's proportions: a page of 600 x 900 gives 200 x 300, or 100 x
        // 150 in low resolution. An empty page would divide by zero, so its thumbnail stays unset
        // and writePng only prints a message.
        if (bounds->width > 0 && bounds->height > 0)
            thumbnail = pdfDocument.renderPage(i, thumbWidth, thumbWidth * bounds->height / bounds->width);
        if (const auto folder = savePimImagesHelper.imageFolder(fileUrl)) {
            writePng(thumbnail, *folder / SavePimImagesHelper::thumbnailName(documentName, i), lowRes ? 0.1 : 0.4);
            writePng(pageImage, *folder / SavePimImagesHelper::pageImageName(documentName, i), lowRes ? 0.1 : 0.8);
        }
        // Reached without a folder or after failed writes too, so the count does not prove that
        // files exist.
        ++rendered;
    }
    return rendered;
}

} // namespace trovix::processing
