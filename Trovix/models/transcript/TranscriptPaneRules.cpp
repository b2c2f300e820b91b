/*
 * Computes widths, page steps and search texts from the arguments alone, keeping no state between
 * calls.
 */
#include "Trovix/models/transcript/TranscriptPaneRules.hpp"

#include <algorithm>

namespace trovix::models::transcript {

double draggedTranscriptWidth(double width, double translation, double minWidth, double maxWidth) {
    // Subtracting makes a leftward step widen the pane: 280 with -20 gives 300.
    return std::min(maxWidth, std::max(minWidth, width - translation));
}

std::optional<std::int64_t> nextHitPage(const std::vector<std::int64_t>& hitPages, std::int64_t currentPage) {
    if (hitPages.empty()) return std::nullopt;
    const auto found = std::find_if(hitPages.begin(), hitPages.end(), [&](auto page) { return page > currentPage; });
    return found != hitPages.end() ? *found : hitPages.front();
}

std::optional<std::int64_t> previousHitPage(const std::vector<std::int64_t>& hitPages, std::int64_t currentPage) {
    if (hitPages.empty()) return std::nullopt;
    // Searching from the back finds the nearest smaller page: with 1, 3, 8 and current page 5 it
    // is 3; from page 1 nothing is smaller, so the last page, 8, is returned.
    const auto found =
        std::find_if(hitPages.rbegin(), hitPages.rend(), [&](auto page) { return page < currentPage; });
    return found != hitPages.rend() ? *found : hitPages.back();
}

std::string blockSearchText(std::string_view selectedText, std::string_view blockText) {
    std::string text(selectedText);
    std::replace(text.begin(), text.end(), '\n', ' ');
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string(blockText);
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

} // namespace trovix::models::transcript
