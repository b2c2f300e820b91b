// One-page text PDFs on cairo and pango — see TextToPdfGenerator.hpp.
#include "Trovix/processing/TextToPdfGenerator.hpp"

#include "UlaTools/Utf8.hpp"

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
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
struct ItemDeleter {
    void operator()(PangoItem* i) const { pango_item_free(i); }
};
struct GlyphsDeleter {
    void operator()(PangoGlyphString* g) const { pango_glyph_string_free(g); }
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

// A paragraph of plain words: the pieces between which pango's line
// breaking finds an opportunity only after blanks, so that each line ends
// after the blanks of one of them. The words are ASCII letters and digits,
// the letters of Latin-1, the euro sign and ". , : ;"; separators, digits and
// the euro sign go only where no rule of line breaking finds an opportunity
// beside them (a separator follows no blank, a separator before a digit
// follows a digit, the euro sign stands between digits, separators and
// blanks). Each word keeps the blanks after it.
struct Word {
    std::size_t start = 0; ///< in the paragraph
    std::size_t length = 0; ///< with its blanks
};

enum class CharacterKind { none, letter, digit, separator, euro, blank };

// The kind of the character at `at` of `text` and its length in bytes;
// `none` for any other character.
CharacterKind characterKind(std::string_view text, std::size_t at, std::size_t& length) {
    const auto c = static_cast<unsigned char>(text[at]);
    length = 1;
    if (c == ' ') return CharacterKind::blank;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return CharacterKind::letter;
    if (c >= '0' && c <= '9') return CharacterKind::digit;
    if (c == '.' || c == ',' || c == ':' || c == ';') return CharacterKind::separator;
    const auto next = [&](std::size_t i) { return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0; };
    if (c == 0xC3 && next(1) >= 0x80 && next(1) <= 0xBF && next(1) != 0x97 && next(1) != 0xB7) {
        length = 2; // U+00C0 to U+00FF without the multiplication and division signs
        return CharacterKind::letter;
    }
    if (c == 0xE2 && next(1) == 0x82 && next(2) == 0xAC) {
        length = 3; // U+20AC
        return CharacterKind::euro;
    }
    return CharacterKind::none;
}

// The words of `paragraph`, or nullopt when it is not made of plain words
// only (or has no letter, starts with a blank or is empty): such a paragraph
// is laid out by pango itself.
std::optional<std::vector<Word>> plainWords(std::string_view paragraph) {
    std::vector<Word> words;
    bool letters = false;
    CharacterKind before = CharacterKind::blank; // the kinds of the two characters before
    CharacterKind previous = CharacterKind::blank;
    for (std::size_t at = 0; at < paragraph.size();) {
        std::size_t length = 0;
        const CharacterKind kind = characterKind(paragraph, at, length);
        switch (kind) {
        case CharacterKind::none: return std::nullopt;
        case CharacterKind::blank:
            if (words.empty()) return std::nullopt;
            break;
        case CharacterKind::letter:
            letters = true;
            if (previous == CharacterKind::euro) return std::nullopt;
            break;
        case CharacterKind::digit:
            if (previous == CharacterKind::separator && before != CharacterKind::digit) return std::nullopt;
            break;
        case CharacterKind::euro:
            if (previous != CharacterKind::blank && previous != CharacterKind::digit) return std::nullopt;
            break;
        case CharacterKind::separator:
            // No break comes before a separator, not even after blanks.
            if (previous == CharacterKind::blank) return std::nullopt;
            break;
        }
        if (kind != CharacterKind::blank && (previous == CharacterKind::blank || words.empty()))
            words.push_back({at, 0});
        words.back().length = at + length - words.back().start;
        before = previous;
        previous = kind;
        at += length;
    }
    if (!letters) return std::nullopt;
    return words;
}

// What a word measures when it is shaped alone in a paragraph's font: its
// glyphs' advance, that of its last blank and the box of its ink from its
// start on the baseline, in layout units.
struct WordMeasure {
    int width = 0;
    int lastBlank = 0;
    PangoRectangle ink{}; ///< empty where it leaves none
};

// The union of two ink boxes as pango forms a line's: an empty box adds nothing.
void addInk(PangoRectangle& to, const PangoRectangle& ink, int x) {
    if (ink.width == 0 || ink.height == 0) return;
    if (to.width == 0 || to.height == 0) {
        to = ink;
        to.x += x;
        return;
    }
    const int left = std::min(to.x, x + ink.x);
    const int right = std::max(to.x + to.width, x + ink.x + ink.width);
    const int top = std::min(to.y, ink.y);
    const int bottom = std::max(to.y + to.height, ink.y + ink.height);
    to = {left, top, right - left, bottom - top};
}

// The calling thread's measures of the words of one font, shaped as pango's
// layout shapes a paragraph of Latin letters in it: with the font and
// analysis the layout gives such a paragraph. The words met last are kept
// for the thread's next texts: up to twice maxWords, the older half dropped
// when the newer is full, a word met again in it taken over.
class FontWords {
public:
    static constexpr std::size_t maxWords = 8192;

