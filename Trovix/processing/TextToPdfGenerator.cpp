// One-page text PDFs on cairo and pango — see TextToPdfGenerator.hpp.
#include "Trovix/processing/TextToPdfGenerator.hpp"

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <memory>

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

} // namespace

std::optional<std::vector<DrawnLine>> TextToPdfGenerator::drawnLines(const AttributedText& text) {
    std::vector<DrawnLine> lines;
    if (!layOut(text, false, &lines)) return std::nullopt;
    return lines;
}

std::optional<std::string> TextToPdfGenerator::pdfData(const AttributedText& text,
                                                       std::vector<DrawnLine>* drawnLines) {
    return layOut(text, true, drawnLines);
}

std::optional<std::string> TextToPdfGenerator::layOut(const AttributedText& text, bool draw,
                                                      std::vector<DrawnLine>* drawnLines) {
    std::string bytes;
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
        cairo_pdf_surface_create_for_stream(draw ? appendBytes : dropBytes, &bytes, pageWidth, pageHeight));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    std::unique_ptr<cairo_t, ContextDeleter> cr(cairo_create(surface.get()));
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;

    if (!text.string.empty()) {
        std::unique_ptr<PangoLayout, LayoutDeleter> layout(pango_cairo_create_layout(cr.get()));
        std::unique_ptr<PangoFontDescription, FontDeleter> font(
            pango_font_description_from_string(text.fontFamily.c_str()));
        pango_font_description_set_absolute_size(font.get(), text.fontSize * PANGO_SCALE);
        pango_layout_set_font_description(layout.get(), font.get());
        pango_layout_set_width(layout.get(), static_cast<int>(frameWidth * PANGO_SCALE));
        pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
        pango_layout_set_text(layout.get(), text.string.c_str(), static_cast<int>(text.string.size()));

        // Lines are drawn one by one while they fit into the frame: the frame
        // holds whole lines only, and what doesn't fit is left out.
        cairo_set_source_rgb(cr.get(), 0, 0, 0);
        std::unique_ptr<PangoLayoutIter, IterDeleter> iter(pango_layout_get_iter(layout.get()));
        do {
            PangoRectangle ink;
            PangoRectangle logical;
            pango_layout_iter_get_line_extents(iter.get(), &ink, &logical);
            if (logical.y + logical.height > static_cast<int>(frameHeight * PANGO_SCALE)) break;
            const double baseline = static_cast<double>(pango_layout_iter_get_baseline(iter.get())) / PANGO_SCALE;
            cairo_move_to(cr.get(), margin + static_cast<double>(logical.x) / PANGO_SCALE, margin + baseline);
            PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter.get());
            if (draw) pango_cairo_show_layout_line(cr.get(), line);
            if (drawnLines && ink.width > 0 && ink.height > 0) {
                // Layout units from the frame's top left; the page's y grows upwards.
                auto x = [](int units) { return (margin + static_cast<double>(units) / PANGO_SCALE) / pageWidth; };
                auto y = [](int units) {
                    return 1.0 - (margin + static_cast<double>(units) / PANGO_SCALE) / pageHeight;
                };
                drawnLines->push_back({text.string.substr(static_cast<std::size_t>(line->start_index),
                                                          static_cast<std::size_t>(line->length)),
                                       x(ink.x), y(ink.y + ink.height), x(ink.x + ink.width), y(ink.y)});
            }
        } while (pango_layout_iter_next_line(iter.get()));
    }
    if (draw) cairo_show_page(cr.get());
    cr.reset();
    cairo_surface_finish(surface.get());
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    return bytes;
}

} // namespace trovix::processing
