// Text layer or recognition, and the render scale — see PdfPageRoads.hpp.
#include "Trovix/processing/internal/PdfPageRoads.hpp"

#include "Trovix/processing/internal/PageRendering.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace trovix::processing::internal {
namespace {

constexpr double maxUndecodableShare = 0.05;
// A text of at most this many characters, or whose ASCII characters times
// this factor are at least its characters (five in six), is text whatever it
// holds (readsAsText).
constexpr long long textJudgedAbove = 1000;
constexpr double mostlyAsciiFactor = 1.2;
constexpr double minLetterShare = 0.2;
constexpr double maxScale = 4;
constexpr double maxLowResScale = 2;

bool undecodable(UChar32 c) {
    // U8_NEXT yields a negative value for malformed UTF-8, which counts as undecodable here. Tabs
    // and line breaks are control characters too, so callers must skip white space before asking.
    return c < 0 || c == 0xFFFD || (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000 || u_iscntrl(c);
}

// The word's vertical centre must lie within the previous word's height, so a smaller or slightly
// raised word stays: a centre of 0.515 fits a band from 0.50 to 0.52. A word starting further left
// than the previous one opens a new line.
bool sameLine(const PageWord& previous, const PageWord& word) {
    if (!previous.horizontal || !word.horizontal) return false;
    const double centre = (word.bottom + word.top) / 2;
    return centre >= previous.bottom && centre <= previous.top && word.left >= previous.left;
}

void extend(NormalizedBox& box, const PageWord& word) {
    box.left = std::min(box.left, word.left);
    box.bottom = std::min(box.bottom, word.bottom);
    box.right = std::max(box.right, word.right);
    box.top = std::max(box.top, word.top);
}

} // namespace

std::vector<RecognizedLine> layerLines(const std::vector<PageWord>& words) {
    std::vector<RecognizedLine> lines;
    // Points into `words`, which stays unchanged during the loop. Each word is compared with its
    // predecessor in layer order, not with the whole line's box, and nothing is sorted.
    const PageWord* previous = nullptr;
    for (const auto& word : words) {
        const NormalizedBox box{word.left, word.bottom, word.right, word.top};
        if (!previous || !sameLine(*previous, word)) {
            lines.push_back({word.text, box, {{word.text, box}}});
        } else if (previous->spaceAfter) {
            auto& line = lines.back();
            line.text += ' ' + word.text;
            extend(line.box, word);
            line.words.push_back({word.text, box});
        } else {
            // A word the layer split without a blank (a change of font
            // inside it) stays one word.
            auto& line = lines.back();
            line.text += word.text;
            extend(line.box, word);
            // The line's text and its last word grow together, so the words joined with blanks
            // still spell the line.
            line.words.back().text += word.text;
            auto& joined = line.words.back().box;
            joined = {std::min(joined.left, box.left), std::min(joined.bottom, box.bottom),
                      std::max(joined.right, box.right), std::max(joined.top, box.top)};
        }
        previous = &word;
    }
    return lines;
}

bool textDecodes(const std::vector<RecognizedLine>& lines) {
    long long characters = 0, letters = 0, bad = 0;
    for (const auto& line : lines) {
        // Reset for each line, so a run can't span two lines. White space doesn't reset it: two
        // bad characters with only a blank between them still count as a run.
        bool previousBad = false;
        const auto* text = line.text.data();
        const auto length = static_cast<int32_t>(line.text.size());
        for (int32_t i = 0; i < length;) {
            UChar32 c = 0;
            // U8_NEXT advances `i` itself, past malformed bytes too, which is why the loop header
            // has no increment.
            U8_NEXT(text, i, length, c);
            if (c >= 0 && u_isUWhiteSpace(c)) continue;
            ++characters;
            const bool isBad = undecodable(c);
            if (isBad && previousBad) return false;
            previousBad = isBad;
            bad += isBad ? 1 : 0;
            letters += c >= 0 && u_isalpha(c) ? 1 : 0;
        }
    }
    // Of 100 characters, at most 5 may be bad and at least 20 must be letters. Without the first
    // test, a text of white space alone would pass, as 0 satisfies both shares.
    return characters > 0 && static_cast<double>(bad) <= maxUndecodableShare * static_cast<double>(characters) &&
           static_cast<double>(letters) >= minLetterShare * static_cast<double>(characters);
}

// More lenient than textDecodes: runs of bad characters and missing letters don't matter here, and
// an empty text passes.
bool readsAsText(std::string_view text) {
    long long characters = 0, ascii = 0, nonBlank = 0, bad = 0;
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(text.data(), i, length, c);
        ++characters;
        if (c >= 0 && c < 0x80) ++ascii;
        if (c >= 0 && u_isUWhiteSpace(c)) continue;
        ++nonBlank;
        bad += undecodable(c) ? 1 : 0;
    }
    // Both counts include white space. Of 2000 characters, 1700 in ASCII pass (2040 ≥ 2000); with
    // 1600 (1920) the undecodable share decides.
    if (characters <= textJudgedAbove ||
        static_cast<double>(ascii) * mostlyAsciiFactor >= static_cast<double>(characters))
        return true;
    return static_cast<double>(bad) <= maxUndecodableShare * static_cast<double>(nonBlank);
}

bool carriesText(const PlacedImage& image) {
    // An unknown resolution counts as readable, so a large image without one still rules out the
    // text layer.
    return image.pageShare >= textCarryingPageShare &&
           (image.pixelsPerInch <= 0 || image.pixelsPerInch >= textCarryingPixelsPerInch);
}

bool usableTextLayer(const std::vector<RecognizedLine>& lines, const std::vector<PlacedImage>& images) {
    return !lines.empty() && textDecodes(lines) && std::none_of(images.begin(), images.end(), carriesText);
}

double recognitionScale(PageSize page, const std::vector<PlacedImage>& images, bool lowRes) {
    if (!(page.width > 0) || !(page.height > 0)) return 0;
    double imageScale = 0;
    // Dividing by 72 points per inch turns 150 dpi into about 2.08 pixels per point. The highest
    // resolution wins; an image of unknown resolution sets no scale, and if no other does, the
    // limit applies.
    for (const auto& image : images)
        if (carriesText(image) && image.pixelsPerInch > 0) imageScale = std::max(imageScale, image.pixelsPerInch / 72);
    const double limit = lowRes ? maxLowResScale : maxScale;
    const double scale = imageScale > 0 ? std::min(imageScale, limit) : limit;
    // A 300 dpi scan asks for 4.17 and is held to 4, or 2 in low resolution; a page 2048 points
    // wide is held to 2 in either case.
    return std::min({scale, maxRenderedSide / page.width, maxRenderedSide / page.height});
}

} // namespace trovix::processing::internal
