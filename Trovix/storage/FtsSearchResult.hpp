#pragma once
// One full-text hit of one shard, handed from the full-text store through its
// balancer to the HTTP API's search, the hits of a search in a compact list,
// and the details of a hit asked for later.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

/// Full-text hits as a search ranks them before it knows which it returns:
/// the keys of each row, with the paths and names of all rows back to back
/// in one text, so that reading many rows makes few allocations.
class FtsHitList {
public:
    struct Hit {
        std::uint32_t combinedHash = 0;
        std::int64_t rowid = 0;
        std::int64_t matchCount = 1; ///< as in FtsSearchResult, when asked for
        std::chrono::system_clock::time_point creationDate;
        std::chrono::system_clock::time_point modificationDate;
        std::chrono::system_clock::time_point contentCreated;
        std::size_t pathStart = 0; ///< the path, then the name, in the list's text
        std::uint32_t pathSize = 0;
        std::uint32_t nameSize = 0;
    };

    /// Adds `hit` (its text positions are set here).
    void add(Hit hit, std::string_view path, std::string_view name) {
        hit.pathStart = text.size();
        hit.pathSize = static_cast<std::uint32_t>(path.size());
        hit.nameSize = static_cast<std::uint32_t>(name.size());
        text.append(path).append(name);
        hits.push_back(hit);
    }
    /// Moves the hits of `other` to the end of this list.
    void append(FtsHitList&& other) {
        if (hits.empty() && text.empty()) {
            *this = std::move(other);
            other = {};
            return;
        }
        const std::size_t base = text.size();
        text += other.text;
        hits.reserve(hits.size() + other.hits.size());
        for (Hit hit : other.hits) {
            hit.pathStart += base;
            hits.push_back(hit);
        }
        other = {};
    }
    std::string_view path(const Hit& hit) const { return std::string_view(text).substr(hit.pathStart, hit.pathSize); }
    std::string_view name(const Hit& hit) const {
        return std::string_view(text).substr(hit.pathStart + hit.pathSize, hit.nameSize);
    }
    /// The hit as a search result (no snippet).
    FtsSearchResult result(const Hit& hit) const {
        FtsSearchResult result;
        result.combinedHash = hit.combinedHash;
        result.rowid = hit.rowid;
        result.urlPath = path(hit);
        result.fileName = name(hit);
        result.matchCount = hit.matchCount;
        result.creationDate = hit.creationDate;
        result.modificationDate = hit.modificationDate;
        result.contentCreated = hit.contentCreated;
        return result;
    }

    std::vector<Hit> hits; ///< in the order read; callers may drop hits

private:
    std::string text;
};

/// What a caller that shows some of the hits asks for afterwards, for those
/// hits only (each costs a pass over the row's text).
struct FtsRowDetails {
    std::optional<std::string> snippet;     ///< asked for and with text to show
    std::optional<std::int64_t> matchCount; ///< asked for: as FtsSearchResult::matchCount

    friend bool operator==(const FtsRowDetails&, const FtsRowDetails&) = default;
};

} // namespace trovix::storage
