// Attachment text and hit rectangles — see MailAttachmentOcr.hpp.
#include "Trovix/mail/attachments/MailAttachmentOcr.hpp"

#include "Trovix/mail/internal/MailText.hpp"

#include "Trovix/processing/PdfPageReader.hpp"
#include "Trovix/processing/PimItemsProcessingImage.hpp"
#include "Trovix/processing/SlimOcr.hpp"
#include "UlaTools/Log.hpp"
#include "UlaTools/TextHelpers.hpp"
#include "UlaTools/UrlHelpers.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace trovix::mail {

namespace {

using processing::RecognizedLine;
using processing::SlimOcr;
using processing::SlimOcrLines;

// The attachment's bytes in a private temporary file, removed with the object.
class TemporaryCopy {
public:
    // mkstemps() replaces the six X in `pattern` with the name it chose; the suffix length tells
    // it where the X end. When creating or writing fails, path() is empty, so callers test it
    // first. Empty data gives an empty file.
    TemporaryCopy(std::string_view data, const std::string& suffix) {
        auto pattern = (ula::temporaryDirectory() / ("mail-attachment-XXXXXX" + suffix)).string();
        const int fd = ::mkstemps(pattern.data(), static_cast<int>(suffix.size()));
        if (fd < 0) return;
        bool written = true;
        for (std::string_view left = data; written && !left.empty();) {
            const auto n = ::write(fd, left.data(), left.size());
            // An interrupted write wrote nothing, so the same bytes are tried again; after a short
            // write the loop goes on with the rest.
            if (n < 0 && errno == EINTR) continue;
            written = n > 0;
            if (written) left.remove_prefix(static_cast<std::size_t>(n));
        }
        ::close(fd);
        file = pattern;
        if (!written) {
            ula::logMessage("[MailAttachmentOcr] cannot write a temporary copy of an attachment");
            // Cleared so that the destructor doesn't unlink the same name a second time.
            file.reset();
            ::unlink(pattern.c_str());
        }
    }
    ~TemporaryCopy() {
        if (file) ::unlink(file->c_str());
    }
    // A copy would leave two destructors removing the same file.
    TemporaryCopy(const TemporaryCopy&) = delete;
    TemporaryCopy& operator=(const TemporaryCopy&) = delete;

    const std::optional<std::filesystem::path>& path() const { return file; }

private:
    std::optional<std::filesystem::path> file;
};

// hitRects() counts one byte between lines when it maps offsets back, so the separator must stay a
// single byte.
std::string joinedText(const std::vector<RecognizedLine>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += lines[i].text;
    }
    return text;
}

// The recognised text of `lines`, empty when recognition failed; nothing when
// it was stopped.
std::optional<std::string> recognizedText(const std::optional<SlimOcrLines>& lines) {
    if (!lines) return std::nullopt;
    // A failure differs from a stop: the empty string lets pdfText() fall back to the page's layer
    // text and go on, while nothing makes it end the reading as timed out.
    if (lines->ocrResultStates == processing::OcrResultStates::failed) return std::string();
    return joinedText(lines->lines);
}

void appendBlock(std::string& out, std::int64_t pageNumber, bool recognized, const std::string& text) {
    out += "[page " + std::to_string(pageNumber) + (recognized ? " ocr]\n" : "]\n") + text + "\n\n";
}

