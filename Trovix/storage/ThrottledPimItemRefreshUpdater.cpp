/*
 * Gathers item changes in a map and passes them as sets through a queue to the subscribers. Each
 * add() rearms the debounced publish and may also publish directly; both ways meet in publish(),
 * which enqueues under the updater's mutex and delivers after releasing it. The subject's mutex is
 * taken inside the updater's, so code holding the subject's must not call the updater.
 */
#include "Trovix/storage/ThrottledPimItemRefreshUpdater.hpp"

#include "Platform/Clock.hpp"

namespace trovix::storage {

RefreshItemsSubject::SubscriptionId RefreshItemsSubject::subscribe(Subscriber subscriber) {
    std::lock_guard lock(mutex);
    const auto id = nextId++;
    subscribers.emplace(id, std::move(subscriber));
    return id;
}

void RefreshItemsSubject::unsubscribe(SubscriptionId id) {
    std::lock_guard lock(mutex);
    subscribers.erase(id);
}

void RefreshItemsSubject::send(PimItemSet items) {
    enqueue(std::move(items));
    deliverQueued();
}

void RefreshItemsSubject::enqueue(PimItemSet items) {
    std::lock_guard lock(mutex);
    queue.push_back(std::move(items));
}

void RefreshItemsSubject::deliverQueued() {
    std::unique_lock lock(mutex);
    // No set is stranded by returning here: the delivering thread checks the queue and clears the
    // flag without releasing the lock in between.
    if (delivering) return; // the thread that is delivering picks it up
    delivering = true;
    while (!queue.empty()) {
        PimItemSet next = std::move(queue.front());
        queue.pop_front();
        // The copy lets a subscriber subscribe or unsubscribe during delivery without disturbing
        // the loop. One removed meanwhile still gets this set.
        auto current = subscribers; // subscribers present at this send
        lock.unlock();
        for (const auto& [id, subscriber] : current) subscriber(next);
        lock.lock();
    }
    delivering = false;
}

double ThrottledPimItemRefreshUpdater::nowSeconds() {
    const auto wall = platform::Scheduler::shared().clock().wallNow();
    return platform::toSeconds(wall.time_since_epoch());
}

// Counting from construction means that a change within the first two seconds waits for the
// debounce.
ThrottledPimItemRefreshUpdater::ThrottledPimItemRefreshUpdater() : lastUpdate(nowSeconds()) {}

void ThrottledPimItemRefreshUpdater::add(PimItem item) { add(std::vector<PimItem>{std::move(item)}); }

void ThrottledPimItemRefreshUpdater::add(const std::vector<PimItem>& items) {
    if (items.empty()) return;
    {
        std::lock_guard lock(mutex);
        for (const PimItem& item : items) dataSet.insert_or_assign(item.urlString(), item);
    }
    // Armed even when the change is published at once below. That later call then finds an empty
    // map, unless more changes came, and only moves lastUpdate.
    debouncer.debounce([this] { publish(); });
    bool due;
    {
        std::lock_guard lock(mutex);
        due = nowSeconds() - lastUpdate > immediatePublishAfterSeconds;
    }
    if (due) publish();
}

void ThrottledPimItemRefreshUpdater::publish() {
    {
        std::lock_guard lock(mutex);
        lastUpdate = nowSeconds();
        if (dataSet.empty()) return;
        PimItemSet taken;
        taken.reserve(dataSet.size()); // a start's first scan publishes the whole folder
        for (auto& [url, item] : dataSet) taken.insert(std::move(item));
        dataSet.clear();
        subject.enqueue(std::move(taken)); // under `mutex`: sets are queued in the order they were taken
    }
    subject.deliverQueued();
}

std::size_t ThrottledPimItemRefreshUpdater::pendingCount() const {
    std::lock_guard lock(mutex);
    return dataSet.size();
}

} // namespace trovix::storage
