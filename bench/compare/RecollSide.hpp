#pragma once
// The other side of the comparison: recollindex on a fresh configuration
// folder whose top folders are the corpus folders (OCR of image-only PDFs
// and of PNG pictures through tesseract, in German and English), then the
// same queries through recollq (one process per query, as a shell user
// searches) and in-process through Recoll's Python module.

#include "TrovixSide.hpp"

namespace bench {

struct RecollRun {
    std::filesystem::path configuration; ///< emptied first
    std::vector<std::filesystem::path> folders; ///< its top folders
    std::vector<std::string> queries;
    int rounds = 0;
};

/// Indexes; throws std::runtime_error when recollindex fails.
IndexFigures runRecollIndex(const RecollRun& run);
/// The writes of recollindex's incremental runs on the index runRecollIndex()
/// wrote, after the small file `oneFile` (in the first folder) is added,
/// changed and removed (WriteFigures; no merge); `fill` is the first run's.
WriteFigures runRecollOneFile(const RecollRun& run, const IndexFigures& fill, const std::filesystem::path& oneFile);
/// Searches the index runRecollIndex() wrote: `command` times recollq,
/// `inProcess` the Python module's query with the first 50 results and their abstracts.
void runRecollSearch(const RecollRun& run, SearchFigures& command, SearchFigures& inProcess);

} // namespace bench
