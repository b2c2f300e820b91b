// The PDF processor — see PimItemsProcessingPdf.hpp.
#include "Trovix/processing/PimItemsProcessingPdf.hpp"

#include "Platform/DirectoryHandles.hpp"
#include "Trovix/processing/internal/OcrResults.hpp"
#include "UlaTools/Log.hpp"
#include "UlaTools/TextHelpers.hpp"

#include <algorithm>

namespace trovix::processing {

// Translates what PdfProcessing reports about a PDF into the record, OCR result and digital text
// for the dispatcher. process() first lets a document bound for recognition through, then handles
// the opening state, then a failed recogniser; a reading that passes all three keeps its state and
// gets its page count. digitalText() then decides from the page texts whether there is a text
// layer worth handing on.
std::optional<std::string> PimItemsProcessingPdf::digitalText(const std::vector<std::string>& pageTexts) {
    bool qualifies = false;
    // Exactly 20 characters don't qualify, 21 do. The minimum keeps the index in range for
    // documents of fewer than three pages.
    for (std::size_t i = 0; i < std::min<std::size_t>(pageTexts.size(), 3) && !qualifies; ++i)
        qualifies = ula::characterCount(internal::trimmed(pageTexts[i])) > 20;
    if (!qualifies) return std::nullopt;
    std::string all;
    for (const auto& text : pageTexts) {
        all += text;
        all += ' ';
    }
    auto result = internal::trimmed(all);
    if (result.empty()) return std::nullopt;
    return result;
}

PdfProcessingOutcome PimItemsProcessingPdf::process(const PimItem& item, int file, PdfReadingEnd end) {
    ula::logMessage("URL heavy PimItemsProcessingPdf d2");
    // An empty path names no file: one that could not be opened reads as one
    // that can't be opened as a PDF.
    const auto pdfFile = file >= 0 ? platform::descriptorPath(file) : std::filesystem::path();
    auto reading = pdfProcessing.process(pdfFile, item.url(), false, item.rootFolderUrl(), end);
    // Checked before anything else in the reading, so the item returns untouched, without a new
    // page count or state.
    if (reading.forRecognition) return {item, std::nullopt, std::nullopt, true};
    switch (reading.opening) {
    case PdfReading::Opening::cannotOpen:
        return {updatedItem(item, 0, PimItemProcessingStates::error, true), std::nullopt, std::nullopt};
    case PdfReading::Opening::locked:
        return {updatedItem(item, 0, PimItemProcessingStates::pdfLocked, true), std::nullopt, std::nullopt};
    case PdfReading::Opening::opened:
        break;
    }
    // A cancelled reading has no result, so it passes this check and still gets its page count
    // below.
    if (reading.result && reading.result->ocrResultStates == OcrResultStates::failed) {
        ula::logMessage("Text recognition failed, document marked as error: " + item.fileName());
        return {updatedItem(item, 0, PimItemProcessingStates::error, true), std::nullopt, std::nullopt};
    }
    return {updatedItem(item, reading.pageCount, item.processingState(), true), std::move(reading.result),
            digitalText(reading.pageTexts)};
}

} // namespace trovix::processing
