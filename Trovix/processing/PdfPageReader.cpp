// Page-by-page reading of a PDF through the PDF worker — see PdfPageReader.hpp.
#include "Trovix/processing/PdfPageReader.hpp"

#include "Trovix/processing/internal/OcrResults.hpp"
#include "Trovix/processing/internal/PdfWorkerClient.hpp"
#include "UlaTools/Log.hpp"

namespace trovix::processing {

namespace internal {

// Reads a PDF through a worker process, one record at a time. The constructor opens the file, gets
// a worker and waits for the record describing the document; each nextPage() then waits for one
// page record and wraps it in a PdfPage. `state` steers this: once it leaves `reading`, nextPage()
// returns nothing. A worker whose exchange ended in order is offered to the thread's next
// document, otherwise it goes down with the conversation. Pages share ownership of their records,
// so they stay usable after the reader is gone.
PageRecord& pageRecord(PdfPage& page) {
    return *page.record;
}

} // namespace internal

namespace {

// Both enumerations are matched by name, not by number, so their orders may differ.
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

} // namespace

PdfPage::PdfPage(std::shared_ptr<internal::PageRecord> record) : record(std::move(record)) {}

int PdfPage::index() const {
    return record->index;
}

const std::string& PdfPage::text() const {
    return record->text;
}

// Text-layer pages already carry their lines, which are copied out. A page to recognise is put
// through `slimOcr` during this call, and the result is not kept in the record, so a second call
// asks for recognition again. The other two roads give a default-constructed result.
std::optional<SlimOcrLines> PdfPage::lines(const SlimOcr& slimOcr) const {
    switch (record->road) {
    case internal::PageRoad::textLayer:
        return SlimOcrLines{OcrResultStates::success, record->lines};
    case internal::PageRoad::recognise:
        return internal::recognizePageLines(slimOcr, record->gray, record->index);
    case internal::PageRoad::unrenderable:
    case internal::PageRoad::skipped:
        break;
    }
    return SlimOcrLines{};
}

// Owns the worker for one document. The pointer to it is empty once reading has ended, so code
// must use the worker before resetting it.
struct PdfPageReader::Conversation {
    internal::PdfWorker worker;
};

// Failures are reported through `state`, not to the caller directly. The time limit covers the
// wait for the document record here and then starts anew for each page.
PdfPageReader::PdfPageReader(const std::filesystem::path& pdfFile, std::chrono::milliseconds limit,
                             std::shared_ptr<const storage::CancellationToken> token, PdfPagePictures pictures,
                             PdfReadingEnd end, std::string displayName)
    : name(displayName.empty() ? pdfFile.filename().string() : std::move(displayName)), pageTimeLimit(limit),
      cancellationToken(std::move(token)) {
    // The worker reads the file opened here, and nothing else.
    const auto file = internal::openPdfFile(pdfFile);
    // Ends as finished, not broken: no worker is requested and nothing is logged.
    if (!file) {
        state = Status::finished;
        return;
    }
    auto worker = internal::threadWorkerFor(
        {pictures.thumbnailWidth, pictures.pageImages, pictures.lowRes, end == PdfReadingEnd::pageToRecognise},
        file.get());
    if (!worker) {
        ula::logMessage("PDF worker program missing or not startable, cannot read " + name);
        state = Status::broken;
        return;
    }
    conversation = std::make_unique<Conversation>(Conversation{std::move(*worker)});
    std::uint32_t type = 0;
    std::string payload;
    // The deadline is on the steady clock, so setting the system time doesn't move it. Without a
    // token the reading can't be cancelled.
    const auto read = conversation->worker.next(
        std::chrono::steady_clock::now() + pageTimeLimit,
        [this] { return cancellationToken && cancellationToken->isCancelled(); }, type, payload);
    if (read == internal::PdfWorker::Read::cancelled) {
        conversation.reset();
        state = Status::cancelled;
        return;
    }
    // This has to come before the decoding below, which would treat the record as a document that
    // could not be opened and report `broken`.
    if (read == internal::PdfWorker::Read::record && type == internal::outOfMemoryRecordType) {
        ula::logMessage("PDF worker ran out of memory opening " + name);
        conversation.reset();
        state = Status::outOfMemory;
        return;
    }
    // A timeout, an ended worker, a record of another type and an undecodable payload all become
    // an empty `document`.
    const auto document = read == internal::PdfWorker::Read::record && type == internal::documentRecordType
                              ? internal::decodeDocument(payload)
                              : std::nullopt;
    if (!document) {
        ula::logMessage("PDF could not be opened" +
                        std::string(read == internal::PdfWorker::Read::timedOut ? " in time: " : ": ") + name);
        conversation.reset();
        state = read == internal::PdfWorker::Read::timedOut ? Status::timedOut : Status::broken;
        return;
    }
    documentOpening = openingOf(document->opening);
    // A locked or unreadable PDF is still a complete answer, so the worker can be kept;
    // `documentOpening` tells the caller why there are no pages.
    if (documentOpening != PdfReading::Opening::opened) {
        internal::keepForThreadsNextDocument(conversation->worker, pageTimeLimit);
        conversation.reset();
        state = Status::finished;
        return;
    }
    pages = document->pageCount;
}

PdfPageReader::~PdfPageReader() = default;

std::optional<PdfPage> PdfPageReader::nextPage() {
    if (state != Status::reading) return std::nullopt;
    // Tested before waiting, since no further page record is due. With 3 pages the fourth call
    // ends here, and with 0 pages the first one does.
    if (nextIndex >= pages) {
        internal::keepForThreadsNextDocument(conversation->worker, pageTimeLimit);
        conversation.reset();
        state = Status::finished;
        return std::nullopt;
    }
    std::uint32_t type = 0;
    std::string payload;
    const auto read = conversation->worker.next(
        std::chrono::steady_clock::now() + pageTimeLimit,
        [this] { return cancellationToken && cancellationToken->isCancelled(); }, type, payload);
    std::optional<internal::PageRecord> page;
    if (read == internal::PdfWorker::Read::record && type == internal::pageRecordType)
        page = internal::decodePage(payload);
    // The index must be the one due: if page 4 is expected and 5 arrives, the reading ends as
    // broken instead of leaving a gap unnoticed.
    if (page && page->index == nextIndex) {
        ++nextIndex;
        return PdfPage(std::make_shared<internal::PageRecord>(std::move(*page)));
    }
    // `nextIndex` is not advanced, so it still names the page that needs recognising. The pages
    // handed out before it remain valid.
    if (read == internal::PdfWorker::Read::record && type == internal::pageToRecogniseRecordType) {
        const auto stop = internal::decodePageToRecognise(payload);
        if (stop && stop->index == nextIndex) {
            internal::keepForThreadsNextDocument(conversation->worker, pageTimeLimit);
            conversation.reset();
            state = Status::pageToRecognise;
            return std::nullopt;
        }
    }
    // From here on the exchange has failed and the worker may be in the middle of an answer, so it
    // is not kept. `read` and `type` are locals and still tell the causes apart.
    conversation.reset(); // kills the worker
    if (read == internal::PdfWorker::Read::record && type == internal::outOfMemoryRecordType) {
        state = Status::outOfMemory;
        ula::logMessage("PDF worker ran out of memory on page " + std::to_string(nextIndex + 1) + " of " + name);
        return std::nullopt;
    }
    switch (read) {
    case internal::PdfWorker::Read::cancelled:
        state = Status::cancelled;
        return std::nullopt;
    case internal::PdfWorker::Read::timedOut:
        state = Status::timedOut;
        ula::logMessage("PDF page " + std::to_string(nextIndex + 1) + " of " + name + " took longer than " +
                        std::to_string(pageTimeLimit.count()) + " ms; the pages after it are not read");
        return std::nullopt;
    // A record gets here when its type, content or index was not the expected one; `ended` means
    // the worker stopped answering for good.
    case internal::PdfWorker::Read::record:
    case internal::PdfWorker::Read::ended:
        break;
    }
    state = Status::broken;
    ula::logMessage("PDF page " + std::to_string(nextIndex + 1) + " of " + name +
                    " could not be read; the pages after it are not read");
    return std::nullopt;
}

} // namespace trovix::processing
