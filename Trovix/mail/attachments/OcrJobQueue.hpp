#pragma once
// OcrJobQueue and runBounded() — recognition jobs of mail attachments run on
// queues of limited width, each job bounded by a time-out, so one bad
// attachment can stall neither the attachment worker nor the interface.
//
// A queue runs at most `width` jobs at a time on threads of its own, in the
// order they were posted; further jobs wait. runBounded() posts one job and
// blocks its caller until the job's value arrives or the time-out passes,
// whichever is first. The time-out counts from the moment the job starts, so
// waiting for a free slot is not counted. At the time-out the caller gets
// nothing at once and the job's token is cancelled: recognition stops between
// two words and the job frees its slot (its late value is dropped).
//
// Time-outs run on the shared scheduler (tests step them with the manual
// clock). A job that throws counts as giving nothing (logged). Any thread but
// the queue's own.

#include "Trovix/storage/CancellationToken.hpp"

#include "UlaTools/Dispatch.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace trovix::mail {

using JobToken = std::shared_ptr<const storage::CancellationToken>;

class OcrJobQueue {
public:
    /// `width` threads (at least 1) at priority `qos`, started at once.
    OcrJobQueue(std::string name, int width, ula::QualityOfService qos);
    /// Runs the jobs already posted, then stops its threads.
    ~OcrJobQueue();
    OcrJobQueue(const OcrJobQueue&) = delete;
    OcrJobQueue& operator=(const OcrJobQueue&) = delete;

    const std::string& name() const { return label; }
    /// Queues `job`; returns at once.
    void post(std::function<void()> job);

private:
    void run(ula::QualityOfService qos);

    const std::string label;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs; // guarded by mutex
    bool stopping = false;                  // guarded by mutex
    std::vector<std::thread> threads;       // last: they use the fields above
};

namespace detail {
/// Runs `job` bounded; true when it finished before the time-out.
bool runBounded(OcrJobQueue& queue, std::chrono::milliseconds timeout, std::function<void(const JobToken&)> job);
} // namespace detail

/// The value of `job(token)` run on `queue`, or nothing when `timeout` passed
/// first (see the file comment).
template <typename Job>
auto runBounded(OcrJobQueue& queue, std::chrono::milliseconds timeout, Job job)
    -> std::optional<std::invoke_result_t<Job&, const JobToken&>> {
    using Value = std::invoke_result_t<Job&, const JobToken&>;
    auto value = std::make_shared<std::optional<Value>>();
    const bool finished = detail::runBounded(
        queue, timeout, [value, job = std::move(job)](const JobToken& token) mutable { *value = job(token); });
    if (!finished) return std::nullopt;
    return std::move(*value);
}

} // namespace trovix::mail
