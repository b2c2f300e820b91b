/*
 * Gathers counts of handled documents and forwards them in batches to the progress actor.
 * addHandled() adds to `pending` and calls update(), which re-arms the trailing flush() and may
 * report at once. Each reporting path empties `pending` through takeCount() under the lock and
 * calls report() after releasing it, so no document is reported twice.
 */
#include "Trovix/indexing/ThrottledProgressUpdater.hpp"

#include "Trovix/indexing/ProgressActor.hpp"
#include "Trovix/indexing/internal/Shared.hpp"

namespace trovix::indexing {

using internal::secondsSince1970;

std::shared_ptr<ThrottledProgressUpdater> ThrottledProgressUpdater::create(std::filesystem::path rootFolderUrl,
                                                                           ProgressActor& progress, double delay) {
    // The constructor is private, so make_shared cannot reach it.
    return std::shared_ptr<ThrottledProgressUpdater>(
        new ThrottledProgressUpdater(std::move(rootFolderUrl), progress, delay));
}

ThrottledProgressUpdater::ThrottledProgressUpdater(std::filesystem::path rootFolderUrl, ProgressActor& progress,
                                                   double delay)
    : rootFolder(std::move(rootFolderUrl)), progressActor(progress.weak_from_this()), debouncer(delay) {}

void ThrottledProgressUpdater::addHandled(std::int64_t count) {
    {
        std::lock_guard lock(mutex);
        pending += count;
    }
    update();
}

void ThrottledProgressUpdater::update() {
    std::weak_ptr<ThrottledProgressUpdater> weakSelf = weak_from_this();
    // Armed before the interval check, so a count held back by the early return still goes out.
    // With the default delay, 4 documents at 100.0 s are reported at once, while 2 more at 100.5 s
    // wait for the timer at about 103.5 s.
    debouncer.debounce([weakSelf] {
        if (auto self = weakSelf.lock()) self->flush();
    });
    std::int64_t count = 0;
    {
        std::lock_guard lock(mutex);
        const double now = secondsSince1970();
        if (now <= lastUpdate + minimumReportIntervalSeconds) return;
        count = takeCount(now);
    }
    report(count);
}

void ThrottledProgressUpdater::flush() {
    std::int64_t count = 0;
    {
        std::lock_guard lock(mutex);
        count = takeCount(secondsSince1970());
    }
    report(count);
}

void ThrottledProgressUpdater::flushIfPending() {
    std::int64_t count = 0;
    {
        std::lock_guard lock(mutex);
        // Checked under the same lock that takes the count, so a concurrent report cannot empty it
        // in between.
        if (pending <= 0) return;
        count = takeCount(secondsSince1970());
    }
    report(count);
}

void ThrottledProgressUpdater::report(std::int64_t count) const {
    if (const auto actor = progressActor.lock()) actor->addCompleted(rootFolder, count);
}

std::int64_t ThrottledProgressUpdater::takeCount(double now) {
    // Recorded even when the count is 0, so an empty flush() also postpones the next immediate
    // report.
    lastUpdate = now;
    const std::int64_t count = pending;
    pending = 0;
    return count;
}

std::int64_t ThrottledProgressUpdater::countHandled() const {
    std::lock_guard lock(mutex);
    return pending;
}

double ThrottledProgressUpdater::lastUpdateTime() const {
    std::lock_guard lock(mutex);
    return lastUpdate;
}

} // namespace trovix::indexing
