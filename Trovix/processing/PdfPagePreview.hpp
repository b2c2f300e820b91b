#pragma once
// PdfPagePreview — draws one page of a PDF for the detail pane, or its
// thumbnail, in the PDF worker process (trovix-pdf-worker), never in ours.
//
// The files shown are the same outside files that processing reads, so they
// get the same protection: a page that makes the PDF library loop, eat memory
// or crash costs a worker, which is killed at the time limit, and never the
// application. A worker keeps the document it opened last, so turning the
// pages of one document opens it once.
//
// Size: a page is drawn at the size of the page images processing stores
// (full resolution): a page of w × h points at scale min(4096 / w, 4096 / h,
// 4), so the longer side never exceeds 4096 pixels and small pages are
// enlarged at most four times (a 612 × 792 page gives 2448 × 3168 pixels);
// in low resolution at scale 2 instead of 4 (1224 × 1584), a quarter of the
// pixels, drawn several times faster.
//
// Workers: render() takes an idle worker (one that holds the same file, by
// device and inode, if there is one) or starts a new one, so calls on several threads run at
// once. After a whole answer the worker is kept for the next call, up to
// `maxIdleWorkers`; a worker that timed out, was cancelled or answered
// garbage is killed. Workers are started on a thread of the renderer that
// lives as long as it does (a worker ends with the thread that started it).
// A worker draws at most `pagesPerWorker` pages, so whatever the PDF library
// keeps between pages can't grow without end.
//
// Actor: `mutex` guards the idle list and is never held while a worker
// draws. Any thread.

#include "Trovix/processing/Bitmap.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace trovix::processing {

class PdfPagePreview {
public:
    /// Long enough for a heavy page (maps, plans) at full size.
    static constexpr std::chrono::milliseconds defaultTimeLimit{20000};
    static constexpr std::size_t maxIdleWorkers = 2;
    static constexpr int pagesPerWorker = 500;

    /// The process-wide renderer, created on first use.
    static PdfPagePreview& shared();

    explicit PdfPagePreview(std::chrono::milliseconds timeLimit = defaultTimeLimit);
    /// Kills the idle workers. No render() may be running.
    ~PdfPagePreview();
    PdfPagePreview(const PdfPagePreview&) = delete;
    PdfPagePreview& operator=(const PdfPagePreview&) = delete;

    /// Page `pageIndex` (from 0) of the PDF at `pdfFile` (opened here and
    /// handed to the worker as a descriptor: a document of a searchable folder
    /// comes as the descriptor path of its file opened through its folder,
    /// DocumentFile.hpp), drawn at its size
    /// (`lowRes`: the low-resolution size). Nothing when the file can't be
    /// opened as a PDF, is locked (an encrypted file gets the empty password)
    /// or has no pages, when there is no such page, when the worker can't run
    /// or misses the time limit, or when `cancelled` (asked a few times a
    /// second) says so. Blocks until then.
    std::optional<Bitmap> render(const std::filesystem::path& pdfFile, int pageIndex,
                                 const std::function<bool()>& cancelled = {}, bool lowRes = false);
    /// That page drawn `width` pixels wide, its height in proportion (a
    /// thumbnail); nothing as for render() and when `width` is not positive.
    std::optional<Bitmap> renderThumbnail(const std::filesystem::path& pdfFile, int pageIndex, int width,
                                          const std::function<bool()>& cancelled = {});

    /// Workers kept for the next call.
    std::size_t idleWorkerCount() const;

private:
    struct Native;
    std::optional<Bitmap> draw(const std::filesystem::path& pdfFile, int pageIndex, bool lowRes, int thumbnailWidth,
                               const std::function<bool()>& cancelled);
    std::unique_ptr<Native> native;
};

} // namespace trovix::processing