    FontWords(const TextPageLayout& page, const AttributedText& text) {
        PangoContext* context = pango_layout_get_context(page.layout.get());
        layout.reset(pango_layout_new(context));
        std::unique_ptr<PangoFontDescription, FontDeleter> font(
            pango_font_description_from_string(text.fontFamily.c_str()));
        pango_font_description_set_absolute_size(font.get(), text.fontSize * PANGO_SCALE);
        pango_layout_set_font_description(layout.get(), font.get());
        flags = pango_context_get_round_glyph_positions(context) ? PANGO_SHAPE_ROUND_POSITIONS : PANGO_SHAPE_NONE;
        const PangoGlyphItem* run = onlyRun("a");
        if (!run) return;
        latin.reset(pango_item_copy(run->item));
        PangoRectangle logical;
        pango_glyph_string_extents(run->glyphs, latin->analysis.font, nullptr, &logical);
        lineTop = logical.y;
        lineHeight = logical.height;
        PangoRectangle laidOut;
        pango_layout_get_extents(layout.get(), nullptr, &laidOut);
        if (laidOut.height != lineHeight) { // lines spaced otherwise than by their glyphs: not usable
            latin.reset();
            return;
        }
        // The characters of plain words that the layout takes from the font
        // of the letters beside them (a font of the font set that comes
        // before it may have one, or it may lack one).
        for (gunichar c = 0x21; c <= euro; c = c == 0xFF ? euro : c + 1) {
            char bytes[8] = "a";
            const int length = g_unichar_to_utf8(c, bytes + 1);
            std::size_t kindLength = 0;
            if (characterKind(std::string_view(bytes + 1, static_cast<std::size_t>(length)), 0, kindLength) ==
                CharacterKind::none)
                continue;
            const PangoGlyphItem* pair = onlyRun(std::string_view(bytes, static_cast<std::size_t>(length) + 1));
            inFont[c == euro ? 256 : c] = pair && pair->item->analysis.font == latin->analysis.font &&
                                          notKernedAfterBlank(std::string_view(bytes + 1, length));
        }
    }
    bool usable() const { return latin != nullptr; }

    /// The measure of `word`; nullopt when the layout would not shape it in
    /// the paragraph's font and analysis (a character from another font).
    std::optional<WordMeasure> measure(std::string_view word) {
        if (const auto found = newer.find(word); found != newer.end()) return found->second;
        std::optional<WordMeasure> measure;
        if (const auto found = older.find(word); found != older.end())
            measure = found->second;
        else
            measure = shape(word);
        if (newer.size() >= maxWords) {
            older = std::move(newer);
            newer.clear();
        }
        newer.emplace(std::string(word), measure);
        return measure;
    }

    int lineTop = 0;    ///< of a line's box above its baseline (negative)
    int lineHeight = 0; ///< of each line

private:
    static constexpr gunichar euro = 0x20AC;

