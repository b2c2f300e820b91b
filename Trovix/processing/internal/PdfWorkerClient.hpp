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
// The program is the one pdfWorkerProgram() finds (PdfProcessing.hpp).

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

    /// Asks for a document; false when the worker has gone.
    bool send(const DocumentRequest& request);
    /// Asks for a page to show; false when the worker has gone.
    bool send(const PreviewRequest& request);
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
    bool sendRecord(std::string_view record);
    ChildProcess child;
    int sent = 0;
};

/// A worker of the calling thread (its kept one, else a new one) that has
/// accepted `request`; nullopt when no worker can be started.
std::optional<PdfWorker> threadWorkerFor(const DocumentRequest& request);
/// Reads the end record of the document `worker` has
/// answered in full and keeps the worker for the calling thread's next
/// document, unless it has served its share of documents or the end record
/// doesn't come in time.
void keepForThreadsNextDocument(PdfWorker& worker, std::chrono::milliseconds timeLimit);

} // namespace trovix::processing::internal
