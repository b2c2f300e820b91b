#pragma once
// PimItemsProcessingText — turns one plain or rich text document (txt, rtf,
// rtfd, swift, md) into indexable text.
//
// A long text (more than 4000 characters or 101 lines and more after folding)
// is indexed from its folded characters. A short text is laid out on one
// letter-sized PDF page and given the records recognition would give for the
// page (lines as drawn with their boxes, folded transcript), taken from the
// layout: the document gets word boxes and a transcript like a scanned page,
// without recognising text we drew ourselves. Its page picture is not drawn
// while indexing (that was nearly all of a short text's indexing time and
// most of its disk): drawPage() draws it when it is looked at, from the same
// layout. A picture stored by earlier versions is removed when the text is
// indexed again (it would show the old text).
//
// Every reader takes the document's file open for reading (DocumentFile.hpp:
// a regular file, or the folder of an ".rtfd" package) and reads only through
// it; -1 stands for a file that could not be opened, which reads as
// unreadable. The document's path `url` only tells its kind.
//
// The text is folded whole, in whatever script it is written: a long Greek,
// Russian or Japanese text is indexed like any other. What a reader made of
// bytes that are no text (a long text mostly of undecodable characters,
// internal::readsAsText) is not indexed.
//
// Outcomes (type becomes `file`, everything else copied):
//   larger than 512000 bytes                      notSupported, −1,      no result
//   unreadable, no text, or empty after folding   notSupported, −1,      no result
//   long text                                     state kept,   1 page,  folded text, no boxes
//   short text whose page can't be made           notSupported, 1,       no result
//   short text, page laid out                     state kept,   1 page,  transcript and boxes of the drawn lines
// (A file that is gone never gets here: the dispatcher records nothing for it.)
// Never throws.

#include "Trovix/processing/Bitmap.hpp"
#include "Trovix/processing/PdfDocument.hpp"
#include "Trovix/processing/ProcessingOutcome.hpp"
#include "Trovix/processing/TextToPdfGenerator.hpp"

#include <filesystem>
#include <memory>
#include <cstdint>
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

    /// Reads `item`'s text from its open `file`; `countPage` is told of its page, read.
    ProcessingOutcome process(const PimItem& item, int file, const CountHandledPage& countPage);

    /// Whether a folded text is short (laid out on a page) rather than long.
    static bool isShort(std::string_view folded);

    /// The page picture of the short text document `url` read from its open
    /// `file`, laid out as process() lays it out and drawn at the size of
    /// stored page images (`lowRes`: the low-resolution size). Nothing for a
    /// page other than 0, a long or unreadable text. Any thread.
    static std::optional<Bitmap> drawPage(const std::filesystem::path& url, int file, std::int64_t pageIndex,
                                          bool lowRes);
    /// That page drawn `width` pixels wide (a thumbnail), height in proportion.
    static std::optional<Bitmap> drawThumbnail(const std::filesystem::path& url, int file, std::int64_t pageIndex,
                                               int width);

    /// The characters of the text document `url`, read as process() reads
    /// them (RTFD, RTF, plain text, detected encoding) from its open `file`.
    /// Nullopt when it is larger than maxFileBytes or unreadable.
    static std::optional<std::string> readCharacters(const std::filesystem::path& url, int file);

    /// The number of lines of `text` (every line once, empty lines included; a
    /// final line break opens no further line).
    static std::size_t lineCount(std::string_view text);

private:
    // The one-page PDF of the short text `url` read from `file`, as drawPage() describes.
    static std::unique_ptr<PdfDocument> laidOutPage(const std::filesystem::path& url, int file, std::int64_t pageIndex);
};

} // namespace trovix::processing
