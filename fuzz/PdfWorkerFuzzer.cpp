// libFuzzer target: the PDF worker's reading of a PDF (the library's run over
// each page, the look for images, the roads and renderings) and the program's
// reading of what a worker answers. The first byte picks the reader:
//   0  a PDF file, asked for as a document with the options of the next byte
//      (bit 0 page images, bit 1 low resolution, bit 2 stop at a page to
//      recognise, bit 3 thumbnails 64 pixels wide); the program reads the
//      records as they come and stops the worker after its fourth page
//   1  a PDF file asked for as a preview: the next byte gives the page (low
//      bits), the low resolution (bit 6) and a thumbnail (bit 7)
//   2  records as a worker writes them, read by the program's side
//   3  a request as the worker reads it: a document request when the next
//      byte is even, else a preview request
//
// Beyond "no crash":
//   - a document is answered with one document record, then for an opened
//     one its pages in order from the first, each once, then the end record;
//     a page to recognise comes only when asked for, in place of the page it
//     names, and ends the answer;
//   - every record the worker writes is read by the program, and read back
//     it is written as the same bytes; a record the program reads from any
//     bytes writes back as the bytes it was read from;
//   - a page's text is UTF-8; a page read from its layer has lines and no
//     picture to recognise, a page to recognise has one; after a page that
//     could not be drawn the others only give their text;
//   - thumbnails are there only when asked for, PNG pictures as wide as
//     asked; page images only when asked for; a preview that was drawn is a
//     whole picture, a thumbnail as wide as asked.
#include "FuzzSupport.hpp"
#include "Trovix/processing/internal/PdfWorkerProtocol.hpp"
#include "Trovix/processing/internal/PngCodec.hpp"
#include "Trovix/processing/programs/PdfWorkerAnswers.hpp"
#include "UlaTools/Utf8.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using namespace trovix::processing;
using namespace trovix::processing::internal;
using fuzzsupport::check;

namespace {

constexpr int thumbnailWidth = 64;
constexpr int pagesRead = 4;

/// The bytes as a PDF file, open for reading as the program hands it to the
/// worker; closed with the object.
class PdfFile {
public:
    explicit PdfFile(std::string_view bytes) {
        const auto file = fuzzsupport::scratch() / "document.pdf";
        std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        check(fd >= 0);
    }
    ~PdfFile() { ::close(fd); }
    PdfFile(const PdfFile&) = delete;
    PdfFile& operator=(const PdfFile&) = delete;
    int get() const { return fd; }

private:
    int fd = -1;
};

/// The width of a PNG picture; nothing when it does not read.
std::optional<int> pngWidth(const std::string& png) {
    const int fd = ::memfd_create("png", MFD_CLOEXEC);
    check(fd >= 0);
    const bool written = ::write(fd, png.data(), png.size()) == static_cast<ssize_t>(png.size());
    const auto picture = written ? decodePngScaled(fd, 1 << 16, maxStreamedPngPixels) : std::nullopt;
    ::close(fd);
    if (!picture) return std::nullopt;
    return picture->width;
}

/// One record as the program reads it: its type and payload.
struct Record {
    std::uint32_t type = 0;
    std::string payload;
};

/// Splits the bytes of whole records; nothing when they are not such.
std::optional<Record> recordOf(std::string_view bytes) {
    const auto header = decodeHeader(bytes.substr(0, std::min(bytes.size(), recordHeaderBytes)));
    if (!header || bytes.size() != recordHeaderBytes + header->second) return std::nullopt;
    return Record{header->first, std::string(bytes.substr(recordHeaderBytes))};
}

/// The program's reading of a record of `type`; false when it does not read.
/// What reads is written back as the bytes it came from.
bool readsBack(std::uint32_t type, const std::string& payload, const std::string& whole) {
    switch (type) {
    case documentRecordType:
        if (const auto document = decodeDocument(payload)) return encodeRecord(*document) == whole;
        return false;
    case pageRecordType:
        if (const auto page = decodePage(payload)) return encodeRecord(*page) == whole;
        return false;
    case pageToRecogniseRecordType:
        if (const auto stop = decodePageToRecognise(payload)) return encodeRecord(*stop) == whole;
        return false;
    case previewRecordType:
        if (const auto preview = decodePreview(payload)) return encodeRecord(*preview) == whole;
        return false;
    case endRecordType:
        return payload.empty();
    default:
        return false;
    }
}

struct EnoughPages {};

/// Reads the worker's records as the program does (PdfPageReader) and
/// checks each against what was asked.
class Reading {
public:
    explicit Reading(const DocumentRequest& request) : request(request) {}

