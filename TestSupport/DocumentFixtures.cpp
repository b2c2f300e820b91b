// Document builders on cairo and pango (PDF, PNG), plain PostScript text and
// qpdf — see DocumentFixtures.hpp.
#include "TestSupport/DocumentFixtures.hpp"

#include "TestSupport/Subprocess.hpp"

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>
#include <qrencode.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace testsupport {
namespace {

struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;

void check(cairo_status_t status, const std::filesystem::path& file) {
    if (status != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error("cannot write " + file.string() + ": " + cairo_status_to_string(status));
}

// Draws `text` with DejaVu Sans at `fontSize` (in user units), wrapped to
// `width`, starting at (x, y) from the top left.
void drawText(cairo_t* cr, const std::string& text, double x, double y, double width, double fontSize) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans");
    pango_font_description_set_absolute_size(font, fontSize * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_text(layout, text.c_str(), -1);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    pango_font_description_free(font);
    g_object_unref(layout);
}

void paintWhite(cairo_t* cr) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
}

Surface pictureOf(const std::string& text, int width, int height, double fontSize, double margin) {
    Surface image(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
    Context cr(cairo_create(image.get()));
    paintWhite(cr.get());
    drawText(cr.get(), text, margin, margin, width - 2 * margin, fontSize);
    cairo_surface_flush(image.get());
    return image;
}

} // namespace

void writeTextPdf(const std::filesystem::path& file, const std::vector<std::string>& pageTexts, PdfPageStyle style) {
    Surface pdf(cairo_pdf_surface_create(file.c_str(), style.width, style.height));
    Context cr(cairo_create(pdf.get()));
    for (const auto& text : pageTexts) {
        paintWhite(cr.get());
        drawText(cr.get(), text, 16, 16, style.width - 32, style.fontSize);
        cairo_show_page(cr.get());
    }
    cr.reset();
    cairo_surface_finish(pdf.get());
    check(cairo_surface_status(pdf.get()), file);
}

void writeScannedPdf(const std::filesystem::path& file, const std::vector<std::string>& pageTexts, PdfPageStyle style,
                     double dpi) {
    const double scale = dpi / 72.0;
    const int width = static_cast<int>(style.width * scale);
    const int height = static_cast<int>(style.height * scale);
    Surface pdf(cairo_pdf_surface_create(file.c_str(), style.width, style.height));
    Context cr(cairo_create(pdf.get()));
    for (const auto& text : pageTexts) {
        auto picture = pictureOf(text, width, height, style.fontSize * scale, 16 * scale);
        cairo_save(cr.get());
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

void writePdfWithInvisibleWord(const std::filesystem::path& file, const std::string& visibleText,
                               const std::string& hiddenWord, PdfPageStyle style) {
    Surface pdf(cairo_pdf_surface_create(file.c_str(), style.width, style.height));
    Context cr(cairo_create(pdf.get()));
    paintWhite(cr.get());
    drawText(cr.get(), visibleText, 16, 16, style.width - 32, style.fontSize);
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    drawText(cr.get(), hiddenWord, 16, style.height - 16 - style.fontSize * 1.5, style.width - 32, style.fontSize);
    cairo_show_page(cr.get());
    cr.reset();
    cairo_surface_finish(pdf.get());
    check(cairo_surface_status(pdf.get()), file);
}

void writeBlankPdf(const std::filesystem::path& file, int pageCount, PdfPageStyle style) {
    Surface pdf(cairo_pdf_surface_create(file.c_str(), style.width, style.height));
    Context cr(cairo_create(pdf.get()));
    for (int i = 0; i < pageCount; ++i) {
        paintWhite(cr.get());
        cairo_show_page(cr.get());
    }
    cr.reset();
    cairo_surface_finish(pdf.get());
    check(cairo_surface_status(pdf.get()), file);
}

void writeTextPng(const std::filesystem::path& file, const std::string& text, int width, int height, double fontSize) {
    auto picture = pictureOf(text, width, height, fontSize, fontSize / 2);
    check(cairo_surface_write_to_png(picture.get(), file.c_str()), file);
}

void writeTextAndQrPng(const std::filesystem::path& file, const std::string& text, const std::string& payload,
                       int width, int height, double fontSize) {
    auto picture = pictureOf(text, width, height, fontSize, fontSize / 2);
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString(payload.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
    if (!code) throw std::runtime_error("cannot encode QR payload");
    Context cr(cairo_create(picture.get()));
    const double side = std::min(width / 2.0, static_cast<double>(height)) * 0.8;
    const double module = side / (code->width + 8); // four modules of quiet zone on each side
    const double left = width / 2.0 + (width / 2.0 - side) / 2 + 4 * module;
    const double top = (height - side) / 2 + 4 * module;
    cairo_set_source_rgb(cr.get(), 0, 0, 0);
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x)
            if (code->data[y * code->width + x] & 1)
                cairo_rectangle(cr.get(), left + x * module, top + y * module, module, module);
    cairo_fill(cr.get());
    cr.reset();
    check(cairo_surface_write_to_png(picture.get(), file.c_str()), file);
}

void writeTextEps(const std::filesystem::path& file, const std::string& text, double fontSize) {
    const int width = static_cast<int>(fontSize * 0.7 * static_cast<double>(text.size()) + 2 * fontSize);
    const int height = static_cast<int>(fontSize * 2);
    std::string escaped;
    for (char c : text) {
        if (c == '(' || c == ')' || c == '\\') escaped += '\\';
        escaped += c;
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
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
    const auto eps = file.string() + ".eps";
    writeTextEps(eps, text, fontSize);
    const auto result = runSubprocess({"gs", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dQUIET", "-dEPSCrop", "-r150",
                                       "-sDEVICE=" + device, "-sOutputFile=" + file.string(), "-f", eps});
    std::filesystem::remove(eps);
    if (result.exitCode != 0 || !std::filesystem::exists(file))
        throw std::runtime_error("Ghostscript could not write " + file.string());
}

void writeEncryptedPdf(const std::filesystem::path& source, const std::filesystem::path& target,
                       const std::string& userPassword) {
    const auto result = runSubprocess(
        {"qpdf", "--encrypt", userPassword, "owner-secret", "256", "--", source.string(), target.string()});
    // qpdf exits with 3 for warnings; the file is written all the same.
    if ((result.exitCode != 0 && result.exitCode != 3) || !std::filesystem::exists(target))
        throw std::runtime_error("qpdf could not encrypt " + source.string());
}

} // namespace testsupport
