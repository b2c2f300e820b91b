// One-page text PDFs on cairo and pango — see TextToPdfGenerator.hpp.
#include "Trovix/processing/TextToPdfGenerator.hpp"

#include "UlaTools/Utf8.hpp"

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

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
        baseDirection = pango_context_get_base_dir(pango_layout_get_context(layout.get()));
    }
    bool usable() const { return layout != nullptr; }

    /// The context's own base direction, which a layout of a whole text
    /// gives a text without any strong character.
    PangoDirection baseDirection = PANGO_DIRECTION_NEUTRAL;
};

// A line's text and its ink in layout units from the frame's top left, on
// the page: normalised, with y growing upwards.
DrawnLine drawnLine(std::string text, const PangoRectangle& ink) {
    auto x = [](int units) { return (margin + static_cast<double>(units) / PANGO_SCALE) / pageWidth; };
    auto y = [](int units) { return 1.0 - (margin + static_cast<double>(units) / PANGO_SCALE) / pageHeight; };
    return {std::move(text), x(ink.x), y(ink.y + ink.height), x(ink.x + ink.width), y(ink.y)};
}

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
        if (drawnLines && ink.width > 0 && ink.height > 0)
            drawnLines->push_back(drawnLine(
                text.string.substr(static_cast<std::size_t>(line->start_index), static_cast<std::size_t>(line->length)),
                ink));
    } while (pango_layout_iter_next_line(iter.get()));
}

// The calling thread's page for laying texts out without drawing them, made
// again when it could not be made before.
TextPageLayout& threadPage() {
    thread_local std::optional<TextPageLayout> page;
    if (!page || !page->usable())
        page.emplace(cairo_pdf_surface_create_for_stream(dropBytes, nullptr, pageWidth, pageHeight));
    return *page;
}

// A paragraph of a text as pango's layout splits it, and, for a paragraph
// without a strong character of its own, the direction it takes from the
// text (neutral for one that has its own).
struct Paragraph {
    std::size_t start = 0;
    std::size_t length = 0; ///< without the separator
    PangoDirection inherited = PANGO_DIRECTION_NEUTRAL;
};

PangoDirection firstStrongDirection(const char* text, std::size_t length) {
    // The function pango's layout asks for each paragraph's direction.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    return pango_find_base_dir(text, static_cast<int>(length));
    G_GNUC_END_IGNORE_DEPRECATIONS
}

// The paragraphs of `text` as a layout of the whole text has them: each
// separator (line feed, carriage return, both, U+2029) ends one (the empty
// one after a final separator leaves no ink and is left out). A paragraph
// without a strong character takes the direction of the last one before it
// that has one, and the first ones the direction of the text's first strong
// character. nullopt where paragraphs laid out alone would not give the whole
// text's lines: a text pango cuts or mends first (a NUL, bytes that are not
// UTF-8), and a paragraph that starts with a combining mark, which the whole
// text's layout shapes with the character before it.
std::optional<std::vector<Paragraph>> paragraphsOf(const std::string& text) {
    if (text.find('\0') != std::string::npos || !ula::isValidUtf8(text)) return std::nullopt;
    std::vector<Paragraph> paragraphs;
    PangoDirection previous = firstStrongDirection(text.data(), text.size());
    std::size_t start = 0;
    for (;;) {
        int end = 0, next = 0;
        const auto left = static_cast<int>(text.size() - start);
        pango_find_paragraph_boundary(text.data() + start, left, &end, &next);
        Paragraph paragraph{start, static_cast<std::size_t>(end), PANGO_DIRECTION_NEUTRAL};
        if (start > 0 && paragraph.length > 0 && g_unichar_ismark(g_utf8_get_char(text.data() + start)))
            return std::nullopt;
        const PangoDirection own = firstStrongDirection(text.data() + start, paragraph.length);
        if (own == PANGO_DIRECTION_NEUTRAL)
            paragraph.inherited = previous;
        else
            previous = own;
        paragraphs.push_back(paragraph);
        if (next >= left) return paragraphs;
        start += static_cast<std::size_t>(next);
    }
}

