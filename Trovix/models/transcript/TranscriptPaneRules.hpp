#pragma once
// The transcript pane's small rules, pure functions the views call:
//   - the pane's width while its handle is dragged (200 ... 500 points);
//   - stepping through the hit pages (⌘G, ⇧⌘G) with wrap-around;
//   - a search text taken from a block's selection.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trovix::models::transcript {

inline constexpr double transcriptMinWidth = 200;
inline constexpr double transcriptMaxWidth = 500;
inline constexpr double transcriptDefaultWidth = 280;

/// The width after a drag step of `translation` points (rightwards positive):
/// the pane grows when dragged left, clamped to min ... max.
double draggedTranscriptWidth(double width, double translation, double minWidth = transcriptMinWidth,
                              double maxWidth = transcriptMaxWidth);

/// The page of the first hit after `currentPage`, else the first hit's page;
/// nothing without hits. `hitPages` is in list order (ascending).
std::optional<std::int64_t> nextHitPage(const std::vector<std::int64_t>& hitPages, std::int64_t currentPage);
/// The page of the last hit before `currentPage`, else the last hit's page.
std::optional<std::int64_t> previousHitPage(const std::vector<std::int64_t>& hitPages, std::int64_t currentPage);

/// What a block's search button searches for: the selection with line feeds
/// as spaces and spaces and tabs trimmed at both ends, or, when that is empty,
/// the whole block text unchanged.
std::string blockSearchText(std::string_view selectedText, std::string_view blockText);

} // namespace trovix::models::transcript