    void received(std::string_view bytes) {
        check(!ended);
        const auto record = recordOf(bytes);
        check(record && readsBack(record->type, record->payload, std::string(bytes)));
        if (!document) {
            check(record->type == documentRecordType);
            document = decodeDocument(record->payload);
            check(document->opening != Opening::opened || document->pageCount > 0);
            return;
        }
        if (record->type == endRecordType) {
            check(document->opening != Opening::opened || stopped || nextIndex == document->pageCount);
            ended = true;
            return;
        }
        check(document->opening == Opening::opened && !stopped && nextIndex < document->pageCount);
        if (record->type == pageToRecogniseRecordType) {
            check(request.stopAtPageToRecognise && decodePageToRecognise(record->payload)->index == nextIndex);
            stopped = true;
            return;
        }
        check(record->type == pageRecordType);
        page(*decodePage(record->payload));
        if (nextIndex == pagesRead) throw EnoughPages{};
    }

    bool answered() const { return ended || nextIndex == pagesRead; }

private:
    void page(const PageRecord& page) {
        check(page.index == nextIndex++);
        check(ula::isValidUtf8(page.text));
        if (unrenderableBefore) check(page.road == PageRoad::skipped);
        switch (page.road) {
        case PageRoad::textLayer:
            check(!page.lines.empty() && page.gray.empty());
            break;
        case PageRoad::recognise:
            check(!page.gray.empty() && !request.stopAtPageToRecognise);
            break;
        case PageRoad::unrenderable:
            unrenderableBefore = true;
            [[fallthrough]];
        case PageRoad::skipped:
            check(page.gray.empty() && page.lines.empty() && page.thumbnailPng.empty() && page.pageImagePng.empty());
            break;
        }
        if (!page.thumbnailPng.empty()) check(request.thumbnailWidth > 0 && pngWidth(page.thumbnailPng) == thumbnailWidth);
        if (!page.pageImagePng.empty()) check(request.pageImages && pngWidth(page.pageImagePng));
    }

    const DocumentRequest& request;
    std::optional<DocumentRecord> document;
    int nextIndex = 0;
    bool unrenderableBefore = false;
    bool stopped = false;
    bool ended = false;
};

void readDocument(std::string_view bytes) {
    if (bytes.empty()) return;
    const auto options = static_cast<unsigned char>(bytes[0]);
    const PdfFile file(bytes.substr(1));
    const DocumentRequest request{options & 8 ? thumbnailWidth : 0, (options & 1) != 0, (options & 2) != 0,
                                  (options & 4) != 0};
    Reading reading(request);
    try {
        answerDocumentRequest(request, file.get(), [&](std::string_view record) { reading.received(record); });
    } catch (const EnoughPages&) {
        // The program has what it wants to look at; the worker stops with it.
    }
    check(reading.answered());
}

void readPreview(std::string_view bytes) {
    if (bytes.empty()) return;
    const auto options = static_cast<unsigned char>(bytes[0]);
    const PdfFile file(bytes.substr(1));
    const PreviewRequest request{options & 0x3F, (options & 0x40) != 0, options & 0x80 ? thumbnailWidth : 0};
    PreviewDocuments documents;
    const auto preview = answerPreviewRequest(documents, request, file.get());
    const auto record = encodeRecord(preview);
    check(readsBack(previewRecordType, record.substr(recordHeaderBytes), record));
    if (preview.outcome != PreviewOutcome::rendered) return;
    check(!preview.bitmap.empty());
    if (request.thumbnailWidth > 0) check(preview.bitmap.width == thumbnailWidth);
}

void readRecords(std::string_view bytes) {
    while (bytes.size() >= recordHeaderBytes) {
        const auto header = decodeHeader(bytes.substr(0, recordHeaderBytes));
        if (!header || header->second > bytes.size() - recordHeaderBytes) return;
        const auto length = recordHeaderBytes + static_cast<std::size_t>(header->second);
        const std::string whole(bytes.substr(0, length));
        const std::string payload = whole.substr(recordHeaderBytes);
        bool known = false;
        switch (header->first) {
        case documentRecordType: known = decodeDocument(payload).has_value(); break;
        case pageRecordType: known = decodePage(payload).has_value(); break;
        case pageToRecogniseRecordType: known = decodePageToRecognise(payload).has_value(); break;
        case previewRecordType: known = decodePreview(payload).has_value(); break;
        case endRecordType: known = payload.empty(); break;
        }
        check(known == readsBack(header->first, payload, whole));
        bytes.remove_prefix(length);
    }
}

void readRequest(std::string_view bytes) {
    if (bytes.empty()) return;
    const bool document = bytes[0] % 2 == 0;
    bytes.remove_prefix(1);
    const std::string payload(bytes);
    if (document) {
        if (const auto request = decodeRequest(payload)) check(encodeRecord(*request).substr(recordHeaderBytes) == payload);
    } else if (const auto request = decodePreviewRequest(payload)) {
        check(encodeRecord(*request).substr(recordHeaderBytes) == payload);
    }
}

} // namespace

// fontconfig keeps what it found of the system's fonts until the process
// ends, without a pointer leak checkers can follow.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzsupport::readWithPicked({readDocument, readPreview, readRecords, readRequest}, data, size);
}
