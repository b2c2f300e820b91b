#pragma once
// The substring test of the search results' text filters. Private to search.

#include <string_view>

namespace trovix::search::internal {

/// True when `part` occurs in `text`, byte for byte.
inline bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

} // namespace trovix::search::internal
