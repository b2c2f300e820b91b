// Attachment pages for display: scaling and hit marks.
//
// A PDF page's text is its words joined in reading order (a blank where the
// layer has one, a line feed where a word without a blank after it is
// followed by one on another line), so every character of a hit maps back to
// a word. A hit's rectangle on a word covers the share of the word's width
// that its characters take; the words of one hit that share a line (their
// vertical centres lie inside the line's box) are joined into one rectangle.

#include "Trovix/mail/hits/MailAttachmentPage.hpp"

#include "Trovix/mail/MailFtsSqlite.hpp"
#include "Trovix/mail/attachments/MailAttachmentFetch.hpp"
#include "Trovix/mail/hits/MailHitLocator.hpp"
#include "Trovix/mail/internal/MailText.hpp"

#include <algorithm>
#include <cmath>

namespace trovix::mail {

namespace {

// Half-open byte range of one word in the joined page text. The blank or line feed between two
// words belongs to no span.
struct PageWordSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// Not symmetric: the centre of `b` is tested against the box of `a`. With `a` from 0.70 to 0.74, a
// `b` from 0.71 to 0.73 (centre 0.72) shares the line and one from 0.65 to 0.69 (centre 0.67)
// doesn't.
bool sharesLine(const processing::PageWord& a, const processing::PageWord& b) {
    const double centre = (b.bottom + b.top) / 2;
    return centre >= std::min(a.bottom, a.top) && centre <= std::max(a.bottom, a.top);
}

// Characters (code points) before byte `offset` of a UTF-8 word.
std::size_t pageCharacters(std::string_view text, std::size_t offset) {
    // UTF-8 continuation bytes (binary 10xxxxxx) aren't counted; an offset past the end counts the
    // whole word.
    std::size_t count = 0;
    for (std::size_t i = 0; i < std::min(offset, text.size()); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++count;
    return count;
}

} // namespace

std::pair<int, int> MailAttachmentPage::displaySize(int width, int height) {
    const int longer = std::max(width, height);
    if (longer <= maxDisplaySide) return {width, height};
    // 4800 × 3000 gives the factor 0.5 and so 2400 × 1500.
    const double factor = static_cast<double>(maxDisplaySide) / longer;
    return {static_cast<int>(width * factor), static_cast<int>(height * factor)};
}

std::shared_ptr<const processing::Bitmap>
MailAttachmentPage::displayImage(std::shared_ptr<const processing::Bitmap> image) {
    if (!image) return image;
    const auto [width, height] = displaySize(image->width, image->height);
    // A picture that already fits is shared, not copied.
    if (width == image->width && height == image->height) return image;
    auto scaled = processing::scaledTo(*image, width, height);
    if (!scaled) return image;
    return std::make_shared<const processing::Bitmap>(std::move(*scaled));
}

MailPageMarks MailAttachmentPage::pdfMarks(const std::vector<processing::PageWord>& words,
                                           processing::PageSize pageBox, const MailSearchTerms& terms,
                                           bool allowSubstring) {
    // Written as negated comparisons so that a NaN side is rejected as well.
    if (!(pageBox.width > 0) || !(pageBox.height > 0)) return {};
    std::string text;
    std::vector<PageWordSpan> spans;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // The span is noted before the word is appended, while text.size() is still the word's
        // start.
        spans.push_back({text.size(), text.size() + words[i].text.size()});
        text += words[i].text;
        // The last word gets no separator, and words[i + 1] below stays inside the list.
        if (i + 1 == words.size()) break;
        // Two words on one line without a blank between them are joined directly, so a hit can run
        // across a word the layer has split, such as "Rech" and "nung".
        if (words[i].spaceAfter)
            text += ' ';
        else if (!sharesLine(words[i], words[i + 1]))
            text += '\n';
    }
    MailPageMarks marks;
    for (const auto& range : MailHitLocator::ranges(terms, text, allowSubstring)) {
        // Pushed even when it stays empty, so that marks[n] belongs to the n-th hit range.
        std::vector<HitRect> lines;
        // The word that opened the current rectangle; later words of the hit are compared with it,
        // not with their direct predecessor.
        const processing::PageWord* lineWord = nullptr;
        for (std::size_t i = 0; i < words.size(); ++i) {
            const auto& span = spans[i];
            // Both ranges are half-open, so a word that merely touches the hit is skipped.
            if (span.end <= range.begin || span.begin >= range.end) continue;
            const auto& word = words[i];
            // At least 1, because an empty word inside the hit would otherwise divide by zero.
            const auto characters = std::max<std::size_t>(1, pageCharacters(word.text, word.text.size()));
            // Both ends are clamped to the word. For "invoices" from 0.10 to 0.26 one character
            // takes 0.02, so a hit on "invoice" runs from character 0 to 7 and is 0.14 wide.
            const auto from = pageCharacters(word.text, std::max(range.begin, span.begin) - span.begin);
            const auto to = pageCharacters(word.text, std::min(range.end, span.end) - span.begin);
            const double perCharacter = (word.right - word.left) / static_cast<double>(characters);
            // Word boxes have their origin at the bottom left, marks at the top left: an upper
            // edge at 0.9 becomes y = 0.1.
            HitRect rect{word.left + perCharacter * static_cast<double>(from), 1.0 - std::max(word.top, word.bottom),
                         perCharacter * static_cast<double>(to - from), std::abs(word.top - word.bottom)};
            if (lineWord && sharesLine(*lineWord, word)) {
                // lineWord is set only together with a push, so the last rectangle is the one it
                // opened.
                auto& line = lines.back();
                // The right and lower edges are worked out before x and y move, since the old
                // width and height are relative to the old corner.
                const double right = std::max(line.x + line.width, rect.x + rect.width);
                const double bottom = std::max(line.y + line.height, rect.y + rect.height);
                line.x = std::min(line.x, rect.x);
                line.y = std::min(line.y, rect.y);
                line.width = right - line.x;
                line.height = bottom - line.y;
            } else if (rect.width > 0 && rect.height > 0) {
                lines.push_back(rect);
                lineWord = &word;
            }
        }
        marks.push_back(std::move(lines));
    }
    return marks;
}

std::optional<MailPageMarks> MailAttachmentPage::ocrMarks(const std::shared_ptr<const processing::Bitmap>& image,
                                                          const std::shared_ptr<const processing::Bitmap>& ocrImage,
                                                          const MailSearchTerms& terms, bool allowSubstring,
                                                          std::chrono::milliseconds timeout) {
    auto source = ocrImage ? ocrImage : image;
    if (!source) return MailPageMarks{};
    // Terms and bitmap are captured by value, so the queued job doesn't depend on the caller's
    // arguments once the wait has run out.
    const auto hitRanges = [terms, allowSubstring](const std::string& text) {
        std::vector<std::pair<std::size_t, std::size_t>> found;
        for (const auto& range : MailHitLocator::ranges(terms, text, allowSubstring))
            found.emplace_back(range.begin, range.end);
        return found;
    };
    return runBounded(MailAttachmentOcr::displayQueue(), timeout,
                      [source, hitRanges](const JobToken& token) {
                          return MailAttachmentOcr::hitRects(*source, hitRanges, token);
                      });
}

MailRenderedPage renderMailAttachmentPage(const std::string& externalId, const MailPageTarget& target,
                                          const MailSearchTerms& terms, bool allowSubstring) {
    MailFtsSqlite index;
    auto fetched = MailAttachmentFetch::fetch(externalId, target.partId, std::nullopt, index);
    if (const auto* error = std::get_if<MailAttachmentFetchError>(&fetched)) {
        // Only these two cases are shown as not downloaded; any other fetch error becomes
        // unreadable.
        const auto kind = error->errorCase();
        const bool notHere =
            kind == MailAttachmentFetchError::Case::removed || kind == MailAttachmentFetchError::Case::notDownloaded;
        return {std::nullopt, notHere ? MailPagePhase::notDownloaded : MailPagePhase::unreadable};
    }
    return renderMailAttachmentPageData(std::move(std::get<MailAttachmentFetch>(fetched).data), target, terms, allowSubstring);
}

MailRenderedPage renderMailAttachmentPageData(std::string data, const MailPageTarget& target,
                                              const MailSearchTerms& terms, bool allowSubstring) {
    constexpr double renderScale = 1.5;
    constexpr double maxRenderSide = 4096;
    if (target.kind == MailAttachmentKind::image) {
        // The bare `{}` returned here and below means no page and the phase unreadable, the
        // struct's defaults.
        if (target.page != 1) return {};
        auto decoded = MailAttachmentOcr::decodedImage(data);
        if (!decoded) return {};
        auto image = std::make_shared<const processing::Bitmap>(std::move(*decoded));
        // The decoded picture is kept unscaled beside the display copy, so recognition sees full
        // detail; the absent marks tell the caller it is still due.
        return {MailAttachmentPage{MailAttachmentPage::displayImage(image), 1, 1, std::nullopt, image}, MailPagePhase::ready};
    }
    if (target.kind != MailAttachmentKind::pdf) return {};
    const auto document = processing::PdfDocument::openData(std::move(data));
    // The page number is 1-based and checked against the page count before it is narrowed to the
    // 0-based int index.
    if (!document || target.page < 1 || target.page > document->pageCount()) return {};
    const int index = static_cast<int>(target.page - 1);
    const auto box = document->pageBounds(index);
    if (!box || !(box->width > 0) || !(box->height > 0)) return {};
    // The longer side is capped at 4096 pixels: a box 842 high renders at 1.5 as 1263, one 8192
    // high at only 0.5. The result can still exceed the display limit and is then scaled down by
    // displayImage().
    const double factor = std::min(renderScale, maxRenderSide / std::max(box->width, box->height));
    auto rendered = document->renderPage(index, box->width * factor, box->height * factor);
    if (!rendered) return {};
    auto image = std::make_shared<const processing::Bitmap>(std::move(*rendered));
    const auto text = internal::trimmingWhitespaceAndNewlines(document->pageText(index).value_or(""));
    MailAttachmentPage page{MailAttachmentPage::displayImage(image), static_cast<int>(target.page), document->pageCount(), std::nullopt,
                            nullptr};
    // Either marks or ocrImage is set, not both. Too little text in the layer suggests a scanned
    // page, whose words can't be marked from the layer.
    if (pageCharacters(text, text.size()) >= MailAttachmentOcr::scanTextThreshold)
        page.marks = MailAttachmentPage::pdfMarks(document->pageWords(index), *box, terms, allowSubstring);
    else
        page.ocrImage = image;
    return {std::move(page), MailPagePhase::ready};
}

} // namespace trovix::mail
