// Document builders on cairo and pango (PDF, PNG), plain PostScript text and
// qpdf — see DocumentFixtures.hpp.
#include "TestSupport/DocumentFixtures.hpp"

#include "TestSupport/Subprocess.hpp"

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>
#include <png.h>
// After png.h, which brings the FILE that jpeglib.h needs declared.
#include <jpeglib.h>
#include <qrencode.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace testsupport {
namespace {

// Drops one reference. A cairo context holds its own reference to the surface it draws on, so the
// surface lives until both are released.
struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;

// Cairo keeps an error in the object where it happened and ignores later drawing on it, so the
// writers look at the status once, at the end, instead of after each call.
void check(cairo_status_t status, const std::filesystem::path& file) {
    if (status != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error("cannot write " + file.string() + ": " + cairo_status_to_string(status));
}

// Draws `text` with DejaVu Sans at `fontSize` (in user units), wrapped to
// `width`, starting at (x, y) from the top left.
void drawText(cairo_t* cr, const std::string& text, double x, double y, double width, double fontSize) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans");
    // An absolute size isn't converted from points by a screen resolution, so a size of 12 means
    // 12 user units on a PDF page and 12 pixels in a picture. Pango counts in units of
    // 1/PANGO_SCALE, for the wrap width below as well.
    pango_font_description_set_absolute_size(font, fontSize * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
    // Breaks between words, and inside a word when it is too long for a line of its own.
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_text(layout, text.c_str(), -1);
    // The layout hangs from this point by its top left corner, so `y` is the top of the first line
    // and not its baseline.
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    // The layout made its own copy of the description, so this one can go first.
    pango_font_description_free(font);
    g_object_unref(layout);
}

// Leaves black as the source, so the text drawn next shows on the white. A new RGB24 picture
// starts out black, which would hide it.
void paintWhite(cairo_t* cr) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
}

// Keeps `margin` free at the left, the top and the right. Nothing limits the height: lines that
// run past the lower edge are cut off.
Surface pictureOf(const std::string& text, int width, int height, double fontSize, double margin) {
    Surface image(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
    Context cr(cairo_create(image.get()));
    paintWhite(cr.get());
    drawText(cr.get(), text, margin, margin, width - 2 * margin, fontSize);
    // Completes pending drawing before a caller reads the pixels directly, as
    // writeEnlargedTextPicture() does.
    cairo_surface_flush(image.get());
    return image;
}

// `picture` turned clockwise by `quarterTurns` (0 to 3) quarter turns, pixel
// for pixel.
Surface turnedClockwise(const Surface& picture, int quarterTurns) {
    const int w = cairo_image_surface_get_width(picture.get());
    const int h = cairo_image_surface_get_height(picture.get());
    const bool sideways = quarterTurns % 2 == 1;
    // An odd number of turns swaps the sides: 600 by 800 pixels become 800 by 600.
    Surface turned(cairo_image_surface_create(CAIRO_FORMAT_RGB24, sideways ? h : w, sideways ? w : h));
    Context cr(cairo_create(turned.get()));
    // Where the picture's top left corner goes, for each turn.
    const double corner[4][2] = {{0, 0}, {double(h), 0}, {double(w), double(h)}, {0, double(w)}};
    // Cairo applies the transformation set last to the points first, so the picture is turned
    // about its top left corner and then moved back into view. With one turn of a 600 by 800
    // picture, the corner (0, 0) lands at (800, 0), the top right, and the bottom left (0, 800)
    // turns to (-800, 0) and lands at (0, 0).
    cairo_translate(cr.get(), corner[quarterTurns % 4][0], corner[quarterTurns % 4][1]);
    cairo_rotate(cr.get(), (quarterTurns % 4) * M_PI / 2);
    cairo_set_source_surface(cr.get(), picture.get(), 0, 0);
    // The cosine of M_PI / 2 isn't exactly 0 in floating point, so a smoothing filter could mix
    // neighbouring pixels. The nearest one is copied whole.
    cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_NEAREST);
    cairo_paint(cr.get());
    cairo_surface_flush(turned.get());
    return turned;
}

} // namespace

