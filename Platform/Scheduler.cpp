/*
 * Runs work at set times, in order of deadline. Timers are kept ordered by deadline and id, with a
 * second index from id to deadline so that cancel can rebuild the key; both change together under
 * the mutex. On a real clock a background thread sleeps until the earliest deadline and runs what
 * is due. On a ManualClock there is no thread, and advance() runs the due work on its caller's
 * thread.
 */
#include "Platform/Scheduler.hpp"

#include "Platform/OutOfResources.hpp"
#include "Platform/Shutdown.hpp"

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <system_error>

namespace platform {

Scheduler::Scheduler(Clock& c) : clockRef(c), manual(dynamic_cast<ManualClock*>(&c)) {
    std::lock_guard lock(mutex);
    startThreadLocked();
}

void Scheduler::startThreadLocked() {
    if (manual || started || stopping) return;
    try {
        thread = std::thread([this] { timerThread(); });
        started = true;
        refusalLogged = false;
    } catch (const std::system_error& error) {
        if (!refusalLogged)
            std::cerr << "[Scheduler] could not start the timer thread, trying again with the next timer: "
                      << error.what() << '\n';
        refusalLogged = true;
    }
}

Scheduler::~Scheduler() { stop(); }

void Scheduler::stop() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
        timers.clear();
        deadlines.clear();
    }
    wake.notify_all();
    // A separate lock lets concurrent stop() calls take turns at the join, while the timer thread
    // can still take the main mutex to finish. Work run by the timer thread must not call stop(),
    // as the thread would join itself.
    std::lock_guard lock(joining);
    if (thread.joinable()) thread.join();
}

namespace {
std::atomic<Scheduler*> installedShared{nullptr};
}

Scheduler& Scheduler::shared() {
    if (Scheduler* s = installedShared.load()) return *s;
    return system();
}

Scheduler& Scheduler::system() {
    static Scheduler* real = [] {
        auto* s = new Scheduler(Clock::system()); // never destroyed: timers may be set until the end
        registerProcessWorker([s] { s->stop(); });
        return s;
    }();
    return *real;
}

void Scheduler::setShared(Scheduler* scheduler) { installedShared.store(scheduler); }

Scheduler::TimerId Scheduler::after(Duration delay, std::function<void()> work) {
    if (delay < Duration::zero()) delay = Duration::zero();
    return at(clockRef.now() + std::chrono::duration_cast<Instant::duration>(delay), std::move(work));
}

Scheduler::TimerId Scheduler::at(Instant deadline, std::function<void()> work) {
    TimerId id;
    {
        std::lock_guard lock(mutex);
        id = nextId++;
        // After stop() the caller still gets a fresh id, but the work is dropped and cancel() on
        // that id returns false.
        if (stopping) return id;
        timers.emplace(Key{deadline, id}, std::move(work));
        deadlines.emplace(id, deadline);
        // Tries again here if an earlier thread start was refused; the timer just stored waits
        // until a start succeeds.
        startThreadLocked();
    }
    wake.notify_all();
    return id;
}

bool Scheduler::cancel(TimerId id) {
    std::lock_guard lock(mutex);
    auto it = deadlines.find(id);
    // Also the case once the work has been taken out to run, so false doesn't mean that it has
    // finished.
    if (it == deadlines.end()) return false;
    timers.erase(Key{it->second, id});
    deadlines.erase(it);
    return true;
}

std::size_t Scheduler::pending() const {
    std::lock_guard lock(mutex);
    return timers.size();
}

std::optional<Instant> Scheduler::nextDeadline() const {
    std::lock_guard lock(mutex);
    if (timers.empty()) return std::nullopt;
    return timers.begin()->first.first;
}

bool Scheduler::popDue(Instant limit, std::function<void()>& work) {
    std::lock_guard lock(mutex);
    if (timers.empty() || timers.begin()->first.first > limit) return false;
    auto node = timers.extract(timers.begin());
    deadlines.erase(node.key().second);
    // Sets the clock to this timer's own deadline, so a delay its work sets with after() counts
    // from there and may still fall due within the same advance().
    if (manual) manual->setNow(node.key().first);
    work = std::move(node.mapped());
    return true;
}

void Scheduler::advance(Duration d) {
    if (!manual) std::abort();  // advancing real time is a programming error
    const Instant target = manual->now() + std::chrono::duration_cast<Instant::duration>(d);
    std::function<void()> work;
    while (popDue(target, work)) work();
    manual->setNow(target);
}

void Scheduler::timerThread() {
    std::unique_lock lock(mutex);
    while (!stopping) {
        if (timers.empty()) {
            wake.wait(lock);
            continue;
        }
        auto deadline = timers.begin()->first.first;
        if (clockRef.now() < deadline) {
            wake.wait_until(lock, deadline);
            continue;
        }
        // Taken out before the lock is released, so a cancel() from now on finds nothing.
        auto node = timers.extract(timers.begin());
        deadlines.erase(node.key().second);
        // The work runs unlocked because it may itself call after() or cancel(), which take this
        // mutex.
        lock.unlock();
        runPieceOfWork("Scheduler", node.mapped());
        lock.lock();
    }
}

} // namespace platform