    // The only run of the one line `text` is laid out in, when it has one.
    const PangoGlyphItem* onlyRun(std::string_view text) {
        pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
        if (pango_layout_get_line_count(layout.get()) != 1) return nullptr;
        const PangoLayoutLine* line = pango_layout_get_line_readonly(layout.get(), 0);
        if (!line->runs || line->runs->next) return nullptr;
        return static_cast<const PangoGlyphItem*>(line->runs->data);
    }

    // The glyphs of `text` shaped alone with the analysis of Latin letters.
    std::unique_ptr<PangoGlyphString, GlyphsDeleter> shaped(std::string_view text) const {
        std::unique_ptr<PangoItem, ItemDeleter> item(pango_item_copy(latin.get()));
        item->offset = 0;
        item->length = static_cast<int>(text.size());
        item->num_chars = static_cast<int>(g_utf8_strlen(text.data(), static_cast<gssize>(text.size())));
        std::unique_ptr<PangoGlyphString, GlyphsDeleter> glyphs(pango_glyph_string_new());
        pango_shape_item(item.get(), text.data(), static_cast<int>(text.size()), nullptr, glyphs.get(), flags);
        return glyphs;
    }

    // Whether `character` after a blank is shaped as the blank and it alone:
    // a word is shaped without the blank before it, so a font that kerns the
    // pair (or joins it) leaves the character to pango's own layout.
    bool notKernedAfterBlank(std::string_view character) const {
        const auto blank = shaped(" ");
        const auto alone = shaped(character);
        const auto pair = shaped(" " + std::string(character));
        if (blank->num_glyphs != 1 || pair->num_glyphs != 1 + alone->num_glyphs) return false;
        PangoRectangle aloneInk, pairInk;
        pango_glyph_string_extents(alone.get(), latin->analysis.font, &aloneInk, nullptr);
        pango_glyph_string_extents(pair.get(), latin->analysis.font, &pairInk, nullptr);
        const int shift = pango_glyph_string_get_width(blank.get());
        return pango_glyph_string_get_width(pair.get()) == shift + pango_glyph_string_get_width(alone.get()) &&
               pair->glyphs[0].geometry.width == shift && pairInk.x == aloneInk.x + shift &&
               std::tie(pairInk.y, pairInk.width, pairInk.height) ==
                   std::tie(aloneInk.y, aloneInk.width, aloneInk.height);
    }

    std::optional<WordMeasure> shape(std::string_view word) {
        for (const char* at = word.data(); at < word.data() + word.size(); at = g_utf8_next_char(at)) {
            const gunichar c = g_utf8_get_char(at);
            if (c != ' ' && !inFont[c == euro ? 256 : c]) return std::nullopt;
        }
        const auto glyphs = shaped(word);
        WordMeasure measure;
        PangoRectangle logical;
        pango_glyph_string_extents(glyphs.get(), latin->analysis.font, &measure.ink, &logical);
        if (logical.y != lineTop || logical.height != lineHeight) return std::nullopt;
        for (int i = 0; i < glyphs->num_glyphs; ++i)
            if (glyphs->glyphs[i].glyph & PANGO_GLYPH_UNKNOWN_FLAG) return std::nullopt;
        measure.width = pango_glyph_string_get_width(glyphs.get());
        if (word.back() == ' ' && glyphs->num_glyphs > 0)
            measure.lastBlank = glyphs->glyphs[glyphs->num_glyphs - 1].geometry.width;
        return measure;
    }

    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view word) const { return std::hash<std::string_view>{}(word); }
    };
    using Words = std::unordered_map<std::string, std::optional<WordMeasure>, Hash, std::equal_to<>>;

    std::unique_ptr<PangoLayout, LayoutDeleter> layout;
    std::unique_ptr<PangoItem, ItemDeleter> latin; ///< the analysis of a paragraph of Latin letters
    PangoShapeFlags flags = PANGO_SHAPE_NONE;
    std::array<bool, 257> inFont{}; ///< by code point, the euro sign last
    Words newer;
    Words older;
};

