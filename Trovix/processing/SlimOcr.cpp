// Page recognition for indexing — see SlimOcr.hpp.
#include "Trovix/processing/SlimOcr.hpp"

#include "Trovix/processing/internal/OcrResults.hpp"
#include "Trovix/processing/internal/TesseractEngine.hpp"
#include "Trovix/storage/FtsTools.hpp"
#include "UlaTools/Log.hpp"

#include <iostream>

namespace trovix::processing {
namespace internal {

// Cuts the six ASCII blanks from both ends: for " Ab \n" begin stops at 1 and end at 3, which
// leaves "Ab". A text of blanks only gives an empty string.
std::string trimmed(std::string_view text) {
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isSpace(text[begin])) ++begin;
    while (end > begin && isSpace(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

SlimOcrResult makeResult(const std::vector<RecognizedLine>& lines, long long pageIndex, long long pageCount) {
    SlimOcrResult result;
    result.pageCount = pageCount;
    // Makes the set present even when no line follows, so a recognised page without text differs
    // from a text indexed without recognition.
    result.ocrRectDisplayResults.emplace();
    for (const auto& line : lines) {
        // Tests the raw text, so a line of blanks only still gets a box, with an empty rawText.
        if (line.text.empty()) continue;
        // A line is folded whole in any script (a text layer's line may be long).
        const auto folded = storage::FtsTools::normalize(line.text, false);
        result.transcript += folded;
        result.transcript += ' ';
        storage::OcrRectDisplayResult box;
        // Corners run bottom left, bottom right, top right, top left: left 1, right 4, bottom 2
        // and top 3 give (1,2), (4,2), (4,3), (1,3).
        box.p1a = line.box.left;
        box.p1b = line.box.bottom;
        box.p2a = line.box.right;
        box.p2b = line.box.bottom;
        box.p3a = line.box.right;
        box.p3b = line.box.top;
        box.p4a = line.box.left;
        box.p4b = line.box.top;
        box.text = folded;
        box.pageIndex = pageIndex;
        box.rawText = trimmed(line.text);
        // An equal box is dropped here, but its text has already gone into the transcript.
        result.ocrRectDisplayResults->insert(std::move(box));
    }
    return result;
}

std::optional<SlimOcrLines> recognizePageLines(const SlimOcr& slimOcr, const GrayImage& image, long long pageIndex) {
    if (image.empty()) return std::nullopt;
    const auto& token = slimOcr.cancellationToken();
    RecognitionLimits limits;
    // The limit counts from here, after the caller's conversion to gray. The steady clock keeps
    // changes of the system time from moving the deadline.
    limits.deadline = std::chrono::steady_clock::now() + slimOcr.pageTimeLimit();
    // The lambda refers to the token held by `slimOcr`, which must therefore live until
    // recognizeLines() returns.
    if (token) limits.cancelled = [&token] { return token->isCancelled(); };
    auto recognition = recognizeLines(image, limits);
    // Checked before the stop reasons, so an engine failure is reported as `failed` and not as a
    // page without a result.
    if (recognition.engineFailed) {
        std::cout << "Error performing text recognition: " << recognition.failure << std::endl;
        return SlimOcrLines{OcrResultStates::failed, {}};
    }
    if (recognition.stopped == TextRecognition::Stop::deadline) {
        // Page indexes start at 0 and the message counts from 1: index 0 is logged as page 1.
        ula::logMessage("Text recognition of page " + std::to_string(pageIndex + 1) + " stopped after " +
                        std::to_string(slimOcr.pageTimeLimit().count()) + " ms");
        return std::nullopt;
    }
    if (recognition.stopped == TextRecognition::Stop::cancelled) return std::nullopt;
    return SlimOcrLines{OcrResultStates::success, std::move(recognition.lines)};
}

std::optional<SlimOcrResult> recognizePage(const SlimOcr& slimOcr, const GrayImage& image, long long pageIndex,
                                           long long pageCount) {
    const auto recognized = recognizePageLines(slimOcr, image, pageIndex);
    if (!recognized) return std::nullopt;
    if (recognized->ocrResultStates == OcrResultStates::failed) {
        // A failed page carries only its state and the page count; the transcript stays empty and
        // the box set absent.
        SlimOcrResult failed;
        failed.ocrResultStates = OcrResultStates::failed;
        failed.pageCount = pageCount;
        return failed;
    }
    return makeResult(recognized->lines, pageIndex, pageCount);
}

} // namespace internal

SlimOcr::SlimOcr(std::chrono::milliseconds pageTimeLimit, std::shared_ptr<const storage::CancellationToken> token)
    : timeLimit(pageTimeLimit), token(std::move(token)) {}

std::optional<SlimOcrResult> SlimOcr::recognizeText(const Bitmap& image, long long pageIndex,
                                                    long long pageCount) const {
    return internal::recognizePage(*this, grayOf(image), pageIndex, pageCount);
}

std::optional<SlimOcrLines> SlimOcr::recognizeLines(const Bitmap& image) const {
    // The index 0 only feeds the time limit's log line, which names page 1 for calls made this
    // way.
    return internal::recognizePageLines(*this, grayOf(image), 0);
}

} // namespace trovix::processing