// The box of the characters [begin, end) of `line` (byte offsets into its
// text): the union of its words' boxes over those characters, a word cut in
// proportion to its characters where the range covers part of it.
std::optional<processing::NormalizedBox> rangeBox(const RecognizedLine& line, std::size_t begin, std::size_t end) {
    std::optional<processing::NormalizedBox> box;
    std::size_t searchFrom = 0;
    for (const auto& word : line.words) {
        // Searching on from the end of the previous match gives repeated words their own places. A
        // word not found in the line's text is left out and doesn't move the search.
        const auto at = word.text.empty() ? std::string::npos : line.text.find(word.text, searchFrom);
        if (at == std::string::npos) continue;
        searchFrom = at + word.text.size();
        const auto from = std::max(begin, at);
        const auto to = std::min(end, at + word.text.size());
        if (from >= to) continue;
        const auto boundaries = ula::characterBoundaries(word.text);
        const double characters = static_cast<double>(boundaries.size() - 1);
        // Index of the character that holds a byte offset: for "für" with boundaries 0, 1, 3, 4,
        // offsets 1 and 2 both give 1.
        auto characterAt = [&](std::size_t offset) {
            return static_cast<double>(std::upper_bound(boundaries.begin(), boundaries.end(), offset - at) -
                                       boundaries.begin() - 1);
        };
        // For "Haus" between left 0.2 and right 0.6 and a range over "au" (bytes 1 to 3), first is
        // 1 and last is 3, so the part runs from 0.2 + 0.4 * 1/4 = 0.3 to 0.2 + 0.4 * 3/4 = 0.5.
        // The offset to - 1 is the last byte inside the range, so a partly covered character
        // counts whole.
        const double first = characterAt(from);
        const double last = std::min(characters, characterAt(to - 1) + 1);
        const double width = word.box.right - word.box.left;
        const processing::NormalizedBox part{word.box.left + width * first / characters, word.box.bottom,
                                             word.box.left + width * last / characters, word.box.top};
        if (!box) {
            box = part;
        } else {
            box->left = std::min(box->left, part.left);
            box->bottom = std::min(box->bottom, part.bottom);
            box->right = std::max(box->right, part.right);
            box->top = std::max(box->top, part.top);
        }
    }
    return box;
}

} // namespace

OcrJobQueue& MailAttachmentOcr::ocrQueue() {
    // Lives to the end of the process: a job still running at exit must not
    // hold up its destruction.
    static auto* queue = new OcrJobQueue("mail.attachment.ocr", 2, ula::QualityOfService::utility);
    return *queue;
}

OcrJobQueue& MailAttachmentOcr::displayQueue() {
    // Separate from ocrQueue(), so the detail view's jobs don't wait behind the attachment
    // worker's; never deleted either.
    static auto* queue = new OcrJobQueue("mail.attachment.display-ocr", 1, ula::QualityOfService::userInitiated);
    return *queue;
}

std::optional<MailAttachmentOcr::PdfText> MailAttachmentOcr::pdfText(std::string_view data,
                                                                     std::optional<std::int64_t> maxPages,
                                                                     bool ocrScans, std::chrono::milliseconds ocrTimeout,
                                                                     std::stop_token stop) {
    const TemporaryCopy copy(data, ".pdf");
    if (!copy.path()) return std::nullopt;
    // `copy` is declared first and so outlives the reader that works on its file.
    processing::PdfPageReader reader(*copy.path(), ocrTimeout);
    if (reader.opening() == processing::PdfReading::Opening::cannotOpen) return std::nullopt;

    PdfText result;
    result.pagesTotal = reader.pageCount();
    // pagesTotal keeps the full count: of 10 pages with a maxPages of 3 the loop handles at most
    // 3, and a maxPages above 10 changes nothing.
    const auto limit = std::min<std::int64_t>(maxPages.value_or(result.pagesTotal), result.pagesTotal);
    for (std::int64_t i = 0; i < limit; ++i) {
        // A stop returns the pages gathered so far without setting timedOut.
        if (stop.stop_requested()) break;
        const auto page = reader.nextPage();
        if (!page) {
            // A page that didn't come in time ends the reading as a recognition
            // that timed out; a worker that broke off leaves the rest unread.
            if (reader.status() == processing::PdfPageReader::Status::timedOut) {
                ++result.pagesRead;
                result.timedOut = true;
            }
            break;
        }
        const auto layerText = internal::trimmingWhitespaceAndNewlines(page->text());
        // Characters count here, not bytes: 39 times "ä" takes 78 bytes in UTF-8 and still falls
        // below the threshold of 40.
        if (ula::characterCount(layerText) >= scanTextThreshold) {
            appendBlock(result.text, i + 1, false, layerText);
        } else if (!ocrScans) {
            ++result.scansWithoutOcr;
            if (!layerText.empty()) appendBlock(result.text, i + 1, false, layerText);
        } else {
            // The job keeps its own copy of the page: after a time-out it may
            // still be stopping while this loop has moved on.
            const auto recognized = runBounded(ocrQueue(), ocrTimeout, [page = *page, ocrTimeout](const JobToken& token) {
                return recognizedText(page.lines(SlimOcr(ocrTimeout, token)));
            });
            // The outer optional is empty when runBounded() gave no result, the inner one when
            // recognition was stopped; both end the reading. The break skips the count at the end
            // of the loop, so the page is counted here.
            if (!recognized || !*recognized) {
                if (!layerText.empty()) appendBlock(result.text, i + 1, false, layerText);
                ++result.pagesRead;
                result.timedOut = true;
                break;
            }
            const auto text = internal::trimmingWhitespaceAndNewlines(**recognized);
            if (!text.empty())
                appendBlock(result.text, i + 1, true, text);
            else if (!layerText.empty())
                appendBlock(result.text, i + 1, false, layerText);
        }
        ++result.pagesRead;
    }
    return result;
}

