// trovix-pdf-worker — reads PDFs for document processing and draws the pages
// the detail pane shows, in a process of its own, so that a hostile or broken
// file that makes the PDF library loop, eat memory or crash costs this process
// and never the application: the application reads the records below with a
// deadline per page and kills the worker when one is missed.
//
// Standard input and output are one socket to the application, carrying the
// records of PdfWorkerProtocol.hpp. For every document request (a PDF file
// and how its pictures are wanted) the worker answers with the document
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
// For every preview request (a PDF file and a page) it answers with the page
// drawn at the page-image size, or at the thumbnail size asked for. Requests
// are served one after another by the same worker, which saves its start-up
// for each; the document of the last preview stays open for the next one
// while the file is unchanged. A document request may ask to stop at the
// first page without a usable text layer: the worker then answers that page
// with a page to recognise record and ends, before rendering anything of it;
// the application sends such a document on to recognition.
//
// The worker ends at the end of its input and when its parent ends. It
// writes no files.
#include "Trovix/processing/PdfDocument.hpp"
#include "Trovix/processing/internal/PageRendering.hpp"
#include "Trovix/processing/internal/PdfPageRoads.hpp"
#include "Trovix/processing/internal/PdfWorkerProtocol.hpp"
#include "Trovix/processing/internal/PngCodec.hpp"
#include "Trovix/processing/programs/PdfPageScan.hpp"

#include <cairo.h>
#include <fcntl.h>
#include <glib/poppler.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using namespace trovix::processing;
using namespace trovix::processing::internal;