// Makes one page for each text, with a margin of 16 points. A text too long for its page runs off
// the lower edge; it doesn't go on to the next page.
void writeTextPdf(const std::filesystem::path& file, const std::vector<std::string>& pageTexts, PdfPageStyle style) {
    Surface pdf(cairo_pdf_surface_create(file.c_str(), style.width, style.height));
    Context cr(cairo_create(pdf.get()));
    for (const auto& text : pageTexts) {
        paintWhite(cr.get());
        drawText(cr.get(), text, 16, 16, style.width - 32, style.fontSize);
        cairo_show_page(cr.get());
    }
    // The context is released first, then finishing writes the rest of the file. The status is
    // read after that, so that an error in this last writing is caught too.
    cr.reset();
    cairo_surface_finish(pdf.get());
    check(cairo_surface_status(pdf.get()), file);
}

// Each page is a picture of its text at `dpi`, so the words of `pageTexts` exist as pixels alone.
// `layerTexts` adds real text beneath the pictures and may be shorter than `pageTexts`: pages
// beyond its end get no text layer.
void writeScannedPdf(const std::filesystem::path& file, const std::vector<std::string>& pageTexts, PdfPageStyle style,
                     double dpi, const std::vector<std::string>& layerTexts) {
    // Pixels per point. At 150 dpi it is about 2.083, so a page 595 points wide gives a picture of
    // 1239 pixels, the fraction cut off.
    const double scale = dpi / 72.0;
    const int width = static_cast<int>(style.width * scale);
    const int height = static_cast<int>(style.height * scale);
    Surface pdf(cairo_pdf_surface_create(file.c_str(), style.width, style.height));
    Context cr(cairo_create(pdf.get()));
    for (std::size_t page = 0; page < pageTexts.size(); ++page) {
        const auto& text = pageTexts[page];
        // The text layer first, so that the picture covers it.
        if (page < layerTexts.size())
            drawText(cr.get(), layerTexts[page], 16, 16, style.width - 32, style.fontSize);
        // Font size and margin grow with the picture, so that once it is scaled back its text has
        // the same size and starting point as the layer text, 16 points from the corner.
        auto picture = pictureOf(text, width, height, style.fontSize * scale, 16 * scale);
        // The scaling must end with this page: without save and restore the next page's layer text
        // would be drawn at the reduced scale as well.
        cairo_save(cr.get());
        // Brings the pixels back to points: at 150 dpi a pixel covers 0.48 points.
        cairo_scale(cr.get(), 1 / scale, 1 / scale);
        cairo_set_source_surface(cr.get(), picture.get(), 0, 0);
        cairo_paint(cr.get());
        cairo_restore(cr.get());
        cairo_show_page(cr.get());
    }
    cr.reset();
    cairo_surface_finish(pdf.get());
    check(cairo_surface_status(pdf.get()), file);
}

// The turn is in the pixels and the page takes on the turned shape, so no rotation entry is set
// here that would tell a reader which way is up. writeTurnedTextPdf() does the opposite: upright
// content and a /Rotate entry.
void writeTurnedScannedPdf(const std::filesystem::path& file, const std::string& text, int quarterTurns,
                           PdfPageStyle style, double dpi) {
    const double scale = dpi / 72.0;
    const auto upright = pictureOf(text, static_cast<int>(style.width * scale), static_cast<int>(style.height * scale),
                                   style.fontSize * scale, 16 * scale);
    const auto picture = turnedClockwise(upright, quarterTurns);
    const bool sideways = quarterTurns % 2 == 1;
    Surface pdf(cairo_pdf_surface_create(file.c_str(), sideways ? style.height : style.width,
                                         sideways ? style.width : style.height));
    Context cr(cairo_create(pdf.get()));
    cairo_scale(cr.get(), 1 / scale, 1 / scale);
    cairo_set_source_surface(cr.get(), picture.get(), 0, 0);
    cairo_paint(cr.get());
    cairo_show_page(cr.get());
    cr.reset();
    cairo_surface_finish(pdf.get());
    check(cairo_surface_status(pdf.get()), file);
}

