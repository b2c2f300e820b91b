// The retries of failed writes of one folder — see WriteRetries.hpp.
#include "Trovix/indexing/WriteRetries.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

namespace trovix::indexing {

std::shared_ptr<WriteRetries> WriteRetries::create(Retry retry, WritableChanged writableChanged) {
    return std::shared_ptr<WriteRetries>(new WriteRetries(std::move(retry), std::move(writableChanged)));
}

WriteRetries::WriteRetries(Retry retry, WritableChanged writableChanged)
    : retry(std::move(retry)), writableChanged(std::move(writableChanged)),
      scheduler(platform::Scheduler::shared()) {}

WriteRetries::~WriteRetries() {
    stop();
}

void WriteRetries::failed(const PimItem& item, Write write) {
    // Changes of writability are reported in the order they happen.
    std::lock_guard reporting(reportMutex);
    bool becameUnwritable = false;
    {
        std::lock_guard lock(mutex);
        // Replacing the entry also clears `handedOut`, which makes a document whose retry failed
        // eligible for a later pass.
        waiting.insert_or_assign(item.combinedHash(), Entry{{item, write}, false});
        writable = false;
        becameUnwritable = std::exchange(reportedWritable, false);
        // A pass already scheduled keeps its time; further failures do not push it back.
        if (!pass) scheduleLocked(nextDelaySeconds);
    }
    if (becameUnwritable && writableChanged) writableChanged(false);
}

void WriteRetries::succeeded(std::uint32_t identity) {
    {
        std::lock_guard lock(mutex);
        // Leaves without taking reportMutex, so ordinary saves do not wait for a running listener.
        if (writable && reportedWritable && waiting.empty()) return; // every save comes here: keep it cheap
    }
    std::lock_guard reporting(reportMutex);
    bool recovered = false;
    {
        std::lock_guard lock(mutex);
        waiting.erase(identity);
        if (!reportedWritable && waiting.empty()) recovered = reportedWritable = true;
        // Only the first success after a failure resets the delay and moves the pass forward.
        // Later successes leave the scheduled pass alone.
        if (!writable) {
            writable = true;
            nextDelaySeconds = retryDelaySeconds;
            // The others go soon, not after the longest wait of a failing folder.
            if (pass && scheduler.cancel(*pass)) pass.reset();
            // Documents already handed out are left aside, since their own outcome is still due.
            // If the cancel did not succeed, `pass` is still set and no second one is scheduled.
            const bool othersWait = std::any_of(waiting.begin(), waiting.end(),
                                                [](const auto& entry) { return !entry.second.handedOut; });
            if (othersWait && !pass) scheduleLocked(retryDelaySeconds);
        }
    }
    if (recovered && writableChanged) writableChanged(true);
}

void WriteRetries::forget(const std::vector<std::uint32_t>& identities) {
    std::lock_guard lock(mutex);
    // Nothing is reported here, even if this empties the list; the next succeeded() finds it empty
    // and tells the listener.
    for (const std::uint32_t identity : identities) waiting.erase(identity);
}

std::int64_t WriteRetries::waitingCount() const {
    std::lock_guard lock(mutex);
    return static_cast<std::int64_t>(waiting.size());
}

std::vector<std::uint32_t> WriteRetries::waitingIdentities() const {
    std::lock_guard lock(mutex);
    std::vector<std::uint32_t> identities;
    identities.reserve(waiting.size());
    for (const auto& [identity, entry] : waiting) identities.push_back(identity);
    return identities;
}

bool WriteRetries::isWritable() const {
    std::lock_guard lock(mutex);
    return writable;
}

void WriteRetries::stop() {
    std::lock_guard lock(mutex);
    // Set under the lock, so a pass that can no longer be cancelled sees it in runPass() and
    // returns, and scheduleLocked() arms no new one.
    stopped = true;
    if (pass) scheduler.cancel(*pass);
    pass.reset();
}

void WriteRetries::scheduleLocked(double delaySeconds) {
    if (stopped) return;
    // The weak pointer keeps a pending timer from prolonging the object's life.
    pass = scheduler.after(platform::seconds(delaySeconds), [weak = weak_from_this()] {
        if (const auto self = weak.lock()) self->runPass();
    });
}

void WriteRetries::runPass() {
    std::vector<Waiting> documents;
    {
        std::lock_guard lock(mutex);
        // Cleared first, because failed() and succeeded() schedule only while `pass` is empty.
        pass.reset();
        if (stopped) return;
        bool othersWait = false;
        for (auto& [identity, entry] : waiting) {
            if (entry.handedOut) continue;
            // While writing fails, the probe is the lowest identity not yet handed out; finding a
            // second such document is enough to know that others wait.
            if (!writable && !documents.empty()) {
                othersWait = true; // the probe goes alone (rule 3)
                break;
            }
            entry.handedOut = true;
            documents.push_back(entry.waiting);
        }
        if (!writable) {
            // The waits grow as 5, 10, 20, 40, 80, 160 and then 300 seconds, since 320 is capped.
            // When the probe was the only document left, no pass is scheduled here; its own
            // failed() does that with the doubled delay.
            nextDelaySeconds = std::min(nextDelaySeconds * 2, maxRetryDelaySeconds);
            if (othersWait) scheduleLocked(nextDelaySeconds);
        }
    }
    // Called without the lock, since a retry may report its outcome at once through failed() or
    // succeeded(), which lock `mutex` themselves.
    if (!documents.empty() && retry) retry(documents);
}

} // namespace trovix::indexing