// One laid-out line of a paragraph, in layout units from the paragraph's top.
struct ParagraphLine {
    std::size_t start = 0; ///< in the whole text
    std::size_t length = 0;
    PangoRectangle ink{};
    PangoRectangle logical{};
};

struct LaidOutParagraph {
    std::vector<ParagraphLine> lines;
    int height = 0; ///< of all its lines, layout units
};

// Lays one paragraph out as the whole text's layout lays it out, on the
// calling thread's page.
LaidOutParagraph layOutParagraph(const AttributedText& text, const Paragraph& paragraph) {
    auto& page = threadPage();
    LaidOutParagraph laidOut;
    if (!page.usable()) return laidOut;
    PangoLayout* layout = page.layout.get();
    // A paragraph with a strong character finds its direction as in the
    // whole text's layout. One without takes the inherited direction, and
    // when that is right to left, the whole text's layout sets its lines to
    // the right, as its other right-to-left lines: the page's own direction
    // stays left to right there, and the alignment swaps for such a line.
    const bool rightToLeft = paragraph.inherited == PANGO_DIRECTION_RTL;
    const PangoDirection direction = rightToLeft ? PANGO_DIRECTION_RTL : page.baseDirection;
    PangoContext* context = pango_layout_get_context(layout);
    if (pango_context_get_base_dir(context) != direction) {
        pango_context_set_base_dir(context, direction);
        pango_layout_context_changed(layout);
    }
    pango_layout_set_alignment(layout, rightToLeft ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT);
    std::unique_ptr<PangoFontDescription, FontDeleter> font(
        pango_font_description_from_string(text.fontFamily.c_str()));
    pango_font_description_set_absolute_size(font.get(), text.fontSize * PANGO_SCALE);
    pango_layout_set_font_description(layout, font.get());
    pango_layout_set_text(layout, text.string.c_str() + paragraph.start, static_cast<int>(paragraph.length));
    std::unique_ptr<PangoLayoutIter, IterDeleter> iter(pango_layout_get_iter(layout));
    do {
        ParagraphLine line;
        pango_layout_iter_get_line_extents(iter.get(), &line.ink, &line.logical);
        const PangoLayoutLine* laid = pango_layout_iter_get_line_readonly(iter.get());
        line.start = paragraph.start + static_cast<std::size_t>(laid->start_index);
        line.length = static_cast<std::size_t>(laid->length);
        laidOut.lines.push_back(line);
    } while (pango_layout_iter_next_line(iter.get()));
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    laidOut.height = logical.height;
    return laidOut;
}

} // namespace

std::optional<std::vector<DrawnLine>> TextToPdfGenerator::drawnLines(const AttributedText& text) {
    // Every short text of a folder is laid out here, paragraph by paragraph
    // (pango breaks a paragraph's lines on its own, so the lines are those of
    // the whole text's layout) on the calling thread's page and layout, which
    // it keeps: the PDF surface, its fonts and the layout's context are made
    // once, not for every text. The paragraphs are laid out one after another
    // until the frame is full, on the caller's thread: texts are laid out side
    // by side, one a job, and a paragraph is too little work to hand to
    // another thread (waking it cost more than the layout).
    std::vector<DrawnLine> lines;
    if (text.string.empty()) return lines;
    const auto paragraphs = paragraphsOf(text.string);
    if (!paragraphs) {
        auto& page = threadPage();
        if (!page.usable()) return std::nullopt;
        layOutLines(page, text, false, &lines);
        return lines;
    }
    int top = 0; // the paragraph's top in the frame, layout units
    for (const auto& each : *paragraphs) {
        const LaidOutParagraph paragraph = layOutParagraph(text, each);
        if (paragraph.lines.empty()) return std::nullopt; // no page to lay it out on
        for (const auto& line : paragraph.lines) {
            PangoRectangle ink = line.ink;
            const PangoRectangle& logical = line.logical;
            if (top + logical.y + logical.height > static_cast<int>(frameHeight * PANGO_SCALE)) return lines;
            if (ink.width > 0 && ink.height > 0) {
                ink.y += top;
                lines.push_back(drawnLine(text.string.substr(line.start, line.length), ink));
            }
        }
        top += paragraph.height;
    }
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
