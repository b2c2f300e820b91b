#pragma once
// PimItemsProcessingText — turns one plain or rich text document (txt, rtf,
// rtfd, swift, md) into indexable text.
//
// A long text (more than 4000 characters or 101 lines and more after folding)
// is indexed from its folded characters. A short text is laid out on one
// letter-sized PDF page, rendered to a page image and thumbnail stored like
// those of scanned PDFs, and given the records recognition would give for the
// page (lines as drawn with their boxes, folded transcript), taken from the
// layout that drew it: the document gets a preview, word boxes and a
// transcript like a scanned page, without recognising text we drew ourselves.
//
// Outcomes (type becomes `file`, everything else copied):
//   missing file                                  error,        0 pages, no result
//   larger than 512000 bytes                      notSupported, −1,      no result
//   unreadable, or empty after folding            notSupported, −1,      no result
//   long text                                     state kept,   1 page,  folded text, no boxes
//   short text whose page can't be made           notSupported, 1,       no result
//   short text, page rendered                     state kept,   pages,   transcript and boxes of the drawn lines
// Never throws.

#include "Trovix/processing/ProcessingOutcome.hpp"
#include "Trovix/processing/TextToPdfGenerator.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace trovix::processing {

class PimItemsProcessingText {
public:
    /// Files above this size are not read.
    static constexpr std::int64_t maxFileBytes = 512000;
    /// Texts with more characters, or with at least longTextLines lines, are long.
    static constexpr std::size_t longTextCharacters = 4000;
    static constexpr std::size_t longTextLines = 101;

    ProcessingOutcome process(const PimItem& item, const CountOcrPage& countOcrPage);

    /// Lays `text` out on a PDF page and writes its page image and thumbnail
    /// for `fileUrl`; the number of pages rendered, or nullopt when no PDF page
    /// could be made. With `drawnLines`, the drawn lines are added to it.
    static std::optional<int> renderPageImages(const AttributedText& text, const std::filesystem::path& rootFolderUrl,
                                               const std::filesystem::path& fileUrl,
                                               std::vector<DrawnLine>* drawnLines = nullptr);

    /// The characters of the text document at `url`, read as process() reads
    /// them (RTFD, RTF, plain text, detected encoding); nullopt when it is
    /// missing, larger than maxFileBytes or unreadable.
    static std::optional<std::string> readCharacters(const std::filesystem::path& url);

    /// The number of lines of `text` (every line once, empty lines included; a
    /// final line break opens no further line).
    static std::size_t lineCount(std::string_view text);
};

} // namespace trovix::processing
