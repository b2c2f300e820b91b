#pragma once
// What the search list model needs of the application's global state beyond
// what both lists need (ListHost.hpp): the current search parameters and the
// shown-hits count. The global state implements it; every call comes on the
// main thread.

#include "Trovix/models/search/ListHost.hpp"
#include "TrovixGlobal/SearchParameters.hpp"

#include <cstdint>
#include <optional>

namespace trovix::models::search {

class SearchListHost : public ListHost {
public:
    /// The search parameters the global state holds now.
    virtual std::optional<SearchParameters> searchParameters() const = 0;
    /// Characters (blanks not counted) a query needs before it is searched.
    virtual std::int64_t startSearchCharacterCount() const = 0;
    /// Hits shown by the search list.
    virtual std::int64_t searchResultsCount() const = 0;
    virtual void setSearchResultsCount(std::int64_t count) = 0;
    /// Gives the result table keyboard focus, when the table exists.
    virtual void focusResultTable() = 0;
};

} // namespace trovix::models::search