void writePdfWithInvisibleWord(const std::filesystem::path& file, const std::string& visibleText,
                               const std::string& hiddenWord, PdfPageStyle style) {
    // The layer repeats the visible text and adds the hidden word, while the picture above it
    // shows the visible text alone. A reader that finds the hidden word must have taken it from
    // the text layer, not from the pixels.
    writeScannedPdf(file, {visibleText}, style, 150, {visibleText + " " + hiddenWord});
}

namespace {

// Writes a PDF from its numbered objects (1 …, the first is the catalog),
// with a correct cross-reference table.
void writeObjects(const std::filesystem::path& file, const std::vector<std::string>& objects) {
    // The whole file is built in memory first, because the cross-reference table needs the byte
    // offset of each object. The first object follows this header of 9 bytes, so its entry reads
    // 0000000009.
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        // An object's number is its place in the list, counted from 1. References such as "4 0 R"
        // in the callers rest on that order, so an object put in between shifts the numbers of
        // those after it.
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const auto xref = pdf.size();
    // The count is one higher than the number of objects, since the table begins with entry 0, the
    // head of the free list.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const auto offset : offsets) {
        const auto number = std::to_string(offset);
        // An entry must be exactly 20 bytes long, as readers may compute its position: ten digits,
        // a space, five digits, a space, the letter, a space and the line feed.
        pdf += std::string(10 - number.size(), '0') + number + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    // Binary mode, so that no line end is converted and the offsets stay true.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << pdf;
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

// /Length counts the bytes of `content` without the line feed put before endstream. It comes from
// the string's size, so binary data with zero bytes works too.
std::string stream(const std::string& dictionary, const std::string& content) {
    return "<< " + dictionary + " /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
           "\nendstream";
}

// A content stream showing `lines` in font /F1 from the top left.
std::string textContent(const std::vector<std::string>& lines, PdfPageStyle style) {
    // PDF counts y from the bottom, so the first baseline lies at the height less the margin and
    // one font size: 842 points and size 12 give 814. The line distance is 1.3 times the font
    // size, here 15.6. std::to_string writes plain decimals, which matters because PDF numbers
    // have no exponent form.
    std::string content = "BT /F1 " + std::to_string(style.fontSize) + " Tf " +
                          std::to_string(style.fontSize * 1.3) + " TL 16 " +
                          std::to_string(style.height - 16 - style.fontSize) + " Td\n";
    for (const auto& line : lines) {
        std::string escaped;
        for (char c : line) {
            // A bare parenthesis or backslash would change where the PDF string ends: "a(b" is
            // written as "a\(b".
            if (c == '(' || c == ')' || c == '\\') escaped += '\\';
            escaped += c;
        }
        // Tj shows the line and T* goes down by the line distance set above. Nothing wraps, so a
        // long line runs off the page.
        content += "(" + escaped + ") Tj T*\n";
    }
    return content + "ET";
}

std::string mediaBox(PdfPageStyle style) {
    return "/MediaBox [0 0 " + std::to_string(style.width) + " " + std::to_string(style.height) + "]";
}

} // namespace

// The page looks normal, because the glyphs are chosen by the font's encoding, but a reader that
// extracts text through /ToUnicode gets private-use characters: the letter A, code 41 hex, comes
// out as U+E041.
void writePdfWithUndecodableTextLayer(const std::filesystem::path& file, const std::vector<std::string>& lines,
                                      PdfPageStyle style) {
    // Every code c maps to U+E000 + c.
    const std::string toUnicode =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Undecodable def /CMapType 2 def\n"
        "1 begincodespacerange <00> <FF> endcodespacerange\n"
        "1 beginbfrange <00> <FF> <E000> endbfrange\n"
        "endcmap CMapName currentdict /CMap defineresource pop end end";
    // In list order: 1 catalog, 2 page tree, 3 page, 4 font, 5 page content, 6 the character map.
    writeObjects(file, {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                        "<< /Type /Page /Parent 2 0 R " + mediaBox(style) +
                            " /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
                        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding "
                        "/ToUnicode 6 0 R >>",
                        stream("", textContent(lines, style)), stream("", toUnicode)});
}

// The first page is ordinary text. The second draws a form that draws the next form 32 times, and
// so on down to a single line. With 8 levels, 7 of them multiplying, that makes 32 to the power of
// 7, over 34 billion lines, from a file of a few kilobytes.
void writePdfWithEndlessPage(const std::filesystem::path& file, const std::string& firstPageText,
                             PdfPageStyle style) {
    constexpr int levels = 8;
    constexpr int fanOut = 32;
    // Exactly seven objects, so the first form added below becomes object 8, the one that the
    // second page names.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R " + mediaBox(style) +
            " /Resources << /Font << /F1 5 0 R >> >> /Contents 6 0 R >>",
        "<< /Type /Page /Parent 2 0 R " + mediaBox(style) + " /Resources << /XObject << /X 8 0 R >> >> /Contents 7 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        stream("", textContent({firstPageText}, style)),
        stream("", "/X Do"),
    };
    std::string draws;
    for (int i = 0; i < fanOut; ++i) draws += "/X Do\n";
    for (int level = 0; level < levels; ++level) {
        // At level 0 the list holds 7 objects: this form becomes object 8 and names object 9 as
        // its /X.
        const int next = static_cast<int>(objects.size()) + 2; // this form is objects.size() + 1
        // The last form, object 15, draws a line itself and names no further form, so no reference
        // points past the end of the file.
        const bool leaf = level + 1 == levels;
        objects.push_back(stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100]" +
                                     (leaf ? std::string() : " /Resources << /XObject << /X " + std::to_string(next) +
                                                                 " 0 R >> >>"),
                                 leaf ? "0 0 m 100 100 l S" : draws));
    }
    writeObjects(file, objects);
}

