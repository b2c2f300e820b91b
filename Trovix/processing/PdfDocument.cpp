// PdfDocument on poppler-cpp — see PdfDocument.hpp.
#include "Trovix/processing/PdfDocument.hpp"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace trovix::processing {
namespace {

// Rendered bitmaps never exceed this on either side, whatever the caller asks.
constexpr double maxRenderSide = 16384;

/// A PDF of one empty page, its cross-reference table at the right offsets.
std::string emptyPdf() {
    const std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>",
                                           "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1 1] >>"};
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const std::size_t offset : offsets) {
        const std::string digits = std::to_string(offset);
        pdf += std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

void quietPoppler() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Damaged files make poppler report every repair on standard error; the
        // outcome reaches the caller as a failed open or an empty page instead.
        poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
        // poppler builds its global parameters (font and encoding tables) when
        // the first document opens and drops them when the last one closes;
        // one small document kept for the whole process builds them once
        // instead of at every open (a search opens its hits one by one).
        // Both live until the process ends, held here (so leak checkers see
        // them held, not lost).
        static const auto* bytes = new std::string(emptyPdf());
        [[maybe_unused]] static const auto* kept =
            poppler::document::load_from_raw_data(bytes->data(), static_cast<int>(bytes->size()));
    });
}

std::string utf8(const poppler::ustring& text) {
    const auto bytes = text.to_utf8();
    return std::string(bytes.begin(), bytes.end());
}

/// The page as it is shown: its crop box, which poppler draws and lays the
/// words out in, turned by the page's rotation.
PageSize shownSize(const poppler::page& page) {
    const auto box = page.page_rect(poppler::crop_box);
    PageSize size{std::abs(box.width()), std::abs(box.height())};
    const auto orientation = page.orientation();
    if (orientation == poppler::page::landscape || orientation == poppler::page::seascape)
        std::swap(size.width, size.height);
    return size;
}

} // namespace

struct PdfDocument::Native {
    mutable std::mutex mutex;
    std::string data; // bytes of documents opened from memory; poppler reads them in place
    std::unique_ptr<poppler::document> document;

    // poppler's page functions crash on a locked document (its catalog is
    // not read yet), so every page access asks for the lock first.
    int pages() const { return document->is_locked() ? 0 : std::max(0, document->pages()); }

    std::unique_ptr<poppler::page> page(int index) const {
        if (index < 0 || index >= pages()) return nullptr;
        return std::unique_ptr<poppler::page>(document->create_page(index));
    }
};

PdfDocument::PdfDocument(std::unique_ptr<Native> n) : native(std::move(n)) {}
PdfDocument::~PdfDocument() = default;

std::unique_ptr<PdfDocument> PdfDocument::open(const std::filesystem::path& path) {
    quietPoppler();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return nullptr;
    auto native = std::make_unique<Native>();
    native->document.reset(poppler::document::load_from_file(path.string()));
    if (!native->document) return nullptr;
    return std::unique_ptr<PdfDocument>(new PdfDocument(std::move(native)));
}

std::unique_ptr<PdfDocument> PdfDocument::openData(std::string bytes) {
    quietPoppler();
    if (bytes.empty()) return nullptr;
    auto native = std::make_unique<Native>();
    native->data = std::move(bytes);
    native->document.reset(
        poppler::document::load_from_raw_data(native->data.data(), static_cast<int>(native->data.size())));
    if (!native->document) return nullptr;
    return std::unique_ptr<PdfDocument>(new PdfDocument(std::move(native)));
}

int PdfDocument::pageCount() const {
    std::lock_guard lock(native->mutex);
    return native->pages();
}

bool PdfDocument::isLocked() const {
    std::lock_guard lock(native->mutex);
    return native->document->is_locked();
}

bool PdfDocument::isEncrypted() const {
    std::lock_guard lock(native->mutex);
    return native->document->is_encrypted();
}

bool PdfDocument::unlock(const std::string& password) {
    std::lock_guard lock(native->mutex);
    if (!native->document->is_locked()) return true;
    // poppler's unlock answers whether the document is still locked.
    return !native->document->unlock(password, password);
}

std::optional<std::string> PdfDocument::pageText(int index) const {
    std::lock_guard lock(native->mutex);
    if (native->document->is_locked()) return std::nullopt;
    auto page = native->page(index);
    if (!page) return std::nullopt;
    return utf8(page->text());
}

std::vector<PageWord> PdfDocument::pageWords(int index) const {
    std::lock_guard lock(native->mutex);
    std::vector<PageWord> words;
    if (native->document->is_locked()) return words;
    auto page = native->page(index);
    if (!page) return words;
    // poppler lays the words out in the shown page, y downwards.
    const auto [width, height] = shownSize(*page);
    if (width <= 0 || height <= 0) return words;
    for (const auto& word : page->text_list()) {
        const auto bounds = word.bbox();
        auto text = utf8(word.text());
        if (text.empty()) continue;
        words.push_back({std::move(text), bounds.left() / width, 1.0 - bounds.bottom() / height,
                         bounds.right() / width, 1.0 - bounds.top() / height, word.has_space_after(),
                         word.rotation() == 0});
    }
    return words;
}

std::optional<PageSize> PdfDocument::pageBounds(int index) const {
    std::lock_guard lock(native->mutex);
    auto page = native->page(index);
    if (!page) return std::nullopt;
    return shownSize(*page);
}

std::optional<Bitmap> PdfDocument::renderPage(int index, double width, double height) const {
    if (!(width >= 1 && height >= 1) || width > maxRenderSide || height > maxRenderSide) return std::nullopt;
    std::lock_guard lock(native->mutex);
    if (native->document->is_locked()) return std::nullopt;
    auto page = native->page(index);
    if (!page) return std::nullopt;
    const auto [pageWidth, pageHeight] = shownSize(*page);
    if (!(pageWidth > 0) || !(pageHeight > 0)) return std::nullopt;

    poppler::page_renderer renderer;
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    renderer.set_image_format(poppler::image::format_argb32);
    renderer.set_paper_color(0xffffffff);
    const double xres = 72.0 * width / pageWidth;
    const double yres = 72.0 * height / pageHeight;
    poppler::image image = renderer.render_page(page.get(), xres, yres);
    if (!image.is_valid() || image.width() <= 0 || image.height() <= 0) return std::nullopt;

    Bitmap bitmap;
    bitmap.width = image.width();
    bitmap.height = image.height();
    bitmap.rgba.resize(static_cast<std::size_t>(bitmap.width) * static_cast<std::size_t>(bitmap.height) * 4);
    const char* source = image.const_data();
    const int stride = image.bytes_per_row();
    for (int y = 0; y < bitmap.height; ++y) {
        // argb32 is stored native-endian: B, G, R, A in memory; paper is opaque,
        // so the premultiplied values are the straight ones.
        const auto* in = reinterpret_cast<const unsigned char*>(source + static_cast<std::ptrdiff_t>(y) * stride);
        auto* out = bitmap.rgba.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(bitmap.width) * 4;
        for (int x = 0; x < bitmap.width; ++x, in += 4, out += 4) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            out[3] = 255;
        }
    }
    return bitmap;
}

} // namespace trovix::processing
