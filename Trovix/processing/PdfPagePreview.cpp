// Pages drawn for the detail pane in the PDF worker — see PdfPagePreview.hpp.
#include "Trovix/processing/PdfPagePreview.hpp"

#include "Platform/Executor.hpp"
#include "Trovix/processing/internal/PdfWorkerClient.hpp"

#include <sys/stat.h>

#include <list>
#include <mutex>
#include <string>

namespace trovix::processing {

struct PdfPagePreview::Native {
    struct Idle {
        internal::PdfWorker worker;
        std::string document; // the file the worker holds open (fileKey)
    };

    explicit Native(std::chrono::milliseconds timeLimit) : timeLimit(timeLimit) {}

    // An idle worker, preferably one holding `document`; nullopt when none is idle.
    std::optional<internal::PdfWorker> takeIdle(const std::string& document) {
        std::lock_guard lock(mutex);
        if (idle.empty()) return std::nullopt;
        auto chosen = std::prev(idle.end());
        for (auto it = idle.begin(); it != idle.end(); ++it)
            if (it->document == document) chosen = it;
        std::optional<internal::PdfWorker> worker(std::move(chosen->worker));
        idle.erase(chosen);
        return worker;
    }

    void keep(internal::PdfWorker worker, const std::string& document) {
        if (worker.documentsSent() >= pagesPerWorker) return;
        std::lock_guard lock(mutex);
        if (idle.size() < maxIdleWorkers) idle.push_back(Idle{std::move(worker), document});
    }

    std::optional<internal::PdfWorker> start() {
        std::optional<internal::PdfWorker> started;
        spawner.sync([&] {
            if (auto worker = internal::PdfWorker::start()) started.emplace(std::move(*worker));
        });
        return started;
    }

    const std::chrono::milliseconds timeLimit;
    mutable std::mutex mutex;
    std::list<Idle> idle; // guarded by mutex
    // Last: workers die with the thread that started them, so they are all
    // started here; it ends after the idle workers were killed.
    platform::SerialQueue spawner{"pdf-preview"};
};

PdfPagePreview& PdfPagePreview::shared() {
    static auto* instance = new PdfPagePreview(); // lives for the rest of the process
    return *instance;
}

PdfPagePreview::PdfPagePreview(std::chrono::milliseconds timeLimit) : native(std::make_unique<Native>(timeLimit)) {}

PdfPagePreview::~PdfPagePreview() {
    std::lock_guard lock(native->mutex);
    native->idle.clear();
}

std::size_t PdfPagePreview::idleWorkerCount() const {
    std::lock_guard lock(native->mutex);
    return native->idle.size();
}

std::optional<Bitmap> PdfPagePreview::render(const std::filesystem::path& pdfFile, int pageIndex,
                                             const std::function<bool()>& cancelled, bool lowRes) {
    return draw(pdfFile, pageIndex, lowRes, 0, cancelled);
}

std::optional<Bitmap> PdfPagePreview::renderThumbnail(const std::filesystem::path& pdfFile, int pageIndex, int width,
                                                      const std::function<bool()>& cancelled) {
    if (width <= 0) return std::nullopt;
    return draw(pdfFile, pageIndex, false, width, cancelled);
}

std::optional<Bitmap> PdfPagePreview::draw(const std::filesystem::path& pdfFile, int pageIndex, bool lowRes,
                                           int thumbnailWidth, const std::function<bool()>& cancelled) {
    if (pageIndex < 0) return std::nullopt;
    // The worker draws the file opened here; a worker that holds the same
    // file (the same one, not the same name) draws it without opening it again.
    const auto file = internal::openPdfFile(pdfFile);
    struct stat status {};
    if (!file || ::fstat(file.get(), &status) != 0) return std::nullopt;
    const std::string document = std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
    const internal::PreviewRequest request{pageIndex, lowRes, thumbnailWidth};
    for (int attempt = 0; attempt < 2; ++attempt) { // a kept worker may have gone meanwhile
        auto worker = native->takeIdle(document);
        const bool kept = worker.has_value();
        if (!kept) {
            auto started = native->start();
            if (!started) return std::nullopt;
            worker.emplace(std::move(*started));
        }
        if (!worker->send(request, file.get())) {
            if (kept) continue;
            return std::nullopt;
        }
        std::uint32_t type = 0;
        std::string payload;
        const auto read = worker->next(std::chrono::steady_clock::now() + native->timeLimit, cancelled, type, payload);
        if (read == internal::PdfWorker::Read::ended && kept) continue;
        if (read != internal::PdfWorker::Read::record || type != internal::previewRecordType) return std::nullopt;
        auto preview = internal::decodePreview(payload);
        if (!preview) {
            worker->stop();
            return std::nullopt;
        }
        native->keep(std::move(*worker), document);
        if (preview->outcome != internal::PreviewOutcome::rendered) return std::nullopt;
        return std::move(preview->bitmap);
    }
    return std::nullopt;
}

} // namespace trovix::processing