// The variants carry the same text layer and differ in whether and how a picture reaches the page,
// so a test can compare how a reader finds the picture in each case.
void writeLayeredScanPdf(const std::filesystem::path& file, PictureDrawing drawing, const std::string& layerText,
                         PdfPageStyle style) {
    // A 600 × 800 gray checkerboard over all but a margin of the page: at
    // well over 50 dpi on any page of a usual size, a picture that could
    // carry text.
    constexpr int width = 600, height = 800;
    std::string pixels(static_cast<std::size_t>(width) * height, '\0');
    // Squares of 20 by 20 pixels: the one at the top left is dark, and the one that starts at x =
    // 20 is light.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[static_cast<std::size_t>(y) * width + x] = ((x / 20 + y / 20) % 2) ? '\xC8' : '\x28';
    // One bit for each pixel, with rows filled up to whole bytes: 600 pixels take 75 bytes, so 800
    // rows take 60,000. AA hex is 10101010, so the bits alternate from column to column.
    std::string maskBits(static_cast<std::size_t>((width + 7) / 8) * height, '\xAA');
    // PDF draws an image into a square of side 1, which this matrix stretches over the page less
    // 16 points on each side. The "q" opened here needs a "Q" after the picture, or the text layer
    // would be stretched as well.
    const std::string place =
        "q " + std::to_string(style.width - 32) + " 0 0 " + std::to_string(style.height - 32) + " 16 16 cm ";
    // The size is spelled out here and in the inline images below, so a change of `width` or
    // `height` has to be made there too.
    const std::string picture = stream(
        "/Type /XObject /Subtype /Image /Width 600 /Height 800 /ColorSpace /DeviceGray /BitsPerComponent 8", pixels);
    // The invisible text layer comes last, over the picture.
    const std::string layer = "\n3 Tr\n" + textContent({layerText}, style);
    const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";
    const std::string pages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    // Counts on the font being object 4 and the content object 5, so the cases that use it put
    // their further objects from number 6 on.
    const auto page = [&](const std::string& resources) {
        return "<< /Type /Page /Parent 2 0 R " + mediaBox(style) + " /Resources << /Font << /F1 4 0 R >> " + resources +
               " >> /Contents 5 0 R >>";
    };
    std::vector<std::string> objects;
    switch (drawing) {
    case PictureDrawing::none:
        objects = {catalog, pages, page(""), font, stream("", layer)};
        break;
    case PictureDrawing::direct:
        objects = {catalog, pages, page("/XObject << /Im 6 0 R >>"), font, stream("", place + "/Im Do Q" + layer),
                   picture};
        break;
    // The pixels stand in the content stream itself, so the page has no image among its resources.
    // They consist of the bytes 28 and C8 hex alone, so the end mark EI can't turn up inside the
    // data.
    case PictureDrawing::inlineImage:
        objects = {catalog, pages, page(""), font,
                   stream("", place + "BI /W 600 /H 800 /CS /G /BPC 8 ID " + pixels + " EI Q" + layer)};
        break;
    // As above, but with a number directly against the operator: a reader that splits at white
    // space alone sees "5BI" and misses the start of the image.
    case PictureDrawing::inlineImageAfterNumber:
        objects = {catalog, pages, page(""), font,
                   stream("", place + "5BI /W 600 /H 800 /CS /G /BPC 8 ID " + pixels + " EI Q" + layer)};
        break;
    // The page's own resources name just the form. The image is found by following the form into
    // its resources.
    case PictureDrawing::inForm:
        objects = {catalog,
                   pages,
                   page("/XObject << /Fm 6 0 R >>"),
                   font,
                   stream("", "/Fm Do" + layer),
                   stream("/Type /XObject /Subtype /Form /BBox [0 0 " + std::to_string(style.width) + " " +
                              std::to_string(style.height) + "] /Resources << /XObject << /Im 7 0 R >> >>",
                          place + "/Im Do Q"),
                   picture};
        break;
    // The image isn't painted itself: its brightness sets how opaque the filled rectangle is. The
    // mask ends with the "Q", so it doesn't affect the text layer.
    case PictureDrawing::inSoftMask:
        objects = {catalog,
                   pages,
                   page("/ExtGState << /Gs 6 0 R >>"),
                   font,
                   stream("", "q /Gs gs 0 0 " + std::to_string(style.width) + " " + std::to_string(style.height) +
                                  " re f Q" + layer),
                   "<< /Type /ExtGState /SMask << /S /Luminosity /G 7 0 R >> >>",
                   stream("/Type /XObject /Subtype /Form /Group << /S /Transparency /CS /DeviceGray >> /BBox [0 0 " +
                              std::to_string(style.width) + " " + std::to_string(style.height) +
                              "] /Resources << /XObject << /Im 8 0 R >> >>",
                          place + "/Im Do Q"),
                   picture};
        break;
    // The page has no /Resources entry and takes font and image from its parent in the page tree,
    // which is why the page is written out here instead of built by `page`.
    case PictureDrawing::inheritedResources:
        objects = {catalog,
                   "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources << /Font << /F1 4 0 R >> /XObject << /Im 6 0 "
                   "R >> >> >>",
                   "<< /Type /Page /Parent 2 0 R " + mediaBox(style) + " /Contents 5 0 R >>",
                   font,
                   stream("", place + "/Im Do Q" + layer),
                   picture};
        break;
    // A stencil of one bit per pixel and no gray values of its own: where a bit is 0 the current
    // fill color, here black, is painted, and where it is 1 the page stays as it was.
    case PictureDrawing::imageMask:
        objects = {catalog,
                   pages,
                   page("/XObject << /Im 6 0 R >>"),
                   font,
                   stream("", place + "/Im Do Q" + layer),
                   stream("/Type /XObject /Subtype /Image /Width 600 /Height 800 /ImageMask true /BitsPerComponent 1",
                          maskBits)};
        break;
    }
    writeObjects(file, objects);
}

