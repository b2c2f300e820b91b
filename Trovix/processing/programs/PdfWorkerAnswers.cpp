// What the PDF worker answers to a request — see PdfWorkerAnswers.hpp and,
// for how a document is read, PdfWorker.cpp.
#include "Trovix/processing/programs/PdfWorkerAnswers.hpp"

#include "Trovix/processing/internal/PageRendering.hpp"
#include "Trovix/processing/internal/PdfPageRoads.hpp"
#include "Trovix/processing/internal/PngCodec.hpp"
#include "Trovix/processing/programs/PdfPageScan.hpp"

#include <cairo.h>
#include <fcntl.h>
#include <glib/poppler.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace trovix::processing {

using namespace internal;

namespace {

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
std::unique_ptr<PdfDocument> openAnswering(const std::string& path, const RecordWriter& write) {
    auto document = PdfDocument::open(path);
    if (!document) {
        write(encodeRecord(DocumentRecord{Opening::cannotOpen, 0}));
        write(encodeEndRecord());
        return nullptr;
    }
    const int pageCount = document->pageCount();
    if (pageCount == 0 || document->isLocked() || (document->isEncrypted() && !document->unlock(""))) {
        write(encodeRecord(DocumentRecord{Opening::locked, 0}));
        write(encodeEndRecord());
        return nullptr;
    }
    write(encodeRecord(DocumentRecord{Opening::opened, pageCount}));
    return document;
}

// The name under which the PDF library opens exactly the open `file`.
std::string nameOf(int file) {
    return "/proc/self/fd/" + std::to_string(file);
}

} // namespace

void answerDocumentRequest(const DocumentRequest& request, int file, const RecordWriter& write) {
    const auto document = openAnswering(file >= 0 ? nameOf(file) : std::string(), write);
    if (!document) return;
    const int pageCount = document->pageCount();
    PdfPageScan scan(nameOf(file));
    ImageCensus census(nameOf(file));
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
                write(encodeRecord(PageToRecogniseRecord{i}));
                break;
            }
            page = readPage(*document, std::move(layer), i, request);
            recognitionEnded = page.road == PageRoad::unrenderable;
        }
        write(encodeRecord(page));
    }
    write(encodeEndRecord());
}

PdfDocument* PreviewDocuments::open(int file) {
    struct stat now {};
    if (file < 0 || ::fstat(file, &now) != 0) {
        document.reset();
        return nullptr;
    }
    if (!document || !sameFile(now)) {
        document = PdfDocument::open(nameOf(file));
        identity = now;
    }
    return document.get();
}

bool PreviewDocuments::sameFile(const struct stat& now) const {
    return now.st_dev == identity.st_dev && now.st_ino == identity.st_ino && now.st_size == identity.st_size &&
           now.st_mtim.tv_sec == identity.st_mtim.tv_sec && now.st_mtim.tv_nsec == identity.st_mtim.tv_nsec;
}

PreviewRecord answerPreviewRequest(PreviewDocuments& documents, const PreviewRequest& request, int file) {
    PdfDocument* document = documents.open(file);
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

} // namespace trovix::processing
