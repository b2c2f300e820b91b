#pragma once
// Why a query can't find anything: the message the search field, the HTTP
// search and the assistant tools show for it. Pure, any thread.

#include "TrovixGlobal/SearchParameters.hpp"

#include <optional>
#include <string>

namespace trovix::search {

struct QueryValidationMessage {
    std::string message;
    /// The query is refused outright (the HTTP search answers bad_request);
    /// otherwise it may run and the message explains an empty result.
    bool rejectsQuery = false;

    friend bool operator==(const QueryValidationMessage&, const QueryValidationMessage&) = default;
};

/// Nothing when the sanitized query can run. Otherwise, in this order: an
/// excluded term shorter than minSearchCharCount (rejects), more words than
/// the stores search at once (rejects), only excluded terms, no letters or
/// digits, every term too short.
std::optional<QueryValidationMessage> validationMessage(const SearchParameters& parameters);

} // namespace trovix::search