// The content is laid out as on an upright, uncropped page. Turning and cropping are left to the
// reader, by /Rotate in degrees clockwise, which PDF wants as a multiple of 90, and by the crop
// box.
void writeTurnedTextPdf(const std::filesystem::path& file, const std::vector<std::string>& lines, int rotate,
                        double cropInset, PdfPageStyle style) {
    // The same inset on all four sides: 20 on a page of 595 by 842 gives the box 20 20 575 822.
    // The text starts 16 points from the left edge of the uncropped page, so a larger inset cuts
    // into the beginning of the lines.
    const std::string cropBox = "/CropBox [" + std::to_string(cropInset) + " " + std::to_string(cropInset) + " " +
                                std::to_string(style.width - cropInset) + " " +
                                std::to_string(style.height - cropInset) + "]";
    writeObjects(file, {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                        "<< /Type /Page /Parent 2 0 R " + mediaBox(style) + " " + cropBox + " /Rotate " +
                            std::to_string(rotate) + " /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
                        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
                        stream("", textContent(lines, style))});
}

void writeBlankPdf(const std::filesystem::path& file, int pageCount, PdfPageStyle style) {
    Surface pdf(cairo_pdf_surface_create(file.c_str(), style.width, style.height));
    Context cr(cairo_create(pdf.get()));
    for (int i = 0; i < pageCount; ++i) {
        // Each page gets a white area but no text, so there is something drawn and nothing to
        // read.
        paintWhite(cr.get());
        cairo_show_page(cr.get());
    }
    cr.reset();
    cairo_surface_finish(pdf.get());
    check(cairo_surface_status(pdf.get()), file);
}

