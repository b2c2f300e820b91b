#pragma once
// One full-text hit of one shard, handed from the full-text store through its
// balancer to the HTTP API's search, and the details of a hit asked for later.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace trovix::storage {

struct FtsSearchResult {
    std::uint32_t combinedHash = 0;
    std::int64_t rowid = 0;             ///< the row's id in its shard (the shard follows from the hash)
    std::string urlPath;                ///< "" when the stored value is null
    std::string fileName;               ///< "" when null; composed (NFC) when it holds non-ASCII
    std::optional<std::string> snippet; ///< absent without snippets, MATCH term or text to show
    std::int64_t matchCount = 1;        ///< hits of the query's phrases in the text, at least 1
    std::chrono::system_clock::time_point creationDate;
    std::chrono::system_clock::time_point modificationDate;
    std::chrono::system_clock::time_point contentCreated;
    std::optional<std::chrono::system_clock::time_point> indexedDate; ///< always absent here

    friend bool operator==(const FtsSearchResult&, const FtsSearchResult&) = default;
};

/// What a caller that shows some of the hits asks for afterwards, for those
/// hits only (each costs a pass over the row's text).
struct FtsRowDetails {
    std::optional<std::string> snippet;     ///< asked for and with text to show
    std::optional<std::int64_t> matchCount; ///< asked for: as FtsSearchResult::matchCount

    friend bool operator==(const FtsRowDetails&, const FtsRowDetails&) = default;
};

} // namespace trovix::storage