ImageOcrOutcome MailAttachmentOcr::imageText(std::string_view data, std::chrono::milliseconds timeout) {
    const TemporaryCopy copy(data, "");
    if (!copy.path()) return {ImageOcrOutcome::Kind::unreadable, {}};
    struct PictureText {
        bool decoded = false;
        std::optional<std::string> text; ///< nothing: recognition was stopped
    };
    // The path is captured by value: after a time-out the job may still be stopping when this call
    // has returned and `copy` is gone.
    const auto recognized =
        runBounded(ocrQueue(), timeout, [file = *copy.path(), timeout](const JobToken& token) {
            auto bitmap = processing::PimItemsProcessingImage::loadCGImage(file).bitmap;
            if (!bitmap) return PictureText{};
            const auto limited = processing::limitedToPixels(std::move(*bitmap), maxImagePixels);
            // The picture did decode, so the outcome is empty text, not unreadable.
            if (!limited) return PictureText{true, std::string()};
            return PictureText{true, recognizedText(SlimOcr(timeout, token).recognizeLines(*limited))};
        });
    // Tested first: a picture that didn't decode has no text either and would otherwise pass for a
    // time-out.
    if (recognized && !recognized->decoded) return {ImageOcrOutcome::Kind::unreadable, {}};
    if (!recognized || !recognized->text) return {ImageOcrOutcome::Kind::timedOut, {}};
    return {ImageOcrOutcome::Kind::text, internal::trimmingWhitespaceAndNewlines(*recognized->text)};
}

// Decodes on the calling thread without queue or time-out, unlike imageText(). A temporary file
// that can't be written gives nothing, just like bytes that don't decode.
std::optional<processing::Bitmap> MailAttachmentOcr::decodedImage(std::string_view data) {
    const TemporaryCopy copy(data, "");
    if (!copy.path()) return std::nullopt;
    auto bitmap = processing::PimItemsProcessingImage::loadCGImage(*copy.path()).bitmap;
    if (!bitmap) return std::nullopt;
    return processing::limitedToPixels(std::move(*bitmap), maxImagePixels);
}

std::vector<std::vector<HitRect>> MailAttachmentOcr::hitRects(const processing::Bitmap& image,
                                                               const HitRanges& hitRanges, const JobToken& token) {
    const auto recognized = SlimOcr(SlimOcr::defaultPageTimeLimit, token).recognizeLines(image);
    if (!recognized || recognized->ocrResultStates == processing::OcrResultStates::failed) return {};
    const auto& lines = recognized->lines;
    std::vector<std::size_t> starts;
    std::size_t offset = 0;
    // Start of each line in the joined text, with 1 added for the line feed: "abc" and "de" start
    // at 0 and 4. A hit [2, 6) then covers bytes [2, 3) of the first line and [0, 2) of the
    // second.
    for (const auto& line : lines) {
        starts.push_back(offset);
        offset += line.text.size() + 1;
    }
    const auto hits = hitRanges(joinedText(lines));
    std::vector<std::vector<HitRect>> rects;
    for (const auto& [hitBegin, hitEnd] : hits) {
        std::vector<HitRect> hitRectangles;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const auto from = std::max(hitBegin, starts[i]);
            const auto to = std::min(hitEnd, starts[i] + lines[i].text.size());
            // Skips lines the hit doesn't reach; a hit on just the line feed gets no rectangle at
            // all.
            if (from >= to) continue;
            const auto box = rangeBox(lines[i], from - starts[i], to - starts[i]);
            if (!box) continue;
            // Word boxes measure upwards from the bottom edge, HitRect downwards from the top: top
            // 0.8 and bottom 0.7 give y 0.2 and height 0.1.
            hitRectangles.push_back({box->left, 1 - box->top, box->right - box->left, box->top - box->bottom});
        }
        // Added even when empty, so that rects[i] stays the answer for hits[i].
        rects.push_back(std::move(hitRectangles));
    }
    return rects;
}

} // namespace trovix::mail
