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

/// A PDF whose pages are pictures of `pageTexts` (no text layer), like a scan.
/// `dpi` is the resolution of the embedded page pictures.
void writeScannedPdf(const std::filesystem::path& file, const std::vector<std::string>& pageTexts,
                     PdfPageStyle style = {}, double dpi = 150);

/// A one-page PDF showing `visibleText` in black, plus `hiddenWord` as white
/// text on the white page: present in the text layer, invisible to OCR.
void writePdfWithInvisibleWord(const std::filesystem::path& file, const std::string& visibleText,
                               const std::string& hiddenWord, PdfPageStyle style = {});

/// A PDF with `pageCount` blank pages of the given size.
void writeBlankPdf(const std::filesystem::path& file, int pageCount, PdfPageStyle style = {});

/// A PNG picture of `text` in black on white, `width` × `height` pixels.
void writeTextPng(const std::filesystem::path& file, const std::string& text, int width, int height,
                  double fontSize = 40);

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

} // namespace testsupport
