#pragma once
// TextToPdfGenerator — lays a short text out on one letter-sized PDF page in
// memory (612 × 792 points, a 10-point margin on every side). Only one page is
// ever made: lines that don't fit into the 592 × 772 text frame are not drawn.

#include <optional>
#include <string>

namespace trovix::processing {

/// A text with the one font it is shown in (the attributes the text readers
/// produce: RTF documents keep their base font size, plain text gets the
/// small interface font).
struct AttributedText {
    std::string string; ///< UTF-8
    std::string fontFamily = "DejaVu Sans";
    double fontSize = 11; ///< points
};

class TextToPdfGenerator {
public:
    /// The bytes of a one-page PDF showing `text`; nullopt when the PDF
    /// surface can't be made. An empty text gives one blank page. Any thread.
    static std::optional<std::string> pdfData(const AttributedText& text);
};

} // namespace trovix::processing
