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
// Limits: recognition of one page stops when it runs past the page time
// limit (the page then gives no result, and one log line says so) and as soon
// as the cancellation token is cancelled (no result, nothing logged). Either
// takes effect between two words, so neither a pathological page nor a
// cancelled folder holds a worker for the rest of a long recognition.
//
// Threads: recognition runs on the calling thread with that thread's own
// engine, so any number of worker threads recognise pages in parallel.

#include "Trovix/processing/Bitmap.hpp"
#include "Trovix/storage/CancellationToken.hpp"
#include "Trovix/storage/OcrRectDisplayResult.hpp"

#include <chrono>
#include <memory>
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
    /// Time one page may take by default.
    static constexpr std::chrono::seconds defaultPageTimeLimit{120};

    /// Pages stop at defaultPageTimeLimit; nothing cancels them.
    SlimOcr() = default;
    SlimOcr(std::chrono::milliseconds pageTimeLimit, std::shared_ptr<const storage::CancellationToken> token);

    /// The page's result; nullopt for an empty bitmap, a page stopped at the
    /// time limit and a cancelled recognition. Blocks for the whole
    /// recognition. Never throws.
    std::optional<SlimOcrResult> recognizeText(const Bitmap& image, long long pageIndex, long long pageCount) const;

    std::chrono::milliseconds pageTimeLimit() const { return timeLimit; }
    const std::shared_ptr<const storage::CancellationToken>& cancellationToken() const { return token; }

private:
    std::chrono::milliseconds timeLimit = defaultPageTimeLimit;
    std::shared_ptr<const storage::CancellationToken> token;
};

} // namespace trovix::processing