// The calling thread's word measures of `text`'s font, on its page.
FontWords* threadFontWords(const TextPageLayout& page, const AttributedText& text) {
    struct Kept {
        std::string family;
        double size = 0;
        std::unique_ptr<FontWords> words;
    };
    thread_local std::vector<Kept> fonts;
    for (auto& kept : fonts)
        if (kept.family == text.fontFamily && kept.size == text.fontSize) return kept.words->usable() ? kept.words.get() : nullptr;
    if (fonts.size() >= 8) fonts.clear();
    fonts.push_back({text.fontFamily, text.fontSize, std::make_unique<FontWords>(page, text)});
    return fonts.back().words->usable() ? fonts.back().words.get() : nullptr;
}

// Lays a paragraph of plain words out as pango's layout does, from the
// measures of its words instead of shaping it (a paragraph's shaping is most
// of the layout's time, and a text's words are mostly words met before): a
// line takes words while, without its last blank, they fit into the frame,
// and a line's ink is the union of its words' ink. nullopt when the paragraph
// is not made of plain words, a word is not shaped in the paragraph's font or
// is wider than the frame alone: pango lays such a paragraph out itself.
std::optional<LaidOutParagraph> layOutPlainWords(const AttributedText& text, const Paragraph& paragraph) {
    const std::string_view whole(text.string.data() + paragraph.start, paragraph.length);
    const auto words = plainWords(whole);
    if (!words) return std::nullopt;
    auto& page = threadPage();
    if (!page.usable()) return std::nullopt;
    FontWords* font = threadFontWords(page, text);
    if (!font) return std::nullopt;
    constexpr int frame = static_cast<int>(frameWidth * PANGO_SCALE);
    std::vector<WordMeasure> measures;
    measures.reserve(words->size());
    for (const auto& word : *words) {
        const auto measure = font->measure(whole.substr(word.start, word.length));
        if (!measure || measure->width - measure->lastBlank > frame) return std::nullopt;
        measures.push_back(*measure);
    }
    LaidOutParagraph laidOut;
    for (std::size_t first = 0; first < measures.size();) {
        // The line ends after the last word that, without its last blank,
        // still fits; the paragraph's last word ends the line too.
        std::size_t end = first;
        int width = 0;
        while (end < measures.size() && width + measures[end].width - measures[end].lastBlank <= frame)
            width += measures[end++].width;
        ParagraphLine line;
        int x = 0;
        for (std::size_t i = first; i < end; ++i) {
            addInk(line.ink, measures[i].ink, x);
            x += measures[i].width;
        }
        const int top = static_cast<int>(laidOut.lines.size()) * font->lineHeight;
        line.ink.y += top - font->lineTop;
        line.logical = {0, top, x, font->lineHeight};
        line.start = paragraph.start + (*words)[first].start;
        line.length = (*words)[end - 1].start + (*words)[end - 1].length - (*words)[first].start;
        laidOut.lines.push_back(line);
        first = end;
    }
    laidOut.height = static_cast<int>(laidOut.lines.size()) * font->lineHeight;
    return laidOut;
}

} // namespace

std::optional<std::vector<DrawnLine>> TextToPdfGenerator::drawnLines(const AttributedText& text) {
    // Every short text of a folder is laid out here, paragraph by paragraph
    // (pango breaks a paragraph's lines on its own, so the lines are those of
    // the whole text's layout) on the calling thread's page and layout, which
    // it keeps: the PDF surface, its fonts and the layout's context are made
    // once, not for every text. A paragraph of plain words is laid out from
    // the thread's measures of its words, any other one by pango. The paragraphs are laid out one after another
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
        auto plain = layOutPlainWords(text, each);
        const LaidOutParagraph paragraph = plain ? std::move(*plain) : layOutParagraph(text, each);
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
