#pragma once
// MailAttachmentPage — one page of a PDF or picture attachment prepared for
// the detail pane, with the current search's hits marked on it.
//
// Marks are rectangles normalised to the page (0…1 on both axes), origin at
// the top left, y downwards: one inner list per hit range on the page, in hit
// order, holding one rectangle per text line the hit covers (empty when the
// hit could not be placed). A page starts complete (marks from a PDF's text
// layer) or pending (no marks yet, `ocrImage` kept for text recognition).
//
// displayImage() and pdfMarks() are pure and run on any thread; ocrMarks()
// blocks its caller on the display recognition queue for at most its bound.

#include "Trovix/mail/attachments/MailAttachmentOcr.hpp"
#include "Trovix/mail/hits/MailHitModel.hpp"

#include "Trovix/processing/Bitmap.hpp"
#include "Trovix/processing/PdfDocument.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace trovix::mail {

using MailPageMarks = std::vector<std::vector<HitRect>>;

struct MailAttachmentPage {
    std::shared_ptr<const processing::Bitmap> image; ///< longer side at most maxDisplaySide
    int pageNumber = 1;                              ///< 1-based; 1 for a picture
    int pageCount = 1;
    std::optional<MailPageMarks> marks;                 ///< absent while recognition is due
    std::shared_ptr<const processing::Bitmap> ocrImage; ///< the unscaled page, kept only while marks are absent

    /// Longest side of a displayed page, in pixels.
    static constexpr int maxDisplaySide = 2400;
    /// How long the display waits for recognised marks.
    static constexpr std::chrono::seconds ocrTimeout{30};

    /// The size of a width × height picture scaled so that its longer side is
    /// at most maxDisplaySide (truncated); unchanged when it already fits.
    static std::pair<int, int> displaySize(int width, int height);
    /// `image` scaled to displaySize(); `image` itself when it fits or scaling fails.
    static std::shared_ptr<const processing::Bitmap> displayImage(std::shared_ptr<const processing::Bitmap> image);
    /// The marks of the hits on a PDF page from its text layer's words
    /// (normalised, origin bottom left, as PdfDocument::pageWords gives them).
    /// Empty when the page box has no area or nothing is hit.
    static MailPageMarks pdfMarks(const std::vector<processing::PageWord>& words, processing::PageSize pageBox,
                                  const MailSearchTerms& terms, bool allowSubstring);
    /// The marks found by recognising `ocrImage` (else `image`) on the
    /// display queue; nothing when recognition did not finish within `timeout`.
    static std::optional<MailPageMarks> ocrMarks(const std::shared_ptr<const processing::Bitmap>& image,
                                                 const std::shared_ptr<const processing::Bitmap>& ocrImage,
                                                 const MailSearchTerms& terms, bool allowSubstring,
                                                 std::chrono::milliseconds timeout = ocrTimeout);
};

/// What loading a page for display ended in.
enum class MailPagePhase { ready, notDownloaded, unreadable };

struct MailRenderedPage {
    std::optional<MailAttachmentPage> page; ///< present when ready
    MailPagePhase phase = MailPagePhase::unreadable;
};

/// Reads the attachment (a connection of its own to the mail index, the
/// shared indexer's locator) and prepares page `target.page`: a picture
/// decoded (page 1 only) and pending; a PDF page rendered at 1.5 times its
/// size, complete with text-layer marks, or pending when its trimmed text has
/// fewer than 40 characters. Blocks; off the main thread.
MailRenderedPage renderMailAttachmentPage(const std::string& externalId, const MailPageTarget& target,
                                          const MailSearchTerms& terms, bool allowSubstring);
/// The same on bytes already read.
MailRenderedPage renderMailAttachmentPageData(std::string data, const MailPageTarget& target,
                                              const MailSearchTerms& terms, bool allowSubstring);

} // namespace trovix::mail