// Reads exactly `length` bytes of standard input; false at its end.
bool readAll(char* out, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::read(STDIN_FILENO, out, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

struct Request {
    std::uint32_t type = 0;
    std::string payload;
};

std::optional<Request> nextRequest() {
    char header[recordHeaderBytes];
    if (!readAll(header, sizeof header)) return std::nullopt;
    const auto decoded = decodeHeader(std::string_view(header, sizeof header));
    // Requests are small; anything else is not our parent speaking.
    constexpr std::uint64_t maxRequestBytes = 1 << 20;
    if (!decoded || decoded->second > maxRequestBytes) return std::nullopt;
    Request request{decoded->first, std::string(static_cast<std::size_t>(decoded->second), '\0')};
    if (!readAll(request.payload.data(), request.payload.size())) return std::nullopt;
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

// The images drawn on a page, from a second reading of the file: the page
// image API of the PDF library's GLib interface reports where every image is
// drawn, and, for the large ones, their own pixel size. The file is opened
// for it when a page first asks.
class ImageCensus {
public:
    explicit ImageCensus(std::string file) : file(std::move(file)) {}
    ~ImageCensus() {
        if (document) g_object_unref(document);
    }
    ImageCensus(const ImageCensus&) = delete;
    ImageCensus& operator=(const ImageCensus&) = delete;

    std::vector<PlacedImage> images(int index) {
        std::vector<PlacedImage> placed;
        if (!opened) open();
        if (!document) return placed;
        std::unique_ptr<PopplerPage, decltype(&g_object_unref)> page(poppler_document_get_page(document, index),
                                                                     &g_object_unref);
        if (!page) return placed;
        double width = 0, height = 0;
        poppler_page_get_size(page.get(), &width, &height);
        if (!(width > 0) || !(height > 0)) return placed;
        GList* mapping = poppler_page_get_image_mapping(page.get());
        for (GList* entry = mapping; entry; entry = entry->next) {
            const auto* image = static_cast<const PopplerImageMapping*>(entry->data);
            const double w = std::clamp(std::max(image->area.x1, image->area.x2), 0.0, width) -
                             std::clamp(std::min(image->area.x1, image->area.x2), 0.0, width);
            const double h = std::clamp(std::max(image->area.y1, image->area.y2), 0.0, height) -
                             std::clamp(std::min(image->area.y1, image->area.y2), 0.0, height);
            PlacedImage found{w * h / (width * height), 0};
            if (found.pageShare >= textCarryingPageShare && w > 0 && h > 0) {
                // Only large images are decoded, to learn their resolution.
                if (cairo_surface_t* pixels = poppler_page_get_image(page.get(), image->image_id)) {
                    const double area = static_cast<double>(cairo_image_surface_get_width(pixels)) *
                                        static_cast<double>(cairo_image_surface_get_height(pixels));
                    found.pixelsPerInch = std::sqrt(area / ((w / 72) * (h / 72)));
                    cairo_surface_destroy(pixels);
                }
            }
            placed.push_back(found);
        }
        poppler_page_free_image_mapping(mapping);
        return placed;
    }

private:
    void open() {
        opened = true;
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        GError* error = nullptr;
        document = poppler_document_new_from_fd(fd, "", &error); // takes the descriptor
        if (error) g_error_free(error);
    }

    std::string file;
    bool opened = false;
    PopplerDocument* document = nullptr;
};

// A page's text-layer text, words and possible images, read in one run where
// the core opened the file and through PdfDocument where it didn't.
ScannedPage scanPage(const PdfDocument& document, PdfPageScan& scan, int index) {
    if (auto scanned = scan.scan(index)) return std::move(*scanned);
    return {document.pageText(index).value_or(""), document.pageWords(index), true};
}

std::optional<std::string> png(const std::optional<Bitmap>& bitmap) {
    return bitmap ? encodePng(*bitmap, pagePngLevel) : std::nullopt;
}

// A page's text layer: its text, its lines, the images it draws and whether
// the layer is usable (PdfPageRoads.hpp).
struct PageLayer {
    std::string text;
    std::vector<RecognizedLine> lines;
    std::vector<PlacedImage> images;
    bool usable = false;
};

PageLayer layerOf(const PdfDocument& document, PdfPageScan& scan, ImageCensus& census, int index) {
    auto scanned = scanPage(document, scan, index);
    PageLayer layer{std::move(scanned.text), layerLines(scanned.words), {}, false};
    if (scanned.mayDrawImages) layer.images = census.images(index);
    layer.usable = usableTextLayer(layer.lines, layer.images);
    return layer;
}

PageRecord readPage(const PdfDocument& document, PageLayer layer, int index, const DocumentRequest& options) {
    PageRecord page;
    page.index = index;
    page.text = std::move(layer.text);
    if (layer.usable) {
        page.road = PageRoad::textLayer;
        page.lines = std::move(layer.lines);
        if (options.pageImages) {
            const auto full = renderPage(document, index, options.lowRes);
            page.pageImagePng = png(full).value_or("");
            if (full && options.thumbnailWidth > 0)
                page.thumbnailPng = thumbnailPngData(*full, options.thumbnailWidth).value_or("");
        }
        return page;
    }
    const auto bounds = document.pageBounds(index).value_or(PageSize{});
    const double scale = recognitionScale(bounds, layer.images, options.lowRes);
    auto rendered = scale > 0 ? document.renderPage(index, bounds.width * scale, bounds.height * scale) : std::nullopt;
    if (!rendered) {
        page.road = PageRoad::unrenderable;
        return page;
    }
    page.road = PageRoad::recognise;
    page.gray = grayOf(*rendered);
    if (options.thumbnailWidth > 0)
        page.thumbnailPng = thumbnailPngData(*rendered, options.thumbnailWidth).value_or("");
    if (options.pageImages) {
        const auto size = renderSize(bounds, options.lowRes);
        if (std::lround(size.width) == rendered->width && std::lround(size.height) == rendered->height)
            page.pageImagePng = png(rendered).value_or("");
        else
            page.pageImagePng = png(renderPage(document, index, options.lowRes)).value_or("");
    }
    return page;
}

// Opens the document at `path` and writes its document record; a document
// that can't be read page by page is answered in full (document and end
// record) and gives nullptr.
std::unique_ptr<PdfDocument> openAnswering(const std::string& path) {
    auto document = PdfDocument::open(path);
    if (!document) {
        writeAll(encodeRecord(DocumentRecord{Opening::cannotOpen, 0}));
        writeAll(encodeEndRecord());
        return nullptr;
    }
    const int pageCount = document->pageCount();
    if (pageCount == 0 || document->isLocked() || (document->isEncrypted() && !document->unlock(""))) {
        writeAll(encodeRecord(DocumentRecord{Opening::locked, 0}));
        writeAll(encodeEndRecord());
        return nullptr;
    }
    writeAll(encodeRecord(DocumentRecord{Opening::opened, pageCount}));
    return document;
}

void readDocument(const DocumentRequest& request) {
    const auto document = openAnswering(request.path);
    if (!document) return;
    const int pageCount = document->pageCount();
    PdfPageScan scan(request.path);
    ImageCensus census(request.path);
    bool recognitionEnded = false; // a page could not be rendered: the rest only give their text
    for (int i = 0; i < pageCount; ++i) {
        PageRecord page;
        if (recognitionEnded) {
            page.index = i;
            page.road = PageRoad::skipped;
            page.text = scanPage(*document, scan, i).text;
        } else {
            auto layer = layerOf(*document, scan, census, i);
            if (request.stopAtPageToRecognise && !layer.usable) {
                writeAll(encodeRecord(PageToRecogniseRecord{i}));
                break;
            }
            page = readPage(*document, std::move(layer), i, request);
            recognitionEnded = page.road == PageRoad::unrenderable;
        }
        writeAll(encodeRecord(page));
    }
    writeAll(encodeEndRecord());
}

// The document of the last preview, kept open while its file is unchanged.
class PreviewDocument {
public:
    PdfDocument* open(const std::string& path) {
        struct stat now {};
        if (::stat(path.c_str(), &now) != 0) {
            document.reset();
            return nullptr;
        }
        if (!document || path != openPath || !sameFile(now)) {
            document = PdfDocument::open(path);
            openPath = path;
            identity = now;
        }
        return document.get();
    }

private:
    bool sameFile(const struct stat& now) const {
        return now.st_dev == identity.st_dev && now.st_ino == identity.st_ino && now.st_size == identity.st_size &&
               now.st_mtim.tv_sec == identity.st_mtim.tv_sec && now.st_mtim.tv_nsec == identity.st_mtim.tv_nsec;
    }

    std::unique_ptr<PdfDocument> document;
    std::string openPath;
    struct stat identity {};
};

PreviewRecord preview(PreviewDocument& documents, const PreviewRequest& request) {
    PdfDocument* document = documents.open(request.path);
    if (!document) return {PreviewOutcome::cannotOpen, {}};
    if (document->pageCount() == 0 || document->isLocked() || (document->isEncrypted() && !document->unlock("")))
        return {PreviewOutcome::locked, {}};
    std::optional<Bitmap> page;
    if (request.thumbnailWidth > 0) {
        const auto bounds = document->pageBounds(request.pageIndex);
        const auto size = bounds ? thumbnailSize(bounds->width, bounds->height, request.thumbnailWidth) : PageSize{};
        if (size.width > 0) page = document->renderPage(request.pageIndex, size.width, size.height);
    } else {
        page = renderPage(*document, request.pageIndex, request.lowRes);
    }
    if (!page) return {PreviewOutcome::noPage, {}};
    return {PreviewOutcome::rendered, std::move(*page)};
}

} // namespace

int main(int argc, char** argv) {
    // Die with the application, also when it is killed. The application names
    // its own process id as the argument: another parent means it ended before
    // the line above took effect. (Comparing with 1 would refuse every
    // document of an application that is itself pid 1, as in a container.)
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (argc != 2 || std::to_string(::getppid()) != argv[1]) return 1;
    PreviewDocument previews;
    while (const auto request = nextRequest()) {
        if (request->type == requestRecordType) {
            const auto document = decodeRequest(request->payload);
            if (!document) return 1;
            readDocument(*document);
        } else if (request->type == previewRequestRecordType) {
            const auto page = decodePreviewRequest(request->payload);
            if (!page) return 1;
            writeAll(encodeRecord(preview(previews, *page)));
        } else {
            return 1;
        }
    }
    return 0;
}
