// Starting and reading the PDF worker — see PdfWorkerClient.hpp.
#include "Trovix/processing/internal/PdfWorkerClient.hpp"

#include "Platform/Paths.hpp"
#include "Trovix/processing/PdfProcessing.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace trovix::processing {

std::optional<std::filesystem::path> pdfWorkerProgram() {
    return platform::paths::helperProgram("trovix-pdf-worker");
}

namespace internal {
namespace {

// The worker's address space: room for the largest page the renderer allows
// and for the decoding of large images, not for runaway allocations.
constexpr unsigned long long workerMemoryLimit = 3ull << 30;
// How often a wait looks at the caller's cancellation.
constexpr std::chrono::milliseconds cancelCheckInterval{200};

// A worker serves this many documents at most, so that whatever the PDF
// library keeps between documents can't grow without end.
constexpr int documentsPerWorker = 100;

enum class Fill { done, ended, timedOut, cancelled };

// Reads exactly `length` bytes into `out` from `fd`.
Fill readExactly(int fd, char* out, std::size_t length, std::chrono::steady_clock::time_point deadline,
                 const std::function<bool()>& cancelled) {
    using namespace std::chrono;
    while (length > 0) {
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
        if (left.count() <= 0) return Fill::timedOut;
        if (cancelled && cancelled()) return Fill::cancelled;
        pollfd ready{fd, POLLIN, 0};
        const int n = ::poll(&ready, 1, static_cast<int>(std::min(left, cancelCheckInterval).count()));
        if (n < 0 && errno != EINTR) return Fill::ended;
        if (n <= 0) continue;
        const ssize_t got = ::read(fd, out, length);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return Fill::ended;
        out += got;
        length -= static_cast<std::size_t>(got);
    }
    return Fill::done;
}

} // namespace

std::optional<PdfWorker> PdfWorker::start() {
    const auto program = pdfWorkerProgram();
    if (!program) return std::nullopt;
    ChildOptions child;
    child.argv = {program->string(), std::to_string(::getpid())}; // the parent it must have
    child.maxMemoryBytes = workerMemoryLimit;
    child.connected = true;
    auto started = ChildProcess::start(child);
    if (!started) return std::nullopt;
    return PdfWorker(std::move(*started));
}

bool PdfWorker::send(const DocumentRequest& request, int file) {
    return sendRecord(encodeRecord(request), file);
}

bool PdfWorker::send(const PreviewRequest& request, int file) {
    return sendRecord(encodeRecord(request), file);
}

bool PdfWorker::sendRecord(std::string_view record, int file) {
    std::string_view left = record;
    // The descriptor travels with the record's first bytes.
    while (!left.empty() && file >= 0) {
        iovec bytes{const_cast<char*>(left.data()), left.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message{};
        message.msg_iov = &bytes;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* passed = CMSG_FIRSTHDR(&message);
        passed->cmsg_level = SOL_SOCKET;
        passed->cmsg_type = SCM_RIGHTS;
        passed->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(passed), &file, sizeof(int));
        const ssize_t n = ::sendmsg(child.channelFd(), &message, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            stop();
            return false;
        }
        left.remove_prefix(static_cast<std::size_t>(n));
        file = -1;
    }
    while (!left.empty()) {
        const ssize_t n = ::send(child.channelFd(), left.data(), left.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            stop();
            return false;
        }
        left.remove_prefix(static_cast<std::size_t>(n));
    }
    ++sent;
    return true;
}

PdfWorker::Read PdfWorker::next(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& cancelled,
                                std::uint32_t& type, std::string& payload) {
    auto finish = [this](Fill fill) {
        switch (fill) {
        case Fill::timedOut:
            stop();
            return Read::timedOut;
        case Fill::cancelled:
            stop();
            return Read::cancelled;
        default:
            stop();
            return Read::ended;
        }
    };
    char header[recordHeaderBytes];
    if (const auto fill = readExactly(child.channelFd(), header, sizeof header, deadline, cancelled);
        fill != Fill::done)
        return finish(fill);
    const auto decoded = decodeHeader(std::string_view(header, sizeof header));
    if (!decoded) return finish(Fill::ended);
    type = decoded->first;
    payload.resize(static_cast<std::size_t>(decoded->second));
    if (const auto fill = readExactly(child.channelFd(), payload.data(), payload.size(), deadline, cancelled);
        fill != Fill::done)
        return finish(fill);
    return Read::record;
}

namespace {

// The thread owns its kept worker: it is killed when the thread ends (and it
// dies with the thread anyway).
std::optional<PdfWorker>& idleWorker() {
    thread_local std::optional<PdfWorker> worker;
    return worker;
}

} // namespace

platform::UniqueFd openPdfFile(const std::filesystem::path& pdfFile) {
    platform::UniqueFd file(::open(pdfFile.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (file && (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))) {
        errno = EINVAL; // a folder, a device or a pipe: no PDF to read
        return platform::UniqueFd();
    }
    return file;
}

std::optional<PdfWorker> threadWorkerFor(const DocumentRequest& request, int file) {
    for (int attempt = 0; attempt < 2; ++attempt) { // a kept worker may have gone meanwhile
        std::optional<PdfWorker> worker;
        if (idleWorker()) {
            worker.emplace(std::move(*idleWorker()));
            idleWorker().reset();
        } else if (auto started = PdfWorker::start()) {
            worker.emplace(std::move(*started));
        } else {
            return std::nullopt;
        }
        if (worker->send(request, file)) return worker;
    }
    return std::nullopt;
}

void keepForThreadsNextDocument(PdfWorker& worker, std::chrono::milliseconds timeLimit) {
    std::uint32_t type = 0;
    std::string payload;
    if (worker.next(std::chrono::steady_clock::now() + timeLimit, {}, type, payload) == PdfWorker::Read::record &&
        type == endRecordType && worker.documentsSent() < documentsPerWorker)
        idleWorker().emplace(std::move(worker));
}

} // namespace internal
} // namespace trovix::processing
