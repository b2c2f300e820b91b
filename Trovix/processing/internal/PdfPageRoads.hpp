#pragma once
// How a page of an outside PDF is read, private to processing: from its text
// layer when that is usable, else recognised from a rendering, and at what
// resolution. Pure functions; the PDF worker applies them.
//
// A text layer is usable when
//   1. it has words,
//   2. its characters decode: no two undecodable characters in a row
//      (U+FFFD, private-use characters, control characters), at most 5 % of
//      them undecodable, and at least a fifth of its characters are letters
//      (glyphs without a Unicode mapping come out as such runs or as
//      punctuation soup), and
//   3. no image on the page could carry text the layer lacks: no image covers
//      a fifth of the page or more at a resolution of 50 dpi or more (a
//      scan, a photographed receipt; not a logo, not a stretched background).
// A page without a usable layer is rendered at the resolution of its largest
// text-carrying image (a scan is not upscaled), else at 4 pixels per point
// (288 dpi), never above 4 pixels per point (2 with low-resolution images)
// and never beyond 4096 pixels a side.
//
// A text read from a document as a whole (a text file, a PDF's text layer
// for the enrichment) is taken for no text only when a reader made it of
// bytes that are none: more than 1000 characters, fewer than five in six of
// them ASCII, and more than 5 % of its characters other than white space
// undecodable (as in rule 2). A text in Greek, Cyrillic or Japanese is text
// whatever its length; so is every text mostly of ASCII, as it always was.

#include "Trovix/processing/PdfDocument.hpp"
#include "Trovix/processing/RecognizedText.hpp"

#include <string_view>
#include <vector>

namespace trovix::processing::internal {

/// An image drawn on a page.
struct PlacedImage {
    double pageShare = 0;     ///< share of the page area its box covers, 0 to 1
    double pixelsPerInch = 0; ///< its own resolution where drawn; 0 when unknown
};

/// Images below this share of the page area are no text carriers.
inline constexpr double textCarryingPageShare = 0.2;
/// Images below this resolution can't hold readable text.
inline constexpr double textCarryingPixelsPerInch = 50;

/// The words of a text layer as lines: consecutive words on one baseline
/// band, left to right, joined with a blank where the layer has one.
std::vector<RecognizedLine> layerLines(const std::vector<PageWord>& words);

/// Rule 2 above for the text of `lines`.
bool textDecodes(const std::vector<RecognizedLine>& lines);

/// Whether `text` (UTF-8) read from a document is text, in any script (see
/// the file comment).
bool readsAsText(std::string_view text);

/// Rule 3 above for one image.
bool carriesText(const PlacedImage& image);

/// Rules 1 to 3.
bool usableTextLayer(const std::vector<RecognizedLine>& lines, const std::vector<PlacedImage>& images);

/// Pixels per point at which a page of `page` points without a usable text
/// layer is rendered for recognition; 0 for an empty page.
double recognitionScale(PageSize page, const std::vector<PlacedImage>& images, bool lowRes);

} // namespace trovix::processing::internal
