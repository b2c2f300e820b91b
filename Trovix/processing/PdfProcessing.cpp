// Page-by-page reading of PDFs through the PDF worker — see PdfProcessing.hpp.
#include "Trovix/processing/PdfProcessing.hpp"

#include "Platform/SettingsStore.hpp"
#include "Trovix/processing/PdfPageReader.hpp"
#include "Trovix/processing/SavePimImagesHelper.hpp"
#include "Trovix/processing/ThumbnailWriteQueue.hpp"
#include "Trovix/processing/internal/OcrResults.hpp"
#include "Trovix/processing/internal/PdfWorkerProtocol.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaTools/Log.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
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

// The page-picture writes of one document on ThumbnailWriteQueue::shared().
// Going out of scope waits until each of them has run (or was dropped by a
// stopping queue): a document's reading ends only once its pictures are on
// disk, so nothing of it is still at work when its owner moves on or quits.
class PageImageWrites {
public:
    PageImageWrites() = default;
    PageImageWrites(const PageImageWrites&) = delete;
    PageImageWrites& operator=(const PageImageWrites&) = delete;
    ~PageImageWrites() {
        std::unique_lock lock(state->mutex);
        state->finished.wait(lock, [this] { return state->pending == 0; });
    }

    // Queues the writes of one page's pictures, thumbnail first.
    void queue(const SavePimImagesHelper& helper, internal::PageRecord& page, const std::filesystem::path& fileUrl) {
        const int index = page.index;
        if (!page.thumbnailPng.empty())
            enqueue([helper, png = std::move(page.thumbnailPng), index, fileUrl] {
                helper.saveThumbnail(png, index, fileUrl);
            });
        if (!page.pageImagePng.empty())
            enqueue([helper, png = std::move(page.pageImagePng), index, fileUrl] {
                helper.savePageImage(png, index, fileUrl);
            });
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable finished;
        int pending = 0; // guarded by mutex
    };
    // Held by one queued write; its end (the write ran, or the queue dropped
    // it) counts the write as finished.
    struct Ticket {
        explicit Ticket(std::shared_ptr<State> s) : state(std::move(s)) {
            std::lock_guard lock(state->mutex);
            ++state->pending;
        }
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        ~Ticket() {
            {
                std::lock_guard lock(state->mutex);
                --state->pending;
            }
            state->finished.notify_all();
        }
        std::shared_ptr<State> state;
    };

    void enqueue(std::function<void()> write) {
        ThumbnailWriteQueue::shared().enqueue(
            [write = std::move(write), ticket = std::make_shared<Ticket>(state)] { write(); });
    }

    std::shared_ptr<State> state = std::make_shared<State>();
};

} // namespace

PdfProcessing::PdfProcessing(std::shared_ptr<const storage::CancellationToken> token, CountHandledPage handledPage,
                             std::chrono::milliseconds timeLimit)
    : cancellationToken(std::move(token)), updateHandledPage(std::move(handledPage)), pageTimeLimit(timeLimit) {}

bool PdfProcessing::lowResImages() const {
    return platform::SettingsStore::standard().boolValue(SettingsKeys::lowResImagesKey, false);
}

