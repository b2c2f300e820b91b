#pragma once
// MailAttachmentOcr — the text of PDF and picture attachments, and where the
// hits of a search lie on an attachment's page picture.
//
// PDFs are read page by page through the PDF worker (processing's
// PdfPageReader; the bytes go to a private temporary file for it). A page
// whose text layer, trimmed, has 40 characters or more gives that text. A
// shorter one is recognised when OCR is on (from the layer's own geometry
// where the layer is usable, by tesseract on the page's rendering where it
// isn't) and gives the recognised text, or its short layer text when
// recognition finds nothing; with OCR off it is counted in scansWithoutOcr
// and gives its layer text, if any. Blocks of PdfText::text, N from 1:
//     "[page N]\n" <layer text> "\n\n"        "[page N ocr]\n" <recognised text> "\n\n"
// A page that doesn't arrive or isn't recognised within the time-out ends
// the reading: it is counted in pagesRead and `timedOut` is set.
//
// Pictures are decoded by content (processing's decoders), kept at or below
// 2^24 pixels, and recognised. Recognition: German and English.
//
// Every recognition job runs through runBounded() on one of two queues:
// ocrQueue() ("mail.attachment.ocr", 2 at a time, utility priority) for the
// attachment worker, displayQueue() ("mail.attachment.display-ocr", 1 at a
// time) for the detail view's hit rectangles; a job that times out is stopped
// and frees its slot. The queues live from first use to the end of the
// process. The caller's stop token is looked at before each PDF page only.
//
// Any thread but the queues' own.

#include "Trovix/mail/attachments/OcrJobQueue.hpp"

#include "Trovix/processing/Bitmap.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trovix::mail {

/// What recognising a picture attachment gave.
struct ImageOcrOutcome {
    enum class Kind {
        text,       ///< `text` holds the recognised text, trimmed (maybe empty)
        unreadable, ///< the bytes are no picture we can decode
        timedOut,
    };
    Kind kind = Kind::text;
    std::string text;
    bool operator==(const ImageOcrOutcome&) const = default;
};

/// A hit's rectangle on a page picture, normalised to 0…1, origin top left.
struct HitRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const HitRect&) const = default;
};

class MailAttachmentOcr {
public:
    struct PdfText {
        std::string text;              ///< the page blocks, in page order
        std::int64_t pagesTotal = 0;   ///< pages of the document (not limited)
        std::int64_t pagesRead = 0;    ///< pages handled, a timed-out one included
        bool timedOut = false;         ///< a page timed out and reading stopped there
        std::int64_t scansWithoutOcr = 0; ///< short pages left unrecognised because OCR was off
        bool operator==(const PdfText&) const = default;
    };

    /// Characters of text layer from which a page counts as text, not scan.
    static constexpr std::size_t scanTextThreshold = 40;
    /// Pictures are recognised at or below this many pixels.
    static constexpr std::int64_t maxImagePixels = 16777216;

    static OcrJobQueue& ocrQueue();
    static OcrJobQueue& displayQueue();

    /// The text of a PDF's first `maxPages` pages (all without a limit);
    /// nothing when the bytes don't open as a PDF (a locked PDF opens and
    /// gives no text). `ocrTimeout` bounds each page's arrival and its
    /// recognition.
    static std::optional<PdfText> pdfText(std::string_view data, std::optional<std::int64_t> maxPages, bool ocrScans,
                                          std::chrono::milliseconds ocrTimeout, std::stop_token stop = {});
    /// The recognised text of a picture, bounded by `timeout`.
    static ImageOcrOutcome imageText(std::string_view data, std::chrono::milliseconds timeout);

    /// The picture in `data` decoded by its content and kept at or below
    /// maxImagePixels; nothing when it doesn't decode.
    static std::optional<processing::Bitmap> decodedImage(std::string_view data);

    /// The hits of a search in recognised text: [begin, end) byte ranges of
    /// the given UTF-8 text, sorted and not overlapping (the mail hit
    /// locator's answer for the search terms and query).
    using HitRanges = std::function<std::vector<std::pair<std::size_t, std::size_t>>(const std::string& text)>;
    /// Recognises `image` (stopping when `token` is cancelled), joins its
    /// lines with line feeds, asks `hitRanges` for the hits in that text and
    /// gives per hit, in order, one rectangle for each line it touches (a hit
    /// across two lines gives two). Empty when nothing is recognised or hit.
    /// Meant to run inside runBounded() on displayQueue().
    static std::vector<std::vector<HitRect>> hitRects(const processing::Bitmap& image, const HitRanges& hitRanges,
                                                      const JobToken& token);
};

} // namespace trovix::mail
