#pragma once
// PimItemsProcessingPdf — the dispatcher's PDF processor: has PdfProcessing
// read every page (the PDF library runs in a worker process), sorts out the
// documents that can't be read, and hands on the digital text layer for the
// later enrichment.
//
// Outcomes (the record always gets type `file` and no mailbox):
//   cannot be opened (damaged, truncated, no PDF, not
//   opened within the page time limit)                   error,     0 pages, no text
//   0 pages, locked, or encrypted and the empty
//   password doesn't unlock it                           pdfLocked, 0 pages, no text
//   the recogniser failed                                error,     0 pages, no text
//   otherwise                                            state kept, page count, OCR result
//                                                        and digital text
// Cancellation gives the page count and no result. Read to a page to
// recognise, a page without a usable text layer gives `forRecognition` and
// nothing else. Never throws.

#include "Trovix/processing/PdfProcessing.hpp"
#include "Trovix/processing/ProcessingOutcome.hpp"

#include <optional>
#include <string>
#include <vector>

namespace trovix::processing {

class PimItemsProcessingPdf {
public:
    explicit PimItemsProcessingPdf(PdfProcessing pdfProcessing) : pdfProcessing(std::move(pdfProcessing)) {}

    /// Reads `item`'s PDF from its open `file` (DocumentFile.hpp; -1: it could
    /// not be opened, which reads as a file that can't be opened).
    PdfProcessingOutcome process(const PimItem& item, int file, PdfReadingEnd end = PdfReadingEnd::lastPage);

    /// The text of all pages (`pageTexts`, in page order), each followed by a
    /// blank, trimmed, when one of the first three pages holds more than 20
    /// characters of text; else nullopt.
    static std::optional<std::string> digitalText(const std::vector<std::string>& pageTexts);

    PdfProcessing pdfProcessing;
};

} // namespace trovix::processing
