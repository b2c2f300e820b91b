#pragma once
// PdfProcessing — reads every page of a PDF file for the index: the words of
// a page come from its text layer where that is usable, else from text
// recognition of the page rendered at the resolution of its scan (at most
// 4 pixels per point); the thumbnail of every recognised page (and, for
// converted documents, every page's thumbnail and full page image) goes to
// the page image store; every handled page is reported. A page read from its
// text layer stores no picture: its thumbnail is drawn when looked at
// (PageThumbnail.hpp), and pictures an earlier reading stored for it are
// removed.
//
// The PDF library runs in a worker process (trovix-pdf-worker), never in
// ours: a page that takes longer than the page time limit (a file that makes
// the library loop) ends the worker, and the document goes on as the page
// could not be rendered. Each thread that reads PDFs keeps one worker for its
// next document (the worker's start-up costs more than a short document). The worker prepares the next page while the current
// one is recognised, and waits while this one is busy: at most one page waits
// ahead. Thumbnails and page images arrive as PNG; their writes queue on
// ThumbnailWriteQueue::shared(), which makes the recognition wait while 8
// writes are outstanding. So memory stays bounded whatever the page count.
// process() returns only after the document's own writes are done.
//
// Records of text-layer pages are what recognition gives (lines with their
// boxes in normalised page coordinates, folded transcript), built from the
// layer's own geometry.

#include "Trovix/processing/ProcessingOutcome.hpp"
#include "Trovix/processing/SlimOcr.hpp"
#include "Trovix/storage/CancellationToken.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace trovix::processing {

/// Where a reading of a PDF ends.
enum class PdfReadingEnd {
    lastPage,        ///< after the document's last page
    pageToRecognise, ///< before the first page without a usable text layer, if any
};

/// What reading a PDF file gave.
struct PdfReading {
    enum class Opening { opened, cannotOpen, locked };
    /// cannotOpen: damaged, not a PDF, or the worker could not run; locked:
    /// no pages, or a password is needed.
    Opening opening = Opening::cannotOpen;
    int pageCount = 0;
    /// The document's result; nullopt when the work was cancelled or the file
    /// could not be opened; an empty success with 0 pages for a locked file.
    /// State `failed` when the recogniser itself could not run.
    std::optional<SlimOcrResult> result;
    /// The text layer's text of each page read, in page order.
    std::vector<std::string> pageTexts;
    /// Read to a page to recognise, one came: the document is for
    /// recognition, and nothing of this reading counts (no result, no
    /// handled page).
    bool forRecognition = false;
};

/// The PDF worker program this process starts, found relative to the running
/// program (platform::paths::helperProgram), or nullopt when it is missing:
/// then no PDF can be read.
std::optional<std::filesystem::path> pdfWorkerProgram();

class PdfProcessing {
public:
    /// `updateHandledPage` is called once for every page handled, in page
    /// order, on the calling thread of process(), with how its words came:
    /// recognised for a page recognised from its picture, read for any other
    /// (its text layer, or a page left out once recognition ended).
    /// `pageTimeLimit` bounds the reading of one page and its recognition, each.
    PdfProcessing(std::shared_ptr<const storage::CancellationToken> cancellationToken,
                  CountHandledPage updateHandledPage,
                  std::chrono::milliseconds pageTimeLimit = SlimOcr::defaultPageTimeLimit);

    /// The "lowResImagesKey" setting (default false).
    bool lowResImages() const;

    /// Reads all pages of `pdfFile`; the images are named after `fileUrl` in
    /// the image folder of `rootFolderUrl`. A page that can't be rendered (or
    /// read within the time limit) ends recognition; the remaining pages are
    /// still counted. When the recogniser itself fails, the result has state
    /// `failed` and reading stops. Read to a page to recognise (`end`), a page
    /// without a usable text layer ends the reading `forRecognition`, and the
    /// pages read are reported handled when the reading ends otherwise.
    /// Returns once the page images it queued are written. Throws only
    /// std::bad_alloc, when this process or the PDF worker ran out of memory
    /// reading the document: that says nothing about the file.
    PdfReading process(const std::filesystem::path& pdfFile, const std::filesystem::path& fileUrl, bool savePageImages,
                       const std::filesystem::path& rootFolderUrl, PdfReadingEnd end = PdfReadingEnd::lastPage);

private:
    std::shared_ptr<const storage::CancellationToken> cancellationToken;
    CountHandledPage updateHandledPage;
    std::chrono::milliseconds pageTimeLimit;
};

} // namespace trovix::processing
