#pragma once
// PdfPageReader — reads one PDF file page by page through the PDF worker
// (trovix-pdf-worker): per page its text-layer text and its text lines,
// taken from the layer's own geometry where the layer is usable and
// recognised from the page rendered at its scan's resolution where it isn't
// (the rules of PdfPageRoads). PdfProcessing reads documents for the index
// with it; callers that only want a document's text (mail attachments) use
// it directly, without thumbnails or page images.
//
// The PDF library runs in the worker, never in this process. Every record of
// the worker must arrive within the page time limit: a page that takes longer
// (a file that makes the library loop), a worker that breaks off and a cancel
// of the caller's token kill the worker and end the reading. The worker
// prepares the next page while the caller handles this one, so at most one
// page waits ahead. A document read to its end leaves its worker to the
// thread's next document (start-up costs more than a short document); a
// reader given up early kills it. A reading asked to end at a page to
// recognise ends before the first page without a usable text layer, without
// rendering it: the text lane reads PDFs so, and sends those that have such
// a page on to recognition.
//
// One thread at a time per reader. Pages are values that may be handed to
// other threads.

#include "Trovix/processing/PdfProcessing.hpp"
#include "Trovix/processing/SlimOcr.hpp"
#include "Trovix/storage/CancellationToken.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace trovix::processing {

class PdfPage;
namespace internal {
struct PageRecord;
/// The worker's record of `page`, for processing's own use.
PageRecord& pageRecord(PdfPage& page);
} // namespace internal

class PdfPage {
public:
    /// The page's index, from 0.
    int index() const;
    /// The page's text-layer text (UTF-8; empty when it has none).
    const std::string& text() const;
    /// The page's text lines in reading order, raw: those of its usable text
    /// layer, else those `slimOcr` recognises (within its time limit and
    /// token) on the page's rendering; no lines for a page that could not be
    /// rendered. nullopt when recognition was stopped; state `failed` when the
    /// recogniser can't run. Recognises on the calling thread; any thread.
    std::optional<SlimOcrLines> lines(const SlimOcr& slimOcr) const;

private:
    friend class PdfPageReader;
    friend internal::PageRecord& internal::pageRecord(PdfPage& page);
    explicit PdfPage(std::shared_ptr<internal::PageRecord> record);
    std::shared_ptr<internal::PageRecord> record;
};

/// Pictures the worker makes of each page besides its text.
struct PdfPagePictures {
    int thumbnailWidth = 0;  ///< 0: no thumbnails
    bool pageImages = false; ///< full page images as well
    bool lowRes = false;     ///< smaller renderings ("lowResImagesKey")
};

class PdfPageReader {
public:
    /// Why no further page comes.
    enum class Status {
        reading,         ///< pages are still to come
        finished,        ///< every page was read, or the document holds none to read
        timedOut,        ///< a record took longer than the page time limit
        broken,          ///< the worker could not run, ended early or wrote garbage
        cancelled,       ///< the token was cancelled while waiting for the worker
        pageToRecognise, ///< read to a page to recognise, one came
        outOfMemory,     ///< the worker ran out of memory reading the document
    };

    /// Starts reading `pdfFile` and waits, within the page time limit and
    /// while `cancellationToken` isn't cancelled, until the worker has opened
    /// it. The file is opened here and handed to the worker as a descriptor
    /// (a document of a searchable folder comes as the descriptor path of its
    /// file opened through its folder, DocumentFile.hpp); one that can't be
    /// opened as a regular file is `cannotOpen`. Log lines name the file
    /// `displayName`, or by its own name when that is empty. Never throws.
    PdfPageReader(const std::filesystem::path& pdfFile, std::chrono::milliseconds pageTimeLimit,
                  std::shared_ptr<const storage::CancellationToken> cancellationToken = {},
                  PdfPagePictures pictures = {}, PdfReadingEnd end = PdfReadingEnd::lastPage,
                  std::string displayName = {});
    ~PdfPageReader();
    PdfPageReader(const PdfPageReader&) = delete;
    PdfPageReader& operator=(const PdfPageReader&) = delete;

    /// cannotOpen also when the worker could not run or answer.
    PdfReading::Opening opening() const { return documentOpening; }
    int pageCount() const { return pages; }
    Status status() const { return state; }

    /// The next page in page order; nullopt once status() is no longer
    /// `reading`. A page that doesn't come ends the reading with one log line.
    std::optional<PdfPage> nextPage();

private:
    struct Conversation;
    std::unique_ptr<Conversation> conversation;
    std::string name; // the file's name, for log lines
    std::chrono::milliseconds pageTimeLimit;
    std::shared_ptr<const storage::CancellationToken> cancellationToken;
    PdfReading::Opening documentOpening = PdfReading::Opening::cannotOpen;
    int pages = 0;
    int nextIndex = 0;
    Status state = Status::reading;
};

} // namespace trovix::processing
