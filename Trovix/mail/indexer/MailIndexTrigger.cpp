// The sequencing of indexing runs — see MailIndexTrigger.hpp.
#include "Trovix/mail/indexer/MailIndexTrigger.hpp"

#include <algorithm>
#include <mutex>

namespace trovix::mail {

// Timers of the shared scheduler may fire while the trigger goes away: they
// reach the trigger only through the gate, which the destructor closes.
struct MailIndexTrigger::Gate {
    std::mutex mutex;
    MailIndexTrigger* trigger = nullptr; // guarded by mutex; null once closed

    void post(const std::function<void(MailIndexTrigger&)>& work) {
        std::lock_guard lock(mutex);
        if (!trigger) return;
        trigger->queue.post([t = trigger, work] { work(*t); });
    }
};

MailIndexTrigger::MailIndexTrigger(Timing timing, Run run)
    : timing(timing), run(std::move(run)), scheduler(platform::Scheduler::shared()),
      gate(std::make_shared<Gate>()) {
    gate->trigger = this;
}

MailIndexTrigger::~MailIndexTrigger() {
    {
        std::lock_guard lock(gate->mutex);
        gate->trigger = nullptr;
    }
    resetAndJoin();
    queue.stop();
}

void MailIndexTrigger::resetAndJoin() {
    std::jthread last;
    queue.sync([&] {
        resetOnQueue();
        if (task) last = std::move(*task);
        task.reset();
    });
    // The run was asked to stop. Its end finds no task and, the trigger being
    // inactive, starts nothing.
    if (last.joinable()) last.join();
}

void MailIndexTrigger::fire() {
    queue.post([this] {
        active = true;
        fireNow();
    });
}

void MailIndexTrigger::signal() {
    queue.post([this] {
        if (active) debounceStep();
    });
}

void MailIndexTrigger::schedule(double seconds) {
    queue.post([this, seconds] {
        const auto noted = generation;
        after(seconds, [this, noted] {
            if (active && generation == noted) fireNow();
        });
    });
}

void MailIndexTrigger::reset() {
    queue.sync([this] { resetOnQueue(); });
}

void MailIndexTrigger::drain() {
    queue.drain();
}

std::int64_t MailIndexTrigger::startedRuns() const {
    return started.load();
}

bool MailIndexTrigger::isRunning() const {
    return running.load();
}

platform::Scheduler::TimerId MailIndexTrigger::after(double seconds, std::function<void()> work) {
    return scheduler.after(platform::seconds(seconds),
                           [gate = std::weak_ptr<Gate>(gate), work = std::move(work)] {
                               if (auto open = gate.lock()) open->post([work](MailIndexTrigger&) { work(); });
                           });
}

void MailIndexTrigger::resetOnQueue() {
    active = false;
    if (debounceItem) scheduler.cancel(*debounceItem);
    debounceItem.reset();
    burstStart.reset();
    rerunRequested = false;
    ++generation;
    if (task) task->request_stop();
}

void MailIndexTrigger::fireNow() {
    if (debounceItem) scheduler.cancel(*debounceItem);
    debounceItem.reset();
    burstStart.reset();
    if (task) {
        rerunRequested = true;
        return;
    }
    startRun();
}

void MailIndexTrigger::startRun() {
    const auto id = ++runId;
    running = true;
    ++started;
    task.emplace([this, id](std::stop_token stop) {
        run(stop);
        queue.post([this, id] { runFinished(id); });
    });
}

void MailIndexTrigger::runFinished(std::int64_t id) {
    if (id != runId) return;
    task.reset(); // the run has returned; this joins its ending thread
    if (rerunRequested && active) {
        rerunRequested = false;
        startRun();
        return;
    }
    running = false;
}

void MailIndexTrigger::debounceStep() {
    const auto now = scheduler.clock().now();
    if (!burstStart) burstStart = now;
    const auto byQuiet = now + platform::seconds(timing.debounce);
    const auto byBurst = *burstStart + platform::seconds(timing.maxWait);
    const auto deadline = std::min(byQuiet, byBurst);
    if (deadline <= now) {
        // The burst has waited its longest (a signal that came after its
        // timer fired but before that timer's turn on the queue): the run
        // starts now. A timer of no delay would run only at the scheduler's
        // next turn, which a manual clock gives only when moved on.
        fireNow();
        return;
    }
    if (debounceItem) scheduler.cancel(*debounceItem);
    // A timer that fired just before it was cancelled finds a newer number.
    const auto number = ++debounceNumber;
    debounceItem = after(platform::toSeconds(deadline - now), [this, number] {
        if (!debounceItem || number != debounceNumber) return;
        debounceItem.reset();
        fireNow();
    });
}

} // namespace trovix::mail
