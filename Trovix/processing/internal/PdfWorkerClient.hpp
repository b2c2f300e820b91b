#pragma once
// The application's side of the PDF worker (programs/PdfWorker.cpp), private
// to processing: starts trovix-pdf-worker, sends it documents one at a time
// and reads its records (PdfWorkerProtocol.hpp), each within a deadline and
// while the caller hasn't cancelled. A missed deadline or a cancel kills the
// worker; so does destroying the PdfWorker.
//
// Documents read on one thread share the thread's worker (threadWorkerFor,
// keepForThreadsNextDocument), which is started once instead of once per
// document; a worker that missed a deadline, was cancelled or broke off is
// never kept.
//
// A request carries the PDF as an open descriptor (PdfWorkerProtocol.hpp):
// openPdfFile() opens it here, and the worker reads nothing else.
//
// The program is the one pdfWorkerProgram() finds (PdfProcessing.hpp).

#include "Platform/DirectoryHandles.hpp"
#include "Trovix/processing/internal/ChildProcess.hpp"
#include "Trovix/processing/internal/PdfWorkerProtocol.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace trovix::processing::internal {

class PdfWorker {
public:
    /// Starts a worker; nullopt when the program is missing or can't be started.
    static std::optional<PdfWorker> start();

    /// Asks for the document open as `file`; false when the worker has gone.
    bool send(const DocumentRequest& request, int file);
    /// Asks for a page to show of the document open as `file`; false when the
    /// worker has gone.
    bool send(const PreviewRequest& request, int file);
    /// Documents and pages asked for so far.
    int documentsSent() const { return sent; }

    enum class Read {
        record,    ///< `type` and `payload` hold the next record
        ended,     ///< the worker stopped writing (done, crashed) or wrote garbage
        timedOut,  ///< no whole record by the deadline; the worker is killed
        cancelled, ///< `cancelled` said so while waiting; the worker is killed
    };
    /// Waits for the next whole record. `cancelled` is asked a few times a second.
    Read next(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& cancelled,
              std::uint32_t& type, std::string& payload);

    /// Kills the worker (nothing when it has ended).
    void stop() { child.kill(); }

private:
    explicit PdfWorker(ChildProcess child) : child(std::move(child)) {}
    bool sendRecord(std::string_view record, int file);
    ChildProcess child;
    int sent = 0;
};

/// The PDF at `pdfFile` (a descriptor path of a document opened through its
/// folder, or a file of our own) opened for the worker: a regular file, opened
/// without blocking. Invalid with errno set otherwise.
platform::UniqueFd openPdfFile(const std::filesystem::path& pdfFile);

/// A worker of the calling thread (its kept one, else a new one) that has
/// accepted `request` for the document open as `file`; nullopt when no worker
/// can be started.
std::optional<PdfWorker> threadWorkerFor(const DocumentRequest& request, int file);
/// Reads the end record of the document `worker` has
/// answered in full and keeps the worker for the calling thread's next
/// document, unless it has served its share of documents or the end record
/// doesn't come in time.
void keepForThreadsNextDocument(PdfWorker& worker, std::chrono::milliseconds timeLimit);

} // namespace trovix::processing::internal
