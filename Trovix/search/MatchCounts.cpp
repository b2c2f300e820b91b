/*
 * Ranks hits by how often the query's terms occur in their stored text. sortByMatchCount gets the
 * terms from matchCountTerms, looks up the folders' managers, then reads the texts in parallel and
 * passes them to countOccurrences. The workers share the items, terms and managers for reading,
 * and append to one list under a mutex. A requested stop ends in an exception, never in a partial
 * order.
 */
#include "Trovix/search/MatchCounts.hpp"
#include "Platform/ProcessorCount.hpp"

#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/storage/FtsTools.hpp"
#include "UlaTools/TextHelpers.hpp"
#include "UlaTools/Utf8.hpp"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace trovix::search {

namespace {

// Texts read at the same time: enough to keep the cores busy, few enough that
// a search never takes more than a handful of shards at once.
unsigned matchCountReaders() {
    return static_cast<unsigned>(std::clamp<std::int64_t>(platform::usableProcessorCount(), 1, 8));
}

// Text and terms both pass through here, so that equivalent sequences end up as the same bytes and
// a plain find can match them.
std::string loweredComposed(std::string_view text) {
    return ula::composedIfUtf8(ula::lowercased(text));
}

bool isBlank(UChar32 c) {
    return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR;
}

// Blanks and tabs (space separators and U+0009) removed at both ends; line ends stay.
std::string trimmedBlanks(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    std::int32_t begin = 0;
    std::int32_t end = static_cast<std::int32_t>(text.size());
    while (begin < end) {
        std::int32_t next = begin;
        UChar32 c;
        // Malformed bytes read as U+FFFD, which is not a blank, so trimming stops there and they
        // are kept.
        U8_NEXT_OR_FFFD(bytes, next, end, c);
        if (!isBlank(c)) break;
        // begin moves only after the character has proved blank, so the first one to keep is not
        // skipped.
        begin = next;
    }
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c;
        U8_PREV_OR_FFFD(bytes, begin, previous, c);
        if (!isBlank(c)) break;
        end = previous;
    }
    return std::string(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

} // namespace

std::vector<std::string> matchCountTerms(const SearchParameters& parameters) {
    std::vector<std::string> candidates = parameters.tokenize();
    for (auto& word : parameters.includedTerms()) candidates.push_back(std::move(word));
    std::vector<std::string> terms;
    const auto add = [&](std::string_view form) {
        // The linear search keeps the terms in order of first appearance. Where both foldings
        // agree, one copy remains, so its occurrences are not counted twice.
        std::string term = trimmedBlanks(form);
        if (!term.empty() && std::find(terms.begin(), terms.end(), term) == terms.end())
            terms.push_back(std::move(term));
    };
    for (const auto& candidate : candidates) {
        // The length is measured before folding, on the word as it came from the query.
        if (static_cast<std::int64_t>(ula::characterCount(candidate)) < parameters.minSearchCharCount) continue;
        add(storage::FtsTools::normalize(candidate, false));
        add(storage::FtsTools::legacyNormalize(candidate));
    }
    return terms;
}

std::int64_t countOccurrences(std::string_view text, const std::vector<std::string>& terms) {
    if (terms.empty()) return 0;
    const std::string lowered = loweredComposed(text);
    std::int64_t count = 0;
    for (const auto& term : terms) {
        const std::string needle = loweredComposed(term);
        // An empty needle matches everywhere and would never advance the search below, so the loop
        // would not end.
        if (needle.empty()) continue;
        // Continues after the whole match: "aa" is found twice in "aaaa", not three times. Terms
        // are counted independently, so "data" and "database" together give 2 for the text
        // "database".
        for (auto at = lowered.find(needle); at != std::string::npos; at = lowered.find(needle, at + needle.size()))
            ++count;
    }
    return count;
}

MatchCountOrder sortByMatchCount(std::vector<PimItem> items, const SearchParameters& parameters,
                                 const indexing::CoreManagerData& registry, std::stop_token stop) {
    const auto terms = matchCountTerms(parameters);
    if (terms.empty()) return {std::move(items), {}};

    // One registry lookup per folder, not per hit.
    std::map<std::string, std::shared_ptr<indexing::BalancedDataManager>> managers;
    for (const auto& item : items) {
        const auto key = indexing::CoreManagerData::folderKey(item.rootFolderUrl());
        // A null manager is stored too and later leads to a count of 0. The map is complete before
        // the parallel part and only read there, so it needs no lock.
        if (!managers.contains(key)) managers.emplace(key, registry.managerForKey(key));
    }

    std::mutex mutex;
    std::vector<std::pair<std::size_t, std::int64_t>> finished; // guarded by mutex; in completion order
    // The arena caps the number of threads working at once, and with it the number of shards held.
    tbb::task_arena arena(static_cast<int>(matchCountReaders()));
    arena.execute([&] {
        tbb::parallel_for(std::size_t{0}, items.size(), [&](std::size_t index) {
            // Hits skipped here leave no entry in finished, which is why the stop is checked again
            // after the loop.
            if (stop.stop_requested()) return;
            const PimItem& item = items[index];
            std::int64_t count = 0;
            const auto& manager = managers.at(indexing::CoreManagerData::folderKey(item.rootFolderUrl()));
            if (manager) {
                std::optional<std::string> content;
                {
                    auto shard = manager->ftsDatabaseBalancer().sqliteManager(balancerIdForHash(item.combinedHash()));
                    content = shard->content(item.combinedHash());
                } // the shard is free again before the text is scanned
                if (content) count = countOccurrences(*content, terms);
            }
            // Taken after reading and counting, so workers wait for each other only while
            // appending.
            std::lock_guard lock(mutex);
            finished.emplace_back(index, count);
        });
    });
    if (stop.stop_requested()) throw MyCancellationError();

    MatchCountOrder order;
    // The hashes must be read before the items are moved out below.
    for (const auto& [index, count] : finished) order.counts[items[index].combinedHash()] = count;
    std::stable_sort(finished.begin(), finished.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    order.items.reserve(finished.size());
    // Each index was appended once, so each item is moved once.
    for (const auto& [index, count] : finished) order.items.push_back(std::move(items[index]));
    return order;
}

} // namespace trovix::search
