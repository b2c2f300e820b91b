#include "Trovix/search/RowRearrangement.hpp"

#include <algorithm>

namespace trovix::search {

std::optional<std::size_t> RowRearrangement::indexAfter(std::size_t before) const {
    const auto gone = std::lower_bound(removed.begin(), removed.end(), before);
    if (gone != removed.end() && *gone == before) return std::nullopt;
    // Its place among the rows that stay, then after every row put in ahead
    // of it: inserted[j] - j is where the j-th new row goes among those.
    const std::size_t staying = before - static_cast<std::size_t>(gone - removed.begin());
    std::size_t low = 0, high = inserted.size();
    while (low < high) {
        const std::size_t middle = (low + high) / 2;
        if (inserted[middle] - middle <= staying)
            low = middle + 1;
        else
            high = middle;
    }
    return staying + low;
}

} // namespace trovix::search
