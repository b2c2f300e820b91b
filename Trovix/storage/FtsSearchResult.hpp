#pragma once
// One full-text hit of one shard, handed from the full-text store through its
// balancer to the HTTP API's search, the hits of a search in a compact list,
// and the details of a hit asked for later.

#include "UlaTools/TextHelpers.hpp"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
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
/// the keys of each row, with the paths and names of the rows back to back
/// in a few texts (one per list appended), so that reading many rows makes
/// few allocations and joining the lists of many shards copies no text. A
/// store that keeps its rows' paths and names in such a text already shares
/// it with the list (addShared) instead of copying them.
class FtsHitList {
public:
    struct Hit {
        std::uint32_t combinedHash = 0;
        std::int64_t rowid = 0;
        std::int64_t matchCount = 1; ///< as in FtsSearchResult, when asked for
        std::chrono::system_clock::time_point creationDate;
        std::chrono::system_clock::time_point modificationDate;
        std::chrono::system_clock::time_point contentCreated;
        std::size_t pathHash = 0;    ///< std::hash<std::string_view> of the path
        std::uint32_t chunk = 0;     ///< the text that holds the path, then the name
        std::uint32_t pathStart = 0; ///< in that text
        std::uint32_t pathSize = 0;
        std::uint32_t nameSize = 0;
        std::uint32_t keySize = 0;   ///< of the name's key after the name (none: 0)
        bool asciiName = true;       ///< the name holds no byte above 127
    };

    /// Adds `hit` (its text positions, path hash and ASCII mark are set here:
    /// on the thread that read the row, while its path and name are at hand).
    void add(Hit hit, std::string_view path, std::string_view name) {
        hit.pathHash = pathHashOf(path);
        // A text goes on growing only while this list alone holds it.
        if (!building || texts.empty() || texts.back().use_count() != 1 ||
            building->size() + path.size() + name.size() > maxChunkSize) {
            auto text = std::make_shared<std::string>();
            building = text.get();
            texts.push_back(std::move(text));
        }
        hit.chunk = static_cast<std::uint32_t>(texts.size() - 1);
        hit.pathStart = static_cast<std::uint32_t>(building->size());
        hit.pathSize = static_cast<std::uint32_t>(path.size());
        hit.nameSize = static_cast<std::uint32_t>(name.size());
        hit.keySize = 0; // no key is kept: a ranking works it out
        hit.asciiName = !ula::containsNonAsciiScalar(name);
        building->append(path).append(name);
        hits.push_back(hit);
    }
    /// Adds `hit`, whose path and name stand in `text` at its positions, and
    /// whose path hash and ASCII mark are set as add() sets them. The text is
    /// shared, not copied; it must not change while the list holds it.
    void addShared(Hit hit, const std::shared_ptr<const std::string>& text) {
        if (texts.empty() || texts.back() != text) {
            texts.push_back(text);
            building = nullptr;
        }
        hit.chunk = static_cast<std::uint32_t>(texts.size() - 1);
        hits.push_back(hit);
    }
    /// The path hash a hit carries.
    static std::size_t pathHashOf(std::string_view path) { return std::hash<std::string_view>{}(path); }
    /// Moves the hits of `other` to the end of this list; its texts are
    /// taken over, not copied.
    void append(FtsHitList&& other) {
        std::vector<FtsHitList> one;
        one.push_back(std::move(other));
        other = {};
        append(std::move(one));
    }
    /// Moves the hits of each of `others`, in their order, to the end of this
    /// list, into room made once for all of them (one list joining an empty
    /// list is moved whole).
    void append(std::vector<FtsHitList>&& others) {
        if (others.size() == 1 && hits.empty() && texts.empty()) {
            *this = std::move(others.front());
            others.front() = {};
            return;
        }
        std::size_t needed = hits.size();
        std::size_t textCount = texts.size();
        for (const auto& other : others) {
            needed += other.hits.size();
            textCount += other.texts.size();
        }
        hits.reserve(needed);
        texts.reserve(textCount);
        for (auto& other : others) take(std::move(other));
    }
    std::string_view path(const Hit& hit) const {
        return std::string_view(*texts[hit.chunk]).substr(hit.pathStart, hit.pathSize);
    }
    std::string_view name(const Hit& hit) const {
        return std::string_view(*texts[hit.chunk]).substr(hit.pathStart + hit.pathSize, hit.nameSize);
    }
    /// The key by which the name orders compare the hit's name: the name
    /// itself when ASCII, else the key (ula::lowercasedComposed) that a
    /// shared text keeps after the name; none when the text holds no key.
    std::optional<std::string_view> nameKey(const Hit& hit) const {
        if (hit.asciiName) return name(hit);
        if (hit.keySize == 0) return std::nullopt;
        return std::string_view(*texts[hit.chunk]).substr(hit.pathStart + hit.pathSize + hit.nameSize, hit.keySize);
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
    /// Takes over the texts of `other` after this list's, and copies its hits
    /// after this list's with their text numbers moved along.
    void take(FtsHitList&& other) {
        assert(&other != this);
        const auto base = static_cast<std::uint32_t>(texts.size());
        texts.insert(texts.end(), std::make_move_iterator(other.texts.begin()),
                     std::make_move_iterator(other.texts.end()));
        building = nullptr;
        const std::size_t first = hits.size();
        hits.insert(hits.end(), other.hits.begin(), other.hits.end());
        for (std::size_t i = first; i < hits.size(); ++i) hits[i].chunk += base;
        other = {};
    }

    /// A text stays below 4 GiB, so that positions in it fit 32 bits.
    static constexpr std::size_t maxChunkSize = 0xFFFFFFFFu;
    std::vector<std::shared_ptr<const std::string>> texts;
    std::string* building = nullptr; // the last of `texts` when add() made it
};

/// What a caller that shows some of the hits asks for afterwards, for those
/// hits only (each costs a pass over the row's text).
struct FtsRowDetails {
    std::optional<std::string> snippet;     ///< asked for and with text to show
    std::optional<std::int64_t> matchCount; ///< asked for: as FtsSearchResult::matchCount

    friend bool operator==(const FtsRowDetails&, const FtsRowDetails&) = default;
};

} // namespace trovix::storage