void writeTextPng(const std::filesystem::path& file, const std::string& text, int width, int height, double fontSize) {
    writeTurnedTextPng(file, text, width, height, 0, fontSize);
}

// `width` and `height` are those of the upright picture. After an odd number of turns the file has
// them swapped.
void writeTurnedTextPng(const std::filesystem::path& file, const std::string& text, int width, int height,
                        int quarterTurns, double fontSize) {
    const auto picture = turnedClockwise(pictureOf(text, width, height, fontSize, fontSize / 2), quarterTurns);
    check(cairo_surface_write_to_png(picture.get(), file.c_str()), file);
}

namespace {

// Writes `height` gray rows of `width` pixels, asking `row` for each.
using RowSource = std::function<const std::uint8_t*(int y)>;

// Asks for the rows from top to bottom and is done with each before asking for the next, so `row`
// may return the same buffer each time and the full picture needn't be in memory.
void writeGrayPng(FILE* out, int width, int height, const RowSource& row, const std::filesystem::path& file) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports an error by jumping back to this setjmp, which then returns non-zero, so
    // failures in the calls below end in this branch. If `png` is null, so is `info`, and the test
    // stops before it touches the jump buffer.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("cannot encode " + file.string());
    }
    png_init_io(png, out);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) png_write_row(png, const_cast<png_bytep>(row(y)));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
}

