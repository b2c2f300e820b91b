// Queues of limited width with bounded jobs — see OcrJobQueue.hpp.
#include "Trovix/mail/attachments/OcrJobQueue.hpp"

#include "Platform/Scheduler.hpp"
#include "UlaTools/Log.hpp"

#include <algorithm>

namespace trovix::mail {

OcrJobQueue::OcrJobQueue(std::string name, int width, ula::QualityOfService qos) : label(std::move(name)) {
    for (int i = 0; i < std::max(1, width); ++i) threads.emplace_back([this, qos] { run(qos); });
}

OcrJobQueue::~OcrJobQueue() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    for (auto& thread : threads) thread.join();
}

void OcrJobQueue::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex);
        jobs.push_back(std::move(job));
    }
    wake.notify_one();
}

void OcrJobQueue::run(ula::QualityOfService qos) {
    ula::applyQualityOfService(qos);
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [this] { return stopping || !jobs.empty(); });
            if (jobs.empty()) return;
            job = std::move(jobs.front());
            jobs.pop_front();
        }
        job();
    }
}

namespace detail {

bool runBounded(OcrJobQueue& queue, std::chrono::milliseconds timeout, std::function<void(const JobToken&)> job) {
    // The job's value and its timer race; the first to come decides.
    struct ResumeOnce {
        std::mutex mutex;
        std::condition_variable resumed;
        std::optional<bool> finished; // guarded by mutex
        void resume(bool value) {
            {
                std::lock_guard lock(mutex);
                if (finished) return;
                finished = value;
            }
            resumed.notify_all();
        }
    };
    auto once = std::make_shared<ResumeOnce>();
    queue.post([once, timeout, job = std::move(job), name = queue.name()] {
        auto token = std::make_shared<storage::CancellationToken>();
        auto& scheduler = platform::Scheduler::shared();
        const auto timer = scheduler.after(timeout, [once, token] {
            once->resume(false);
            token->cancel();
        });
        bool finished = false;
        try {
            job(token);
            finished = true;
        } catch (const std::exception& error) {
            ula::logMessage("[" + name + "] job failed: " + error.what());
        }
        // A caller that resumed may end the scheduler it came with (a
        // test's): the timer is cancelled while the caller still waits, and
        // left alone once it resumed the caller.
        std::lock_guard lock(once->mutex);
        if (once->finished) return;
        scheduler.cancel(timer);
        once->finished = finished;
        once->resumed.notify_all();
    });
    std::unique_lock lock(once->mutex);
    once->resumed.wait(lock, [&] { return once->finished.has_value(); });
    return *once->finished;
}

} // namespace detail

} // namespace trovix::mail
