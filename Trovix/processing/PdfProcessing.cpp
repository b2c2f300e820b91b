// Page-by-page recognition of PDFs — see PdfProcessing.hpp.
#include "Trovix/processing/PdfProcessing.hpp"

#include "Platform/Executor.hpp"
#include "Platform/SettingsStore.hpp"
#include "Trovix/processing/SavePimImagesHelper.hpp"
#include "Trovix/processing/ThumbnailWriteQueue.hpp"
#include "Trovix/processing/internal/BitmapScaling.hpp"
#include "Trovix/processing/internal/PngCodec.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaTools/Log.hpp"

#include <algorithm>
#include <cmath>
#include <future>
#include <unordered_set>

namespace trovix::processing {
namespace {

constexpr double maxRenderedSide = 4096;
constexpr int pngLevel = 6;

// Encoding of page images runs here, off the recognition thread.
platform::SerialQueue& encodingQueue() {
    static auto* queue = new platform::SerialQueue("page-image-encoding"); // lives for the process
    return *queue;
}

std::string joined(const std::vector<std::string>& pieces) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += ' ';
        out += pieces[i];
    }
    return out;
}

SlimOcrResult documentResult(std::string transcript, long long pageCount,
                             std::unordered_set<storage::OcrRectDisplayResult> rects) {
    SlimOcrResult result;
    result.ocrResultStates = OcrResultStates::success;
    result.transcript = std::move(transcript);
    result.pageCount = pageCount;
    result.ocrRectDisplayResults = std::move(rects);
    return result;
}

SlimOcrResult failedResult(long long pageCount) {
    SlimOcrResult result;
    result.ocrResultStates = OcrResultStates::failed;
    result.pageCount = pageCount;
    return result;
}

} // namespace

PdfProcessing::PdfProcessing(std::shared_ptr<const storage::CancellationToken> token, std::function<void()> handledPage)
    : cancellationToken(std::move(token)), updateHandledPage(std::move(handledPage)) {}

bool PdfProcessing::lowResImages() const {
    return platform::SettingsStore::standard().boolValue(SettingsKeys::lowResImagesKey, false);
}

PageSize PdfProcessing::renderSize(PageSize pageBounds, bool lowRes) {
    if (!(pageBounds.width > 0) || !(pageBounds.height > 0)) return {0, 0};
    const double k =
        std::min({lowRes ? 2.0 : 4.0, maxRenderedSide / pageBounds.width, maxRenderedSide / pageBounds.height});
    return {pageBounds.width * k, pageBounds.height * k};
}

std::optional<Bitmap> PdfProcessing::renderPage(const PdfDocument& pdfDocument, int pageIndex, bool lowRes) {
    const auto bounds = pdfDocument.pageBounds(pageIndex);
    if (!bounds) return std::nullopt;
    const auto size = renderSize(*bounds, lowRes);
    if (size.width <= 0 || size.height <= 0) return std::nullopt;
    return pdfDocument.renderPage(pageIndex, size.width, size.height);
}

PageSize PdfProcessing::thumbnailSize(int width, int height, int maxWidth) {
    if (width <= 0 || height <= 0) return {0, 0};
    const double s = static_cast<double>(maxWidth) / width;
    return {std::max(1.0, std::round(width * s)), std::max(1.0, std::round(height * s))};
}

std::optional<std::string> PdfProcessing::thumbnailPngData(const Bitmap& bitmap, int maxWidth) {
    if (bitmap.empty()) return std::nullopt;
    const auto size = thumbnailSize(bitmap.width, bitmap.height, maxWidth);
    auto small = internal::scaled(bitmap, static_cast<int>(size.width), static_cast<int>(size.height));
    if (!small) return std::nullopt;
    return pngData(*small);
}

std::optional<std::string> PdfProcessing::pngData(const Bitmap& bitmap) {
    return internal::encodePng(bitmap, pngLevel);
}

void PdfProcessing::writePageImages(bool lowRes, const Bitmap& bitmap, bool savePageImages,
                                    const SavePimImagesHelper& helper, int pageIndex,
                                    const std::filesystem::path& fileUrl) {
    auto thumbnail = thumbnailPngData(bitmap, lowRes ? 100 : 200);
    std::optional<std::string> pageImage;
    if (savePageImages) pageImage = pngData(bitmap);
    if (thumbnail) {
        ThumbnailWriteQueue::shared().enqueue([helper, png = std::move(*thumbnail), pageIndex, fileUrl] {
            helper.saveThumbnail(png, pageIndex, fileUrl);
        });
    }
    if (pageImage) {
        ThumbnailWriteQueue::shared().enqueue([helper, png = std::move(*pageImage), pageIndex, fileUrl] {
            helper.savePageImage(png, pageIndex, fileUrl);
        });
    }
}

void PdfProcessing::waitForPageImageWrites() {
    encodingQueue().drain();
    ThumbnailWriteQueue::shared().drain();
}

std::optional<SlimOcrResult> PdfProcessing::process(const PdfDocument& pdfDocument,
                                                    const std::filesystem::path& fileUrl, bool savePageImages,
                                                    const std::filesystem::path& rootFolderUrl) {
    auto cancelled = [this] { return cancellationToken && cancellationToken->isCancelled(); };
    auto handled = [this] {
        if (updateHandledPage) updateHandledPage();
    };
    const int pageCount = pdfDocument.pageCount();
    try {
        std::vector<std::string> transcripts;
        std::unordered_set<storage::OcrRectDisplayResult> rects;
        const bool lowRes = lowResImages();
        const SavePimImagesHelper helper(rootFolderUrl);

        auto current = renderPage(pdfDocument, 0, lowRes);
        if (pageCount == 0) return documentResult({}, 0, {});
        if (cancelled()) return std::nullopt;
        if (!current) {
            handled();
            for (int i = 1; i < pageCount; ++i) {
                if (cancelled()) return std::nullopt;
                handled();
            }
            return documentResult({}, pageCount, {});
        }

        const SlimOcr slimOcr;
        for (int i = 0;; ++i) {
            std::future<std::optional<Bitmap>> next;
            if (i + 1 < pageCount) {
                next = std::async(std::launch::async,
                                  [&pdfDocument, i, lowRes] { return renderPage(pdfDocument, i + 1, lowRes); });
            }
            auto page = slimOcr.recognizeText(*current, i, pageCount);
            if (page && page->ocrResultStates == OcrResultStates::failed) {
                if (next.valid()) next.wait();
                return failedResult(pageCount);
            }
            if (page) {
                transcripts.push_back(std::move(page->transcript));
                if (page->ocrRectDisplayResults) rects.merge(*page->ocrRectDisplayResults);
            }
            encodingQueue().post([lowRes, bitmap = std::make_shared<const Bitmap>(std::move(*current)), savePageImages,
                                  helper, i,
                                  fileUrl] { writePageImages(lowRes, *bitmap, savePageImages, helper, i, fileUrl); });
            current.reset();
            handled();
            if (i + 1 >= pageCount) break;
            auto rendered = next.get();
            if (cancelled()) return std::nullopt;
            if (!rendered) {
                handled();
                for (int k = i + 2; k < pageCount; ++k) {
                    if (cancelled()) return std::nullopt;
                    handled();
                }
                break;
            }
            current = std::move(rendered);
        }
        return documentResult(joined(transcripts), pageCount, std::move(rects));
    } catch (const std::exception& error) {
        ula::logMessage(std::string("PdfProcessing failed on ") + fileUrl.filename().string() + ": " + error.what());
        return failedResult(pageCount);
    }
}

} // namespace trovix::processing