void writeGrayJpeg(FILE* out, int width, int height, const RowSource& row) {
    jpeg_compress_struct jpeg{};
    jpeg_error_mgr errors{};
    // The error handler has to be in place before the compressor is created, since creating it can
    // already report an error.
    jpeg.err = jpeg_std_error(&errors);
    jpeg_create_compress(&jpeg);
    jpeg_stdio_dest(&jpeg, out);
    jpeg.image_width = static_cast<JDIMENSION>(width);
    jpeg.image_height = static_cast<JDIMENSION>(height);
    jpeg.input_components = 1;
    jpeg.in_color_space = JCS_GRAYSCALE;
    // Chooses the settings by the input color space, so that has to be set before, and the quality
    // after, or the defaults would replace it.
    jpeg_set_defaults(&jpeg);
    jpeg_set_quality(&jpeg, 90, TRUE);
    jpeg_start_compress(&jpeg, TRUE);
    for (int y = 0; y < height; ++y) {
        JSAMPROW line = const_cast<JSAMPROW>(row(y));
        jpeg_write_scanlines(&jpeg, &line, 1);
    }
    jpeg_finish_compress(&jpeg);
    jpeg_destroy_compress(&jpeg);
}

} // namespace

// Makes a large picture from a small one by repeating each pixel `factor` times in both
// directions, so just the small one and a single output row are held in memory. `width` and
// `height` need to be multiples of `factor`: with 10 and 4 the small picture has 2 columns, yet x
// = 8 asks for a third.
void writeEnlargedTextPicture(const std::filesystem::path& file, const std::string& text, int width, int height,
                              int factor, double fontSize) {
    auto picture = pictureOf(text, width / factor, height / factor, fontSize, fontSize / 2);
    const auto* pixels = cairo_image_surface_get_data(picture.get());
    // Bytes from one row to the next, which may exceed the pixels' own, so rows are found through
    // it and not through the width.
    const int stride = cairo_image_surface_get_stride(picture.get());
    std::vector<std::uint8_t> line(static_cast<std::size_t>(width));
    const RowSource row = [&](int y) {
        // Cairo's RGB24 is a 32-bit word per pixel; black text on white: any channel is the gray.
        const auto* source = reinterpret_cast<const std::uint32_t*>(pixels + (y / factor) * stride);
        for (int x = 0; x < width; ++x) line[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(source[x / factor] & 0xFF);
        return line.data();
    };
    // Closes the file on the way out also when writeGrayPng() throws.
    std::unique_ptr<FILE, decltype(&std::fclose)> out(std::fopen(file.c_str(), "wb"), &std::fclose);
    if (!out) throw std::runtime_error("cannot write " + file.string());
    // Just this exact ending selects JPEG; others, ".jpeg" and ".JPG" among them, get PNG data.
    if (file.extension() == ".jpg")
        writeGrayJpeg(out.get(), width, height, row);
    else
        writeGrayPng(out.get(), width, height, row, file);
}

// The text is wrapped to the full width while the code sits in the right half, so the text has to
// be short enough to stay clear of it.
void writeTextAndQrPng(const std::filesystem::path& file, const std::string& text, const std::string& payload,
                       int width, int height, double fontSize) {
    auto picture = pictureOf(text, width, height, fontSize, fontSize / 2);
    // Version 0 lets the library take the smallest code that holds the payload, and the 8-bit mode
    // keeps its bytes, upper and lower case included.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString(payload.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
    if (!code) throw std::runtime_error("cannot encode QR payload");
    Context cr(cairo_create(picture.get()));
    // The code with its quiet zone takes 80 % of the smaller of half the width and the height. For
    // 1000 by 600 that is 400 pixels; a code of 21 modules then has modules of 400 / 29, about
    // 13.8 pixels, and its first dark module can start at about (605, 155).
    const double side = std::min(width / 2.0, static_cast<double>(height)) * 0.8;
    const double module = side / (code->width + 8); // four modules of quiet zone on each side
    const double left = width / 2.0 + (width / 2.0 - side) / 2 + 4 * module;
    const double top = (height - side) / 2 + 4 * module;
    cairo_set_source_rgb(cr.get(), 0, 0, 0);
    // The lowest bit of each byte tells dark from light; the others describe the module's role.
    // The squares are gathered into one path and filled together, as separate fills would leave
    // pale seams where edges fall between pixels.
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x)
            if (code->data[y * code->width + x] & 1)
                cairo_rectangle(cr.get(), left + x * module, top + y * module, module, module);
    cairo_fill(cr.get());
    cr.reset();
    check(cairo_surface_write_to_png(picture.get(), file.c_str()), file);
}

