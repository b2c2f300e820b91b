// trovix-pdf-worker — reads PDFs for document processing and draws the pages
// the detail pane shows, in a process of its own, so that a hostile or broken
// file that makes the PDF library loop, eat memory or crash costs this process
// and never the application: the application reads the records below with a
// deadline per page and kills the worker when one is missed.
//
// Standard input and output are one socket to the application, carrying the
// records of PdfWorkerProtocol.hpp. A request brings its PDF as an open
// descriptor (the application opened it through the document's folder); the
// worker opens no path of its own, only that descriptor's /proc/self/fd name.
// For every document request (a PDF and how its pictures are wanted) the
// worker answers with the document
// (opened, cannot be opened, locked), then per page its text-layer text and
// either the lines of its usable text layer or a gray rendering to recognise
// (PdfPageRoads.hpp), with, when asked for, the page's thumbnail (a thumbnail
// width of 0 asks for none; a page read from its text layer gets one only
// with its page image, else it is drawn when looked at) and its page image as
// PNG, then the end record. A page's text and words come from one run of
// the library over it (PdfPageScan.hpp), which also tells whether the page
// can draw an image at all; only a page that can is given to the image
// census. A page is written completely before the next one is read, and the
// socket blocks the worker while the application is still busy with the
// previous page, so at most one page waits ahead.
// For every preview request (a PDF and a page) it answers with the page
// drawn at the page-image size, or at the thumbnail size asked for. Requests
// are served one after another by the same worker, which saves its start-up
// for each; the document of the last preview stays open for the next one
// while the next one brings the same file, unchanged. A document request may ask to stop at the
// first page without a usable text layer: the worker then answers that page
// with a page to recognise record and ends, before rendering anything of it;
// the application sends such a document on to recognition.
//
// The worker ends at the end of its input and when its parent ends, and
// after it ran out of memory on a request (it says so, see
// PdfWorkerProtocol.hpp). It writes no files.
#include "Trovix/processing/internal/PdfWorkerProtocol.hpp"
#include "Trovix/processing/programs/PdfWorkerAnswers.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

namespace {

using namespace trovix::processing;
using namespace trovix::processing::internal;

// A descriptor the application passed, closed with the object.
class PassedFile {
public:
    PassedFile() = default;
    explicit PassedFile(int fd) : fd(fd) {}
    PassedFile(PassedFile&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    PassedFile& operator=(PassedFile&& other) noexcept {
        std::swap(fd, other.fd);
        return *this;
    }
    ~PassedFile() {
        if (fd >= 0) ::close(fd);
    }
    int get() const { return fd; }

private:
    int fd = -1;
};

// Reads exactly `length` bytes of standard input; false at its end. A
// descriptor that comes with them is kept in `file` (a second one replaces
// nothing: it is closed).
bool readAll(char* out, std::size_t length, PassedFile& file) {
    while (length > 0) {
        iovec bytes{out, length};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        msghdr message{};
        message.msg_iov = &bytes;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(STDIN_FILENO, &message, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        for (cmsghdr* passed = CMSG_FIRSTHDR(&message); passed; passed = CMSG_NXTHDR(&message, passed)) {
            if (passed->cmsg_level != SOL_SOCKET || passed->cmsg_type != SCM_RIGHTS) continue;
            const std::size_t count = (passed->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int fd = -1;
                std::memcpy(&fd, CMSG_DATA(passed) + i * sizeof(int), sizeof fd);
                if (file.get() < 0)
                    file = PassedFile(fd);
                else
                    ::close(fd);
            }
        }
        out += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

struct Request {
    std::uint32_t type = 0;
    std::string payload;
    PassedFile file; ///< the PDF, when the application passed one
};

std::optional<Request> nextRequest() {
    Request request;
    char header[recordHeaderBytes];
    if (!readAll(header, sizeof header, request.file)) return std::nullopt;
    const auto decoded = decodeHeader(std::string_view(header, sizeof header));
    // Requests are small; anything else is not our parent speaking.
    constexpr std::uint64_t maxRequestBytes = 1 << 20;
    if (!decoded || decoded->second > maxRequestBytes) return std::nullopt;
    request.type = decoded->first;
    request.payload.assign(static_cast<std::size_t>(decoded->second), '\0');
    if (!readAll(request.payload.data(), request.payload.size(), request.file)) return std::nullopt;
    return request;
}

void writeAll(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) std::_Exit(1); // the reader is gone
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

} // namespace

int main(int argc, char** argv) {
    // Die with the application, also when it is killed. The application names
    // its own process id as the argument: another parent means it ended before
    // the line above took effect. (Comparing with 1 would refuse every
    // document of an application that is itself pid 1, as in a container.)
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (argc != 2 || std::to_string(::getppid()) != argv[1]) return 1;
    PreviewDocuments previews;
    while (const auto request = nextRequest()) {
        try {
            if (request->type == requestRecordType) {
                const auto document = decodeRequest(request->payload);
                if (!document) return 1;
                answerDocumentRequest(*document, request->file.get(), writeAll);
            } else if (request->type == previewRequestRecordType) {
                const auto page = decodePreviewRequest(request->payload);
                if (!page) return 1;
                writeAll(encodeRecord(answerPreviewRequest(previews, *page, request->file.get())));
            } else {
                return 1;
            }
        } catch (const std::bad_alloc&) {
            // The application marks the document as failed for want of memory
            // and reads it again later; a worker short of memory starts over.
            writeAll(encodeOutOfMemoryRecord());
            return 3;
        }
    }
    return 0;
}
