#pragma once
// SearchFilterViewModel — the one observable object behind the search filter:
// the current criteria (filterState) and the values the filter panel offers
// for the current result list (metadata).
//
// The search list calls refreshMetadata and then filter for every result it
// publishes, filter again whenever a criterion changes, and reset and
// hideFilterPanel when the search is cancelled. The filter panel writes
// filterState and calls reset; the local API reads and changes filterState.
//
//   (1) filter with no active criterion returns the list as it is; with
//       criteria, the hits that pass, in input order (SearchFilterState).
//   (2) refreshMetadata marks metadata loading, computes it on a thread of
//       its own (file reads on a bounded pool, SearchFilterMetadata.hpp) and
//       publishes it on the main thread; a newer call cancels the running
//       computation, and only the newest computation publishes.
//   (3) reset clears every criterion with one change notification, even when
//       none was set; metadata stays.
//   (4) A new search leaves the criteria in force.
// Observed properties notify only when their value changes (reset excepted).
//
// Main thread only (platform::isMainThread()), including destruction, except
// hideFilterPanel. filter reads the file system on the main thread for the
// size and tag criteria.

#include "Trovix/models/search/MainQueueLifetime.hpp"
#include "Trovix/search/MatchCounts.hpp"
#include "Trovix/search/SearchFilterMetadata.hpp"
#include "Trovix/search/SearchFilterState.hpp"
#include "Trovix/search/SearchTasks.hpp"
#include "TrovixGlobal/PimItem.hpp"

#include <QObject>

#include <cstdint>
#include <vector>

namespace trovix::models::search {

class SearchFilterViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(
        trovix::search::SearchFilterState filterState READ filterState WRITE setFilterState NOTIFY filterStateChanged)
    Q_PROPERTY(trovix::search::SearchFilterMetadata metadata READ metadata NOTIFY metadataChanged)

public:
    explicit SearchFilterViewModel(QObject* parent = nullptr);
    ~SearchFilterViewModel() override;

    const trovix::search::SearchFilterState& filterState() const { return filterState_; }
    void setFilterState(const trovix::search::SearchFilterState& state);
    const trovix::search::SearchFilterMetadata& metadata() const { return metadata_; }

    /// Clears every criterion (rule 3).
    void reset();
    /// Asks the filter panel to save its frame and hide (hideFilterPanelRequested
    /// on the main thread). Returns at once; any thread.
    void hideFilterPanel();
    /// The hits that pass the criteria (rule 1).
    std::vector<PimItem> filter(const std::vector<PimItem>& items, const trovix::search::MatchCounts& matchCounts) const;
    /// Recomputes metadata for `items` (rule 2). Returns at once.
    void refreshMetadata(const std::vector<PimItem>& items, const trovix::search::MatchCounts& matchCounts);

    /// Waits until every computation has ended (its result may still be
    /// queued on the main executor). Not on the main thread.
    void waitForMetadataThreads();

Q_SIGNALS:
    void filterStateChanged();
    void metadataChanged();
    /// The filter panel saves its frame and hides its window (without closing it).
    void hideFilterPanelRequested();

private:
    void setMetadata(const trovix::search::SearchFilterMetadata& metadata);

    trovix::search::SearchFilterState filterState_;
    trovix::search::SearchFilterMetadata metadata_ = trovix::search::SearchFilterMetadata::empty();
    std::int64_t metadataGeneration = 0;
    trovix::search::SearchTasks metadataTasks;
    MainQueueLifetime lifetime; // last: work posted to the main queue is dropped first
};

} // namespace trovix::models::search
