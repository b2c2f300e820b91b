#pragma once
// The header text of the search result list: how many hits it shows of how
// many exist.

#include "Trovix/search/HitMerge.hpp"

#include <QString>

#include <cstdint>
#include <optional>

namespace trovix::models::search {

/// "Showing 80 of 130 results" for an exact total; "... of at least n
/// results" while fewer than n are shown of a lower bound, "Showing n
/// results, limit reached" once n are shown; nothing for a complete result.
/// The texts are translated; the numbers use the locale's grouping.
std::optional<QString> resultCountText(std::int64_t shown, const trovix::search::ResultTotal& total);

} // namespace trovix::models::search