PdfReading PdfProcessing::process(const std::filesystem::path& pdfFile, const std::filesystem::path& fileUrl,
                                  bool savePageImages, const std::filesystem::path& rootFolderUrl, PdfReadingEnd end) {
    // Read to a page to recognise, the pages count when the reading ends,
    // however it ends, unless the document goes on to recognition, which
    // reads (and counts) them again. Those pages were all read: the first
    // page to recognise ends such a reading.
    struct DeferredCount {
        const CountHandledPage& count;
        bool handedOn = false;
        int pages = 0;
        ~DeferredCount() {
            if (!handedOn && count)
                for (; pages > 0; --pages) count(PageReading::read);
        }
    } deferred{updateHandledPage};
    const bool deferCount = end == PdfReadingEnd::pageToRecognise;
    auto handled = [this, deferCount, &deferred](PageReading reading) {
        if (deferCount)
            ++deferred.pages;
        else if (updateHandledPage)
            updateHandledPage(reading);
    };
    const auto name = fileUrl.filename().string();
    PdfReading reading;
    try {
        const bool lowRes = lowResImages();
        PdfPageReader reader(pdfFile, pageTimeLimit, cancellationToken, {lowRes ? 100 : 200, savePageImages, lowRes},
                             end, name);
        if (reader.status() == PdfPageReader::Status::cancelled) {
            reading.opening = PdfReading::Opening::opened;
            return reading;
        }
        if (reader.status() == PdfPageReader::Status::outOfMemory) throw std::bad_alloc();
        reading.opening = reader.opening();
        if (reading.opening != PdfReading::Opening::opened) {
            if (reading.opening == PdfReading::Opening::locked) reading.result = documentResult({}, 0, {});
            return reading;
        }
        const int pageCount = reader.pageCount();
        reading.pageCount = pageCount;

        const SlimOcr slimOcr(pageTimeLimit, cancellationToken);
        const SavePimImagesHelper helper(rootFolderUrl);
        PageImageWrites imageWrites; // before the returns below: each waits for the writes
        std::vector<std::string> transcripts;
        std::unordered_set<storage::OcrRectDisplayResult> rects;
        bool recognitionEnded = false; // a page could not be rendered or read in time
        for (int i = 0; i < pageCount; ++i) {
            auto page = reader.nextPage();
            PageReading pageReading = PageReading::read;
            if (reader.status() == PdfPageReader::Status::cancelled) return reading;
            if (reader.status() == PdfPageReader::Status::outOfMemory) throw std::bad_alloc();
            if (reader.status() == PdfPageReader::Status::pageToRecognise) {
                reading.forRecognition = deferred.handedOn = true;
                reading.pageTexts.clear();
                return reading;
            }
            if (!page) recognitionEnded = true;
            if (page) {
                auto& record = internal::pageRecord(*page);
                reading.pageTexts.push_back(record.text);
                std::optional<SlimOcrResult> pageResult;
                if (!recognitionEnded) {
                    switch (record.road) {
                    case internal::PageRoad::textLayer:
                        pageResult = internal::makeResult(record.lines, i, pageCount);
                        break;
                    case internal::PageRoad::recognise:
                        pageResult = internal::recognizePage(slimOcr, record.gray, i, pageCount);
                        if (pageResult && pageResult->ocrResultStates == OcrResultStates::failed) {
                            reading.result = failedResult(pageCount);
                            return reading;
                        }
                        if (pageResult) pageReading = PageReading::recognised;
                        break;
                    case internal::PageRoad::unrenderable:
                    case internal::PageRoad::skipped:
                        recognitionEnded = true;
                        break;
                    }
                }
                record.gray = {};
                // A page read from its text layer stores no pictures (its
                // thumbnail is drawn when looked at); pictures an earlier
                // reading stored would show the file as it was, so they go.
                if (record.road == internal::PageRoad::textLayer && record.thumbnailPng.empty() &&
                    record.pageImagePng.empty())
                    helper.removePictures(i, fileUrl);
                if (pageResult) {
                    transcripts.push_back(std::move(pageResult->transcript));
                    if (pageResult->ocrRectDisplayResults) rects.merge(*pageResult->ocrRectDisplayResults);
                }
                imageWrites.queue(helper, record, fileUrl);
            }
            handled(pageReading);
            if (cancellationToken && cancellationToken->isCancelled()) return reading;
        }
        reading.result = documentResult(joined(transcripts), pageCount, std::move(rects));
        reader.nextPage(); // hands the worker on to the thread's next document
    } catch (const std::bad_alloc&) {
        throw; // not a fault of the file: the document's processing says so and reads it again later
    } catch (const std::exception& error) {
        ula::logMessage("PdfProcessing failed on " + name + ": " + error.what());
        reading.result = failedResult(reading.pageCount);
    }
    return reading;
}

} // namespace trovix::processing
