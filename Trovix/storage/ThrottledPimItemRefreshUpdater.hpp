#pragma once
// Turns a burst of single item changes of one folder into few notifications.
//
// The folder's data manager hands every added, changed or removed PimItem to
// add(); the updater collects them (the newest version per URL string) and
// publishes the collected set on refreshItemsSubject():
//   - at once, when the change comes more than 2 seconds after the last publish
//     (so a continuous stream is published at least about every 2 seconds);
//   - otherwise 3 seconds after the last change of a burst (debounced).
// A publish with nothing pending sends nothing. Pending items are not persisted.
//
// Actor: public methods lock `mutex`; sets are delivered to subscribers with no
// lock held. Delivery is ordered: sets reach every subscriber in the order they
// were taken, even when add() and the debounced publish race on two threads. A
// subscriber runs on the thread that publishes (the caller of add() or the
// scheduler's thread) and should hand longer work to its own executor; it may
// call add() or publish() itself.

#include "Trovix/storage/Debouncer.hpp"
#include "TrovixGlobal/PimItem.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace trovix::storage {

using PimItemSet = std::unordered_set<PimItem>;

/// A publisher of item sets that never fails and replays nothing: each sent set
/// reaches the subscribers present at that moment, once, in send order.
class RefreshItemsSubject {
public:
    using Subscriber = std::function<void(const PimItemSet&)>;
    using SubscriptionId = std::uint64_t;

    SubscriptionId subscribe(Subscriber subscriber);
    void unsubscribe(SubscriptionId id);
    /// Delivers `items` to the current subscribers. A send made while another
    /// thread (or a subscriber) is delivering is queued and delivered after it.
    void send(PimItemSet items);
    /// The two halves of send(): a publisher that takes its sets under a lock of
    /// its own enqueues under that lock (which fixes the order) and delivers
    /// after releasing it. enqueue() never calls a subscriber.
    void enqueue(PimItemSet items);
    void deliverQueued();

private:
    std::mutex mutex;
    std::map<SubscriptionId, Subscriber> subscribers; // guarded by mutex
    SubscriptionId nextId = 1;                        // guarded by mutex
    std::deque<PimItemSet> queue;                     // guarded by mutex; sets not yet delivered
    bool delivering = false;                          // guarded by mutex
};

class ThrottledPimItemRefreshUpdater {
public:
    /// A change later than this after the last publish is published at once.
    static constexpr double immediatePublishAfterSeconds = 2.0;
    /// Quiet period after the last change before the rest is published.
    static constexpr double debounceDelaySeconds = 3.0;

    ThrottledPimItemRefreshUpdater();

    /// Records `item` (replacing a pending item with the same URL string) and
    /// publishes now or schedules the debounced publish. Returns at once.
    void add(PimItem item);
    /// add() for each item, with one publish or schedule for all of them.
    void add(const std::vector<PimItem>& items);
    /// Publishes and empties the pending set; records the time even when
    /// nothing is pending.
    void publish();

    RefreshItemsSubject& refreshItemsSubject() { return subject; }
    std::size_t pendingCount() const;

private:
    static double nowSeconds();

    RefreshItemsSubject subject;
    mutable std::mutex mutex;
    double lastUpdate;                                // guarded by mutex
    std::unordered_map<std::string, PimItem> dataSet; // guarded by mutex; keyed by urlString
    Debouncer debouncer{debounceDelaySeconds};        // last: cancelled and joined before the rest goes
};

} // namespace trovix::storage
