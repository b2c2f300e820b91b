#pragma once
// What a document processor hands back to the dispatcher: the document's
// record with its new state and page count, and the recognised or read text
// when there is one. Processors never throw; failures show only in the state.

#include "Trovix/processing/SlimOcr.hpp"
#include "TrovixGlobal/PimItem.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace trovix::processing {

struct ProcessingOutcome {
    PimItem item;
    std::optional<SlimOcrResult> result;
};

/// The PDF processor's outcome also carries the document's digital text.
struct PdfProcessingOutcome {
    PimItem item;
    std::optional<SlimOcrResult> result;
    std::optional<std::string> digitalText;
    /// Read to a page to recognise, one came: nothing is saved, the document
    /// goes to recognition.
    bool forRecognition = false;
};

/// How a handled page came to its words: read (a text layer, a text file) or
/// recognised from its picture.
enum class PageReading { read, recognised };

/// Reports one handled page of the folder being processed (the dispatcher's
/// page counter; recognised pages are the folder's OCR pages). Called on the
/// processing thread; must not block for long.
using CountHandledPage = std::function<void(PageReading)>;

/// A copy of `item` with `totalPageCount`, `processingState` and type `file`;
/// the mailbox is dropped when `clearMailbox` is set, everything else copied.
PimItem updatedItem(const PimItem& item, std::int64_t totalPageCount, PimItemProcessingStates processingState,
                    bool clearMailbox);

} // namespace trovix::processing
