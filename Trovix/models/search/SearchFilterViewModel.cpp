/*
 * Keeps the filter criteria and the values offered for the current hits, and signals observers
 * when either changes. Filtering runs at once on the main thread, while the offered values are
 * computed on a worker from copies and come back through the main queue. A generation counter,
 * touched only on the main thread, decides whether a returning result is still wanted.
 */
#include "Trovix/models/search/SearchFilterViewModel.hpp"

#include "Platform/Executor.hpp"

#include <algorithm>
#include <cassert>
#include <iterator>

namespace trovix::models::search {

SearchFilterViewModel::SearchFilterViewModel(QObject* parent) : QObject(parent) {}

SearchFilterViewModel::~SearchFilterViewModel() = default;

void SearchFilterViewModel::setFilterState(const trovix::search::SearchFilterState& state) {
    const bool changed = !(state == filterState_);
    filterState_ = state;
    if (changed) Q_EMIT filterStateChanged();
}

void SearchFilterViewModel::setMetadata(const trovix::search::SearchFilterMetadata& metadata) {
    const bool changed = !(metadata == metadata_);
    metadata_ = metadata;
    if (changed) Q_EMIT metadataChanged();
}

void SearchFilterViewModel::reset() {
    assert(platform::isMainThread());
    filterState_ = trovix::search::SearchFilterState();
    Q_EMIT filterStateChanged();
}

void SearchFilterViewModel::hideFilterPanel() {
    lifetime.post([this] { Q_EMIT hideFilterPanelRequested(); });
}

std::vector<PimItem> SearchFilterViewModel::filter(const std::vector<PimItem>& items,
                                                   const trovix::search::MatchCounts& matchCounts) const {
    assert(platform::isMainThread());
    if (filterState_.activeFilterCount() < 1) return items;
    std::vector<PimItem> passing;
    std::copy_if(items.begin(), items.end(), std::back_inserter(passing),
                 [&](const PimItem& item) { return filterState_.passes(item, matchCounts); });
    return passing;
}

void SearchFilterViewModel::refreshMetadata(const std::vector<PimItem>& items, const trovix::search::MatchCounts& matchCounts) {
    assert(platform::isMainThread());
    // Cancelling comes too late for a result already queued: if call 5 has posted and call 6 then
    // starts, 5 no longer equals the counter and its result is dropped.
    const std::int64_t generation = ++metadataGeneration;
    trovix::search::SearchFilterMetadata loading = metadata_;
    loading.isLoading = true;
    setMetadata(loading);
    // The worker itself never touches members; `this` is used only in the posted block, which the
    // handle drops once the object is gone.
    metadataTasks.start([this, items, matchCounts, generation, main = lifetime.handle()](std::stop_token stop) {
        auto computed = trovix::search::computeSearchFilterMetadata(items, matchCounts, stop);
        if (!computed) return; // superseded: the newer computation publishes
        main.post([this, generation, computed = std::move(*computed)] {
            if (generation == metadataGeneration) setMetadata(computed);
        });
    });
}

void SearchFilterViewModel::waitForMetadataThreads() {
    metadataTasks.waitUntilIdle();
}

} // namespace trovix::models::search
