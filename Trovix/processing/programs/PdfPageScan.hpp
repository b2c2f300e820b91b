#pragma once
// PdfPageScan — what the PDF worker reads of a page's text layer, from one
// run of the PDF library's core over the page: the page's text as
// PdfDocument::pageText gives it, its words as PdfDocument::pageWords lists
// them, and whether the page can draw an image at all. PdfDocument's library
// interface runs a page's content once for its text and once more for its
// words; here the words come from the text's own run. The image census (a
// run of its own through the GLib interface) is needed only for a page that
// can draw an image.
//
// Whether a page can draw an image is read from its objects, not from a run
// of its content: running images through the text device would also run the
// patterns and soft masks that text extraction leaves out, and add their
// text. The look answers "yes" for every page on which the census can find
// an image, and for some more: a page can draw an image when an image
// XObject, an inline image ("BI" in a content stream) or a Type 3 font is
// reachable from it, from its resources and content, through forms, tiling
// patterns, soft masks and annotation appearances (the census itself sees
// neither patterns, nor appearances, nor Type 3 glyphs). A page whose
// objects go deeper or further than the look reaches counts as one that can.

#include "Trovix/processing/PdfDocument.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class PDFDoc;

namespace trovix::processing {

struct ScannedPage {
    std::string text;            ///< as PdfDocument::pageText
    std::vector<PageWord> words; ///< as PdfDocument::pageWords
    bool mayDrawImages = true;   ///< false only when no image can be drawn
};

class PdfPageScan {
public:
    /// Opens `path` in the library's core (with the empty passwords, as
    /// PdfDocument::open does).
    explicit PdfPageScan(const std::string& path);
    ~PdfPageScan();
    PdfPageScan(const PdfPageScan&) = delete;
    PdfPageScan& operator=(const PdfPageScan&) = delete;

    /// The page at `index` (from 0); nullopt when the file didn't open here
    /// or has no such page (the caller then asks PdfDocument).
    std::optional<ScannedPage> scan(int index);

private:
    std::unique_ptr<PDFDoc> document;
};

} // namespace trovix::processing
