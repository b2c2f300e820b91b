#pragma once
// SlimOcr — recognises the text of one page image for indexing: the page's
// transcript (every recognised line folded for the full-text index and
// followed by one blank) and its line boxes for hit highlighting.
//
// Engine failures are not blank pages: when the recogniser itself can't run
// (language data missing, engine error) the result has state `failed`, one
// line "Error performing text recognition: …" goes to standard output, and
// callers put the document into its error state instead of storing an empty
// text. A page without text gives `success` with an empty transcript.
//
// Threads: recognition runs on the calling thread with that thread's own
// engine, so any number of worker threads recognise pages in parallel.

#include "Trovix/processing/Bitmap.hpp"
#include "Trovix/storage/OcrRectDisplayResult.hpp"

#include <optional>
#include <string>
#include <unordered_set>

namespace trovix::processing {

enum class OcrResultStates { success, failed };

struct SlimOcrResult {
    OcrResultStates ocrResultStates = OcrResultStates::success;
    std::string transcript;
    long long pageCount = 0;
    /// Absent for texts indexed without recognition; a set, so equal boxes occur once.
    std::optional<std::unordered_set<storage::OcrRectDisplayResult>> ocrRectDisplayResults;
};

class SlimOcr {
public:
    /// The page's result; nullopt for an empty bitmap. Blocks for the whole
    /// recognition. Never throws.
    std::optional<SlimOcrResult> recognizeText(const Bitmap& image, long long pageIndex, long long pageCount) const;
};

} // namespace trovix::processing
