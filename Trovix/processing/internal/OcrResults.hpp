#pragma once
// Turning recogniser lines into SlimOcrResult values, private to processing.

#include "Trovix/processing/SlimOcr.hpp"
#include "Trovix/processing/internal/TesseractEngine.hpp"

#include <optional>
#include <vector>

namespace trovix::processing::internal {

/// The `success` result of recognised `lines`: lines with an empty text are
/// skipped; each other line adds its folded text and one blank to the
/// transcript and one box (folded text, trimmed raw text) to the set.
SlimOcrResult makeResult(const std::vector<RecognizedLine>& lines, long long pageIndex, long long pageCount);

/// Recognises one page with `slimOcr`'s limits: the page's result, `failed`
/// when the engine can't run, nullopt when stopped (time limit, cancel).
std::optional<SlimOcrResult> recognizePage(const SlimOcr& slimOcr, const GrayImage& image, long long pageIndex,
                                           long long pageCount);

/// `text` without white space and line breaks at both ends.
std::string trimmed(std::string_view text);

} // namespace trovix::processing::internal
