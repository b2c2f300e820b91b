// Matching rectangles of one page — see OcrRectsManager.hpp.
#include "Trovix/search/OcrRectsManager.hpp"

#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/search/internal/TextMatch.hpp"
#include "Trovix/storage/FtsTools.hpp"
#include "UlaTools/TextHelpers.hpp"

#include <exception>
#include <iostream>

namespace trovix::search {
using internal::contains;

OcrRectsManager::OcrRectsManager(const indexing::CoreManagerData& registry) : registry(registry) {}

OcrRectsManager::~OcrRectsManager() = default;

void OcrRectsManager::loadOcrRects(PimItem item, std::optional<SearchParameters> parameters, std::int64_t pageIndex,
                                   Completion completion) {
    // With no parameters the caller gets its empty answer on the calling thread, and no new
    // selection starts. cancel() only asks, so the completion of an earlier selection can still
    // arrive after this one.
    if (!parameters) {
        cancel();
        completion({});
        return;
    }
    // The arguments are moved into the closure because the selection outlives this call. The
    // registry is reached through `this`, so the manager has to stay alive until the selection has
    // ended.
    currentTask.start([this, item = std::move(item), parameters = std::move(*parameters), pageIndex,
                       completion = std::move(completion)](std::stop_token stop) {
        std::unordered_set<OcrRect> rects;
        // A throwing store leaves `rects` empty, since the assignment never takes place. The
        // completion stands after the try block and so runs on failure as well.
        try {
            rects = matchingOcrRects(registry, item, parameters, pageIndex, stop);
        } catch (const std::exception& error) {
            std::cout << "ocrRects of page " << pageIndex << ": " << error.what() << std::endl;
        }
        completion(std::move(rects));
    });
}

void OcrRectsManager::cancel() {
    currentTask.cancel();
}

void OcrRectsManager::waitUntilIdle() {
    currentTask.waitUntilIdle();
}

std::unordered_set<OcrRect> OcrRectsManager::matchingOcrRects(const indexing::CoreManagerData& registry,
                                                              const PimItem& item, const SearchParameters& parameters,
                                                              std::int64_t pageIndex, std::stop_token stop) {
    const auto engine = registry.manager(item.rootFolderUrl());
    if (!engine || parameters.searchText.empty()) return {};
    const std::string phrase = ula::trimmingWhitespace(storage::FtsTools::normalize(parameters.searchText, false));
    if (phrase.empty()) return {};
    std::vector<std::string> terms;
    // For "ab  cd" the pieces are "ab", an empty one between the two blanks, which is dropped, and
    // "cd". `end` is capped at the size, so the last piece sets `start` to 7, past size 6, and the
    // loop ends.
    for (std::size_t start = 0; start <= phrase.size();) {
        const auto end = std::min(phrase.find(' ', start), phrase.size());
        if (end > start) terms.push_back(phrase.substr(start, end - start));
        start = end + 1;
    }

    const auto rects = engine->ocrRectsDatabaseBalancer().ocrRects(item.combinedHash(), pageIndex);
    std::unordered_set<OcrRect> selected;
    for (const auto& rect : rects) {
        if (stop.stop_requested()) return {};
        if (rect.pageIndex() == pageIndex && contains(rect.ocrContent(), phrase)) selected.insert(rect);
    }
    if (parameters.searchWithQuotes) return selected;

    for (const auto& term : terms) {
        // A term such as "a12" has only two digits and is matched as text alone; "12x345" gives
        // "12345", which is also looked for in the joined digits of the rectangle.
        const std::string termDigits = ula::digitGroups(term, "");
        for (const auto& rect : rects) {
            // A stop here also discards what the phrase pass selected, so a partial set is never
            // returned.
            if (stop.stop_requested()) return {};
            if (rect.pageIndex() != pageIndex) continue;
            if (contains(rect.ocrContent(), term) ||
                (ula::characterCount(termDigits) > 2 && contains(ula::digitGroups(rect.ocrContent(), ""), termDigits)))
                selected.insert(rect);
        }
    }
    return selected;
}

} // namespace trovix::search
