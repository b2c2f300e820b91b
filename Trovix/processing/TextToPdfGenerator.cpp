// One-page text PDFs on cairo and pango — see TextToPdfGenerator.hpp.
#include "Trovix/processing/TextToPdfGenerator.hpp"

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <memory>
#include <optional>

namespace trovix::processing {
namespace {

constexpr double pageWidth = 612;
constexpr double pageHeight = 792;
constexpr double margin = 10;
constexpr double frameWidth = 592;
constexpr double frameHeight = 772;

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
struct LayoutDeleter {
    void operator()(PangoLayout* l) const { g_object_unref(l); }
};
struct FontDeleter {
    void operator()(PangoFontDescription* f) const { pango_font_description_free(f); }
};
struct IterDeleter {
    void operator()(PangoLayoutIter* i) const { pango_layout_iter_free(i); }
};

cairo_status_t dropBytes(void*, const unsigned char*, unsigned int) { return CAIRO_STATUS_SUCCESS; }

// A layout on a PDF page, so that texts are measured with the PDF's font
// options (no hinting, unrounded glyph positions) exactly as they are drawn.
struct TextPageLayout {
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface;
    std::unique_ptr<cairo_t, ContextDeleter> cr;
    std::unique_ptr<PangoLayout, LayoutDeleter> layout;

    explicit TextPageLayout(cairo_surface_t* pdfSurface) : surface(pdfSurface) {
        if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return;
        cr.reset(cairo_create(surface.get()));
        if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return;
        layout.reset(pango_cairo_create_layout(cr.get()));
        pango_layout_set_width(layout.get(), static_cast<int>(frameWidth * PANGO_SCALE));
        pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    }
    bool usable() const { return layout != nullptr; }
};

// Lays `text` out on `page` and walks its lines while they fit into the
// frame (the frame holds whole lines only, and what doesn't fit is left
// out): with `draw` each line is drawn, and with `drawnLines` every line
// that leaves ink is added to it.
void layOutLines(const TextPageLayout& page, const AttributedText& text, bool draw, std::vector<DrawnLine>* drawnLines) {
    PangoLayout* layout = page.layout.get();
    cairo_t* cr = page.cr.get();
    std::unique_ptr<PangoFontDescription, FontDeleter> font(pango_font_description_from_string(text.fontFamily.c_str()));
    pango_font_description_set_absolute_size(font.get(), text.fontSize * PANGO_SCALE);
    pango_layout_set_font_description(layout, font.get());
    pango_layout_set_text(layout, text.string.c_str(), static_cast<int>(text.string.size()));

    cairo_set_source_rgb(cr, 0, 0, 0);
    std::unique_ptr<PangoLayoutIter, IterDeleter> iter(pango_layout_get_iter(layout));
    do {
        PangoRectangle ink;
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(iter.get(), &ink, &logical);
        if (logical.y + logical.height > static_cast<int>(frameHeight * PANGO_SCALE)) break;
        PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter.get());
        if (draw) {
            const double baseline = static_cast<double>(pango_layout_iter_get_baseline(iter.get())) / PANGO_SCALE;
            cairo_move_to(cr, margin + static_cast<double>(logical.x) / PANGO_SCALE, margin + baseline);
            pango_cairo_show_layout_line(cr, line);
        }
        if (drawnLines && ink.width > 0 && ink.height > 0) {
            // Layout units from the frame's top left; the page's y grows upwards.
            auto x = [](int units) { return (margin + static_cast<double>(units) / PANGO_SCALE) / pageWidth; };
            auto y = [](int units) { return 1.0 - (margin + static_cast<double>(units) / PANGO_SCALE) / pageHeight; };
            drawnLines->push_back({text.string.substr(static_cast<std::size_t>(line->start_index),
                                                      static_cast<std::size_t>(line->length)),
                                   x(ink.x), y(ink.y + ink.height), x(ink.x + ink.width), y(ink.y)});
        }
    } while (pango_layout_iter_next_line(iter.get()));
}

} // namespace

std::optional<std::vector<DrawnLine>> TextToPdfGenerator::drawnLines(const AttributedText& text) {
    // Every short text of a folder is laid out here, so each thread keeps
    // one page and its layout: the PDF surface, its fonts and the layout's
    // context are made once, not for every text (making and finishing a PDF
    // surface cost more than laying out a note).
    thread_local std::optional<TextPageLayout> page;
    if (!page || !page->usable())
        page.emplace(cairo_pdf_surface_create_for_stream(dropBytes, nullptr, pageWidth, pageHeight));
    if (!page->usable()) return std::nullopt;
    std::vector<DrawnLine> lines;
    if (!text.string.empty()) layOutLines(*page, text, false, &lines);
    return lines;
}

std::optional<std::string> TextToPdfGenerator::pdfData(const AttributedText& text,
                                                       std::vector<DrawnLine>* drawnLines) {
    std::string bytes;
    const TextPageLayout page(cairo_pdf_surface_create_for_stream(appendBytes, &bytes, pageWidth, pageHeight));
    if (!page.usable()) return std::nullopt;
    if (!text.string.empty()) layOutLines(page, text, true, drawnLines);
    cairo_show_page(page.cr.get());
    cairo_surface_finish(page.surface.get());
    if (cairo_surface_status(page.surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    return bytes;
}

} // namespace trovix::processing
