#pragma once
// TextToPdfGenerator — lays a short text out on one letter-sized PDF page in
// memory (612 × 792 points, a 10-point margin on every side). Only one page is
// ever made: lines that don't fit into the 592 × 772 text frame are not drawn.
// The generator knows where it drew each line, so the page's word records
// come from its layout, not from recognising the page.

#include <optional>
#include <string>
#include <vector>

namespace trovix::processing {

/// A text with the one font it is shown in (the attributes the text readers
/// produce: RTF documents keep their base font size, plain text gets the
/// small interface font).
struct AttributedText {
    std::string string; ///< UTF-8
    std::string fontFamily = "DejaVu Sans";
    double fontSize = 11; ///< points
};

/// One line as drawn: its text and the box of its ink in the page's
/// normalised coordinates (0 to 1, origin at the lower left corner, y upwards).
struct DrawnLine {
    std::string text; ///< UTF-8, without the line break
    double left = 0, bottom = 0, right = 0, top = 0;
};

class TextToPdfGenerator {
public:
    /// The bytes of a one-page PDF showing `text`; nullopt when the PDF
    /// surface can't be made. An empty text gives one blank page. With
    /// `drawnLines`, every drawn line that leaves ink is added to it, top to
    /// bottom. Any thread.
    static std::optional<std::string> pdfData(const AttributedText& text, std::vector<DrawnLine>* drawnLines = nullptr);
    /// The lines pdfData() would draw, laid out on the same PDF page but not
    /// drawn: no glyph is drawn, no font embedded, no page written (most of
    /// pdfData's time). The paragraphs are laid out one after another on the
    /// calling thread, on a page it keeps for its next text, until the frame
    /// is full. nullopt when the PDF surface can't be made.
    static std::optional<std::vector<DrawnLine>> drawnLines(const AttributedText& text);
};

} // namespace trovix::processing
