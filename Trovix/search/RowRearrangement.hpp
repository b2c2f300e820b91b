#pragma once
// RowRearrangement — many rows of a list taken out and put in at once (a
// folder filling), as one description that the list's model and the table
// showing it both apply in one pass over their rows, instead of moving all
// rows after each changed one, or copying the list. Rows are moved by swaps
// (found by ADL), never by moves: a record whose move copies (PimItem) then
// costs its bytes alone. insertRow and eraseRow put in and take out a single
// row the same way.
//
// `removed` holds the indices of the rows taken out, in the rows before;
// `inserted` the indices the rows put in take in the rows after; both
// ascending. The other rows keep their order. Pure; any thread.

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace trovix::search {

struct RowRearrangement {
    std::vector<std::size_t> removed;
    std::vector<std::size_t> inserted;

    /// The index after the change of the row at `before`; nothing for a row
    /// taken out.
    std::optional<std::size_t> indexAfter(std::size_t before) const;
};

/// Applies `change` to `rows`: the removed rows go, `arriving[j]` comes in at
/// `change.inserted[j]` (the two have the same size). In place, by swaps
/// (ADL), so that rows whose moves copy are not copied: the rows that stay
/// close up, front to back; then the list grows by the new rows and, back to
/// front, each row is swapped into its place.
template <class Row> void rearrange(std::vector<Row>& rows, const RowRearrangement& change, std::vector<Row> arriving) {
    using std::swap;
    if (!change.removed.empty()) {
        auto gone = change.removed.begin();
        std::size_t kept = *gone;
        for (std::size_t index = kept; index < rows.size(); ++index) {
            if (gone != change.removed.end() && *gone == index) {
                ++gone;
                continue;
            }
            swap(rows[kept++], rows[index]);
        }
        rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(kept), rows.end());
    }
    if (arriving.empty()) return;
    // The slots between `staying` and `place` hold only rows no longer
    // needed, each swapped out of the way by the row that took its slot.
    std::size_t staying = rows.size();
    rows.insert(rows.end(), arriving.begin(), arriving.end()); // the new slots
    std::size_t coming = arriving.size();
    for (std::size_t place = rows.size(); coming > 0;) {
        --place;
        if (change.inserted[coming - 1] == place)
            swap(rows[place], arriving[--coming]);
        else
            swap(rows[place], rows[--staying]);
    }
}

/// `row` put in at `index` of `rows`, the rows after it moved on by swaps.
template <class Row> void insertRow(std::vector<Row>& rows, std::size_t index, Row row) {
    using std::swap;
    rows.push_back(std::move(row));
    for (std::size_t place = rows.size() - 1; place > index; --place) swap(rows[place], rows[place - 1]);
}

/// The row at `index` of `rows` taken out, the rows after it moved up by swaps.
template <class Row> void eraseRow(std::vector<Row>& rows, std::size_t index) {
    using std::swap;
    for (std::size_t place = index; place + 1 < rows.size(); ++place) swap(rows[place], rows[place + 1]);
    rows.pop_back();
}

} // namespace trovix::search
