#pragma once
// MailCloudWorker — carries every conversion job of an Office attachment
// through upload of its staged copy, polling of the service, download of the
// converted PDF and merge of the PDF's text into the mail's full-text row
// (one block "[<name> page N]" per page with text). The bridge stages copies
// and writes the jobs; this worker never creates jobs.
//
// start() (once per process): uploads cut off by the end of the last run and
// failed jobs below 3 attempts become pending, staging files no job names are
// deleted, merged jobs older than 7 days are purged; then a pass runs at once
// and every 30 s. A pass runs only while the user allows remote conversion,
// and every upload asks again first: without consent nothing is sent. A pass:
// merge up to 10 downloaded jobs, upload the 3 longest waiting pending ones,
// poll up to 10 jobs in flight. A job gets one step per pass; passes (the
// timed ones and callers of tick()) run one at a time, so no job is worked on
// twice at once. The staged copy and the result
// are deleted when the job ends (merged or given up); failed jobs keep them
// for their retry.
//
// Passes run on the caller's thread (tick()) or the worker's queue; stop()
// (at the end of the process) cancels the timer and waits for the queue.

#include "Platform/Clock.hpp"
#include "Platform/Executor.hpp"
#include "Platform/Scheduler.hpp"
#include "Platform/SettingsStore.hpp"
#include "Trovix/mail/MailFtsSqlite.hpp"
#include "Trovix/mail/attachments/MailCloudJobsSqlite.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>
#include <string>

namespace kelvane {
class KelvaneApiClient;
class KelvaneError;
} // namespace kelvane

namespace trovix::mail {

class MailCloudWorker {
public:
    struct Options {
        /// Empty: the shared folder registry's conversion client.
        std::shared_ptr<kelvane::KelvaneApiClient> client;
        /// Empty: the standard store. Must outlive the worker.
        const platform::SettingsStore* defaults = nullptr;
        /// Empty: the shared scheduler (and its clock).
        platform::Scheduler* scheduler = nullptr;
        /// Runs after each merged job.
        std::function<void()> onMerged;
    };

    static constexpr double tickInterval = 30;
    static constexpr std::size_t maxConcurrentJobs = 3;
    static constexpr std::int64_t maxAttempts = 3;
    static constexpr std::int64_t stepLimit = 10;
    /// Seconds after its enqueueing that a job not yet converted is given up.
    static constexpr double pollingWindow = 3600;
    static constexpr double mergedRetention = 604800;

    explicit MailCloudWorker(Options options);
    /// stop().
    ~MailCloudWorker();
    MailCloudWorker(const MailCloudWorker&) = delete;
    MailCloudWorker& operator=(const MailCloudWorker&) = delete;

    /// The process-wide worker; the end of the process stops it.
    static MailCloudWorker& shared();

    /// Recovery, clean-up and the start of the timed passes; once.
    void start();
    /// Cancels the timed passes and waits for a running one.
    void stop();
    /// Closes the jobs and mail databases (their close()); at the end of
    /// the process, after stop().
    void closeDatabases();
    /// One pass on the calling thread, when remote conversion is allowed.
    void tick();
    /// One pass on the worker's queue; returns at once.
    void kick();

    void mergeDownloaded();
    void uploadPending();
    void pollInFlight();
    /// Deletes staging files that no job names.
    void removeOrphanStagingFiles();

    /// The result file of a job: its staged copy's path + ".result.pdf".
    static std::string resultPath(const MailCloudJob& job);
    /// The merged text of a converted PDF's page texts.
    static std::string mergedText(const std::optional<std::string>& attachmentName,
                                  const std::vector<std::string>& pageTexts);

private:
    bool allowed() const;
    double now() const;
    void scheduleNext();
    void upload(const MailCloudJob& job);
    void poll(const MailCloudJob& job);
    void download(const MailCloudJob& job);
    void merge(const MailCloudJob& job);
    void handleUploadError(const MailCloudJob& job, const kelvane::KelvaneError& error);
    void giveUp(const MailCloudJob& job, const std::string& reason, bool removeResult);

    std::shared_ptr<kelvane::KelvaneApiClient> client;
    const platform::SettingsStore& defaults;
    platform::Scheduler& scheduler;
    std::function<void()> onMerged;

    std::mutex passMutex; // one pass at a time; guards the stores' connections
    MailCloudJobsSqlite jobs;
    MailFtsSqlite fts;

    std::mutex mutex;
    bool running = false;                                // guarded by mutex
    bool stopped = false;                                // guarded by mutex
    std::optional<platform::Scheduler::TimerId> timer;   // guarded by mutex
    platform::SerialQueue queue{"MailCloudWorker"};
};

} // namespace trovix::mail
