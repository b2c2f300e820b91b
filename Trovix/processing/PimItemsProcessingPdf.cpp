// The PDF processor — see PimItemsProcessingPdf.hpp.
#include "Trovix/processing/PimItemsProcessingPdf.hpp"

#include "Trovix/processing/internal/OcrResults.hpp"
#include "UlaTools/Log.hpp"
#include "UlaTools/TextHelpers.hpp"

#include <algorithm>

namespace trovix::processing {

std::optional<std::string> PimItemsProcessingPdf::digitalText(const PdfDocument& document) {
    const int pageCount = document.pageCount();
    bool qualifies = false;
    for (int i = 0; i < std::min(pageCount, 3) && !qualifies; ++i) {
        const auto text = internal::trimmed(document.pageText(i).value_or(""));
        qualifies = ula::characterCount(text) > 20;
    }
    if (!qualifies) return std::nullopt;
    std::string all;
    for (int i = 0; i < pageCount; ++i) {
        const auto text = document.pageText(i);
        if (!text) continue;
        all += *text;
        all += ' ';
    }
    auto result = internal::trimmed(all);
    if (result.empty()) return std::nullopt;
    return result;
}

PdfProcessingOutcome PimItemsProcessingPdf::process(const PimItem& item) {
    ula::logMessage("URL heavy PimItemsProcessingPdf d2");
    const auto fileUrl = item.url();
    const auto document = PdfDocument::open(fileUrl);
    if (!document) return {updatedItem(item, 0, PimItemProcessingStates::error, true), std::nullopt, std::nullopt};
    const int pageCount = document->pageCount();
    const bool locked = pageCount == 0 || document->isLocked() || (document->isEncrypted() && !document->unlock(""));
    if (locked) return {updatedItem(item, 0, PimItemProcessingStates::pdfLocked, true), std::nullopt, std::nullopt};

    auto text = digitalText(*document);
    auto result = pdfProcessing.process(*document, fileUrl, false, item.rootFolderUrl());
    if (result && result->ocrResultStates == OcrResultStates::failed) {
        ula::logMessage("Text recognition failed, document marked as error: " + item.fileName());
        return {updatedItem(item, 0, PimItemProcessingStates::error, true), std::nullopt, std::nullopt};
    }
    return {updatedItem(item, pageCount, item.processingState(), true), std::move(result), std::move(text)};
}

} // namespace trovix::processing
