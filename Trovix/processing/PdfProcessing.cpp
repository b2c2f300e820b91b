// Page-by-page reading of PDFs through the PDF worker — see PdfProcessing.hpp.
#include "Trovix/processing/PdfProcessing.hpp"

#include "Platform/SettingsStore.hpp"
#include "Trovix/processing/SavePimImagesHelper.hpp"
#include "Trovix/processing/ThumbnailWriteQueue.hpp"
#include "Trovix/processing/internal/OcrResults.hpp"
#include "Trovix/processing/internal/PdfWorkerClient.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaTools/Log.hpp"

#include <unordered_set>

namespace trovix::processing {
namespace {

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

PdfReading::Opening openingOf(internal::Opening opening) {
    switch (opening) {
    case internal::Opening::opened:
        return PdfReading::Opening::opened;
    case internal::Opening::locked:
        return PdfReading::Opening::locked;
    case internal::Opening::cannotOpen:
        break;
    }
    return PdfReading::Opening::cannotOpen;
}

// A worker serves this many documents at most, so that whatever the PDF
// library keeps between documents can't grow without end.
constexpr int documentsPerWorker = 100;

// Documents read on one thread share the thread's worker, which is started
// once instead of once per document. A worker that missed a deadline, was
// cancelled or broke off is killed, never kept. The thread owns its worker:
// it is killed when the thread ends (and it dies with the thread anyway).
std::optional<internal::PdfWorker>& idleWorker() {
    thread_local std::optional<internal::PdfWorker> worker;
    return worker;
}

// A worker of this thread that has accepted `request`.
std::optional<internal::PdfWorker> workerFor(const internal::DocumentRequest& request) {
    for (int attempt = 0; attempt < 2; ++attempt) { // a kept worker may have gone meanwhile
        std::optional<internal::PdfWorker> worker;
        if (idleWorker()) {
            worker.emplace(std::move(*idleWorker()));
            idleWorker().reset();
        } else if (auto started = internal::PdfWorker::start()) {
            worker.emplace(std::move(*started));
        } else {
            return std::nullopt;
        }
        if (worker->send(request)) return worker;
    }
    return std::nullopt;
}

// Keeps `worker` for the thread's next document once it has answered in full.
void keepForNextDocument(internal::PdfWorker& worker, std::chrono::milliseconds timeLimit) {
    std::uint32_t type = 0;
    std::string payload;
    if (worker.next(std::chrono::steady_clock::now() + timeLimit, {}, type, payload) ==
            internal::PdfWorker::Read::record &&
        type == internal::endRecordType && worker.documentsSent() < documentsPerWorker)
        idleWorker().emplace(std::move(worker));
}

// Queues the writes of one page's pictures, thumbnail first.
void queuePageImages(const SavePimImagesHelper& helper, internal::PageRecord& page,
                     const std::filesystem::path& fileUrl) {
    const int index = page.index;
    if (!page.thumbnailPng.empty())
        ThumbnailWriteQueue::shared().enqueue([helper, png = std::move(page.thumbnailPng), index, fileUrl] {
            helper.saveThumbnail(png, index, fileUrl);
        });
    if (!page.pageImagePng.empty())
        ThumbnailWriteQueue::shared().enqueue([helper, png = std::move(page.pageImagePng), index, fileUrl] {
            helper.savePageImage(png, index, fileUrl);
        });
}

} // namespace

PdfProcessing::PdfProcessing(std::shared_ptr<const storage::CancellationToken> token,
                             std::function<void()> handledPage, std::chrono::milliseconds timeLimit)
    : cancellationToken(std::move(token)), updateHandledPage(std::move(handledPage)), pageTimeLimit(timeLimit) {}

bool PdfProcessing::lowResImages() const {
    return platform::SettingsStore::standard().boolValue(SettingsKeys::lowResImagesKey, false);
}

void PdfProcessing::waitForPageImageWrites() {
    ThumbnailWriteQueue::shared().drain();
}

PdfReading PdfProcessing::process(const std::filesystem::path& pdfFile, const std::filesystem::path& fileUrl,
                                  bool savePageImages, const std::filesystem::path& rootFolderUrl) {
    const std::function<bool()> cancelled = [this] { return cancellationToken && cancellationToken->isCancelled(); };
    auto handled = [this] {
        if (updateHandledPage) updateHandledPage();
    };
    const auto name = fileUrl.filename().string();
    PdfReading reading;
    try {
        const bool lowRes = lowResImages();
        auto worker =
            workerFor({std::filesystem::absolute(pdfFile).string(), lowRes ? 100 : 200, savePageImages, lowRes});
        if (!worker) {
            ula::logMessage("PDF worker program missing or not startable, cannot read " + name);
            return reading;
        }
        std::uint32_t type = 0;
        std::string payload;
        auto next = [&] {
            return worker->next(std::chrono::steady_clock::now() + pageTimeLimit, cancelled, type, payload);
        };

        auto status = next();
        if (status == internal::PdfWorker::Read::cancelled) {
            reading.opening = PdfReading::Opening::opened;
            return reading;
        }
        const auto document = status == internal::PdfWorker::Read::record && type == internal::documentRecordType
                                  ? internal::decodeDocument(payload)
                                  : std::nullopt;
        if (!document) {
            ula::logMessage("PDF could not be opened" +
                            std::string(status == internal::PdfWorker::Read::timedOut ? " in time: " : ": ") + name);
            return reading;
        }
        reading.opening = openingOf(document->opening);
        if (reading.opening != PdfReading::Opening::opened) {
            if (reading.opening == PdfReading::Opening::locked) reading.result = documentResult({}, 0, {});
            keepForNextDocument(*worker, pageTimeLimit);
            return reading;
        }
        const int pageCount = document->pageCount;
        reading.pageCount = pageCount;

        const SlimOcr slimOcr(pageTimeLimit, cancellationToken);
        const SavePimImagesHelper helper(rootFolderUrl);
        std::vector<std::string> transcripts;
        std::unordered_set<storage::OcrRectDisplayResult> rects;
        bool recognitionEnded = false; // a page could not be rendered or read in time
        bool workerGone = false;
        for (int i = 0; i < pageCount; ++i) {
            std::optional<internal::PageRecord> page;
            if (!workerGone) {
                status = next();
                if (status == internal::PdfWorker::Read::cancelled) return reading;
                if (status == internal::PdfWorker::Read::record && type == internal::pageRecordType)
                    page = internal::decodePage(payload);
                payload.clear();
                if (!page || page->index != i) {
                    ula::logMessage("PDF page " + std::to_string(i + 1) + " of " + name +
                                    (status == internal::PdfWorker::Read::timedOut
                                         ? " took longer than " + std::to_string(pageTimeLimit.count()) + " ms"
                                         : " could not be read") +
                                    "; the pages after it are not recognised");
                    worker->stop();
                    workerGone = true;
                    recognitionEnded = true;
                    page.reset();
                }
            }
            if (page) {
                reading.pageTexts.push_back(page->text);
                std::optional<SlimOcrResult> pageResult;
                if (!recognitionEnded) {
                    switch (page->road) {
                    case internal::PageRoad::textLayer:
                        pageResult = internal::makeResult(page->lines, i, pageCount);
                        break;
                    case internal::PageRoad::recognise:
                        pageResult = internal::recognizePage(slimOcr, page->gray, i, pageCount);
                        if (pageResult && pageResult->ocrResultStates == OcrResultStates::failed) {
                            reading.result = failedResult(pageCount);
                            return reading;
                        }
                        break;
                    case internal::PageRoad::unrenderable:
                    case internal::PageRoad::skipped:
                        recognitionEnded = true;
                        break;
                    }
                }
                page->gray = {};
                if (pageResult) {
                    transcripts.push_back(std::move(pageResult->transcript));
                    if (pageResult->ocrRectDisplayResults) rects.merge(*pageResult->ocrRectDisplayResults);
                }
                queuePageImages(helper, *page, fileUrl);
            }
            handled();
            if (cancelled()) return reading;
        }
        reading.result = documentResult(joined(transcripts), pageCount, std::move(rects));
        if (!workerGone) keepForNextDocument(*worker, pageTimeLimit);
    } catch (const std::exception& error) {
        ula::logMessage("PdfProcessing failed on " + name + ": " + error.what());
        reading.result = failedResult(reading.pageCount);
    }
    return reading;
}

} // namespace trovix::processing