void writeTextEps(const std::filesystem::path& file, const std::string& text, double fontSize) {
    // An estimate, as the true text width isn't known here: 0.7 font sizes for each byte and one
    // font size free on either side. Five letters at size 20 give 110 by 40 points.
    const int width = static_cast<int>(fontSize * 0.7 * static_cast<double>(text.size()) + 2 * fontSize);
    const int height = static_cast<int>(fontSize * 2);
    std::string escaped;
    for (char c : text) {
        if (c == '(' || c == ')' || c == '\\') escaped += '\\';
        escaped += c;
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    // The bounding box decides the size of the cropped picture in writeGhostscriptPicture(). The
    // white rectangle is painted over all of it first, so the background doesn't depend on the
    // output device.
    out << "%!PS-Adobe-3.0 EPSF-3.0\n"
        << "%%BoundingBox: 0 0 " << width << " " << height << "\n"
        << "%%EndComments\n"
        << "1 setgray 0 0 " << width << " " << height << " rectfill 0 setgray\n"
        << "/Helvetica findfont " << fontSize << " scalefont setfont\n"
        << fontSize << " " << fontSize * 0.6 << " moveto (" << escaped << ") show\n"
        << "showpage\n%%EOF\n";
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

void writeGhostscriptPicture(const std::filesystem::path& file, const std::string& text, const std::string& device,
                             double fontSize) {
    // The PostScript goes to a side file next to the target and is removed before the result is
    // checked, so a failed conversion doesn't leave it behind.
    const auto eps = file.string() + ".eps";
    writeTextEps(eps, text, fontSize);
    // At 150 dpi, cropped to the bounding box, a text area of 110 by 40 points becomes about 229
    // by 83 pixels.
    const auto result = runSubprocess({"gs", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dQUIET", "-dEPSCrop", "-r150",
                                       "-sDEVICE=" + device, "-sOutputFile=" + file.string(), "-f", eps});
    std::filesystem::remove(eps);
    if (result.exitCode != 0 || !std::filesystem::exists(file))
        throw std::runtime_error("Ghostscript could not write " + file.string());
}

void writeEncryptedPdf(const std::filesystem::path& source, const std::filesystem::path& target,
                       const std::string& userPassword) {
    // The 256 is the key length in bits, and the "--" ends the encryption options, so that the two
    // paths are read as input and output.
    const auto result = runSubprocess(
        {"qpdf", "--encrypt", userPassword, "owner-secret", "256", "--", source.string(), target.string()});
    // qpdf exits with 3 for warnings; the file is written all the same.
    if ((result.exitCode != 0 && result.exitCode != 3) || !std::filesystem::exists(target))
        throw std::runtime_error("qpdf could not encrypt " + source.string());
}

void writeJoinedPdf(const std::vector<std::filesystem::path>& sources, const std::filesystem::path& target) {
    // Starting from an empty document, the result takes its pages from the sources alone, all
    // pages of each in the order given. The "--" added below ends that list, or the target would
    // be taken for another source.
    std::vector<std::string> arguments = {"qpdf", "--empty", "--pages"};
    for (const auto& source : sources) arguments.push_back(source.string());
    arguments.insert(arguments.end(), {"--", target.string()});
    const auto result = runSubprocess(arguments);
    // As in writeEncryptedPdf(), 3 stands for warnings with the file written.
    if ((result.exitCode != 0 && result.exitCode != 3) || !std::filesystem::exists(target))
        throw std::runtime_error("qpdf could not join the pages into " + target.string());
}

} // namespace testsupport
