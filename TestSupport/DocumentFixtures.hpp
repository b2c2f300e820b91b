#pragma once
// Builders for the documents the processing tests and benches read: PDFs with
// a text layer, image-only ("scanned") PDFs, PDFs with a word in invisible
// text, images with rendered text, EPS programs and encrypted PDFs. Text is
// drawn with DejaVu Sans (fonts-dejavu-core), large enough for reliable OCR.
// Every builder throws std::runtime_error when it can't write its file.

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

/// Page size in points and font size in points of a built PDF page.
struct PdfPageStyle {
    double width = 360;
    double height = 200;
    double fontSize = 28;
};

/// A PDF whose pages carry `pageTexts` as real text (a digital text layer).
void writeTextPdf(const std::filesystem::path& file, const std::vector<std::string>& pageTexts,
                  PdfPageStyle style = {});

/// A PDF whose pages are pictures of `pageTexts`, like a scan. `dpi` is the
/// resolution of the embedded page pictures. Without `layerTexts` there is no
/// text layer; with them, page i carries layerTexts[i] as real text under its
/// picture (in the text layer, hidden from view), like a scan with an OCR layer.
void writeScannedPdf(const std::filesystem::path& file, const std::vector<std::string>& pageTexts,
                     PdfPageStyle style = {}, double dpi = 150, const std::vector<std::string>& layerTexts = {});

/// A one-page image-only scan of `text` (a page of `style`, its picture at
/// `dpi`) fed in turned clockwise by `quarterTurns` (0 to 3) quarter turns:
/// sideways (1, 3) the page is as wide as the upright one is high.
void writeTurnedScannedPdf(const std::filesystem::path& file, const std::string& text, int quarterTurns,
                           PdfPageStyle style = {}, double dpi = 150);

/// A one-page scan of `visibleText` whose text layer holds `visibleText` and
/// `hiddenWord`: the word is in the text layer but not on the page, so text
/// recognition can't see it.
void writePdfWithInvisibleWord(const std::filesystem::path& file, const std::string& visibleText,
                               const std::string& hiddenWord, PdfPageStyle style = {});

/// A one-page PDF showing `lines` in Helvetica whose text layer maps every
/// glyph to private-use characters, as PDFs with fonts that lack a Unicode
/// mapping do: the page shows the words, its text layer is garbage.
void writePdfWithUndecodableTextLayer(const std::filesystem::path& file, const std::vector<std::string>& lines,
                                      PdfPageStyle style = {});

/// A two-page PDF: page 1 shows `firstPageText` in Helvetica; page 2 draws a
/// form that draws a form … 32 times at each of 8 levels, which no PDF
/// library finishes (reading its text or rendering it never ends).
void writePdfWithEndlessPage(const std::filesystem::path& file, const std::string& firstPageText,
                             PdfPageStyle style = {});

/// Where writeLayeredScanPdf's page draws its picture: not at all, as an
/// image of the page's own resources, as an inline image in the page's
/// content (after a blank, or right after a number: "5BI"), inside a form,
/// as the group of a soft mask, from resources the page inherits from its
/// page tree, or as a 1-bit image mask.
enum class PictureDrawing {
    none,
    direct,
    inlineImage,
    inlineImageAfterNumber,
    inForm,
    inSoftMask,
    inheritedResources,
    imageMask
};

/// A one-page PDF whose page draws a large gray picture (600 × 800 pixels
/// over all but a margin of the page) as `drawing` says, with `layerText`
/// over it in invisible text: a scan with a text layer, written object by
/// object so that the picture sits where PDFs can hide one.
void writeLayeredScanPdf(const std::filesystem::path& file, PictureDrawing drawing, const std::string& layerText,
                         PdfPageStyle style = {});

/// A one-page PDF showing `lines` in Helvetica on a page turned by `rotate`
/// degrees (its /Rotate) whose crop box leaves out `cropInset` points on each
/// side, so that what is shown is not the page's media box.
void writeTurnedTextPdf(const std::filesystem::path& file, const std::vector<std::string>& lines, int rotate,
                        double cropInset, PdfPageStyle style = {});

/// A PDF with `pageCount` blank pages of the given size.
void writeBlankPdf(const std::filesystem::path& file, int pageCount, PdfPageStyle style = {});

/// A PNG picture of `text` in black on white, `width` × `height` pixels.
void writeTextPng(const std::filesystem::path& file, const std::string& text, int width, int height,
                  double fontSize = 40);

/// writeTextPng's picture turned clockwise by `quarterTurns` (0 to 3) quarter
/// turns: sideways (1, 3) it is `height` × `width` pixels.
void writeTurnedTextPng(const std::filesystem::path& file, const std::string& text, int width, int height,
                        int quarterTurns, double fontSize = 40);

/// A gray picture of `width` × `height` pixels, PNG or JPEG by the file's
/// extension (".png", ".jpg"), showing `text` `factor` times as large as
/// writeTextPng(…, width / factor, height / factor, fontSize) would: the small
/// picture is enlarged row by row as it is written, so a picture beyond the
/// decoders' limits costs the test little memory.
void writeEnlargedTextPicture(const std::filesystem::path& file, const std::string& text, int width, int height,
                              int factor, double fontSize);

/// A PNG with `text` on the left half and a QR code of `payload` on the
/// right half, `width` × `height` pixels.
void writeTextAndQrPng(const std::filesystem::path& file, const std::string& text, const std::string& payload,
                       int width, int height, double fontSize = 40);

/// An EPS program that draws `text` in Helvetica at `fontSize` points.
void writeTextEps(const std::filesystem::path& file, const std::string& text, double fontSize = 36);

/// A picture of `text` rendered by Ghostscript with one of its output
/// devices, e.g. "jpegcmyk" (an Adobe-style inverted CMYK JPEG), "tiff32nc"
/// (a CMYK TIFF) or "jpeg" (RGB), at 150 dpi.
void writeGhostscriptPicture(const std::filesystem::path& file, const std::string& text, const std::string& device,
                             double fontSize = 36);

/// Copies `source` to `target` encrypted with AES-256 (qpdf); `userPassword`
/// empty gives a file that opens without a password (owner password only).
void writeEncryptedPdf(const std::filesystem::path& source, const std::filesystem::path& target,
                       const std::string& userPassword);

/// The pages of `sources`, in order, as one PDF at `target` (qpdf).
void writeJoinedPdf(const std::vector<std::filesystem::path>& sources, const std::filesystem::path& target);

} // namespace testsupport
