/*
 * Moves attachment jobs through a remote conversion to PDF and appends the text of the result to
 * the full-text entry of their mail. A timer and kick post ticks to one queue; each tick merges
 * finished results, uploads pending files and polls jobs in progress, with the job table carrying
 * the state from step to step. passMutex covers a whole pass and the other uses of the databases,
 * while mutex guards the life-cycle flags and the timer. start recovers interrupted jobs before
 * the first tick, and stop comes before closeDatabases.
 */
#include "Trovix/mail/attachments/MailCloudWorker.hpp"

#include "KelvaneClient/KelvaneApiClient.hpp"
#include "Platform/Shutdown.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/mail/attachments/MailAttachmentCloudBridge.hpp"
#include "Trovix/mail/indexer/AppleMailIndexer.hpp"
#include "Trovix/mail/internal/MailFtsSql.hpp"
#include "Trovix/mail/internal/MailText.hpp"
#include "Trovix/processing/PdfPageReader.hpp"
#include "TrovixGlobal/OfficeConversionConsent.hpp"
#include "UlaTools/Log.hpp"

#include <set>

namespace fs = std::filesystem;

namespace trovix::mail {

namespace {

// Handed to PdfPageReader as its time limit, 30 seconds, for reading a result.
constexpr auto pageTimeLimit = std::chrono::milliseconds(30000);

// The error's case name, with its values in parentheses where it has some.
std::string describe(const kelvane::KelvaneError& error) {
    using kelvane::KelvaneErrorCase;
    // Without a default branch the compiler can warn about a new error case that is not listed;
    // the return after the switch covers values outside the enumerators.
    switch (error.errorCase()) {
    case KelvaneErrorCase::uploadFailed:
        return "uploadFailed(" + std::to_string(error.statusCode()) + ", " + error.message() + ")";
    case KelvaneErrorCase::jobFailed: return "jobFailed(" + error.message() + ")";
    case KelvaneErrorCase::downloadFailed: return "downloadFailed(" + std::to_string(error.statusCode()) + ")";
    case KelvaneErrorCase::serviceBusy: return "serviceBusy(" + std::to_string(error.retryAfter()) + ")";
    case KelvaneErrorCase::serverError: return "serverError(" + std::to_string(error.statusCode()) + ")";
    case KelvaneErrorCase::networkError: return "networkError(" + error.message() + ")";
    case KelvaneErrorCase::invalidURL: return "invalidURL";
    case KelvaneErrorCase::jobNotFound: return "jobNotFound";
    case KelvaneErrorCase::fileTooLarge: return "fileTooLarge";
    case KelvaneErrorCase::unsupportedFormat: return "unsupportedFormat";
    case KelvaneErrorCase::unauthorized: return "unauthorized";
    case KelvaneErrorCase::rateLimited: return "rateLimited";
    case KelvaneErrorCase::notPermitted: return "notPermitted";
    }
    return "unknown";
}

// The error code overload doesn't throw, so a file that is already gone or can't be deleted
// doesn't interrupt the job step.
void removeFile(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// The text of every page of a PDF, read by the PDF worker; nothing when it
// doesn't open.
std::optional<std::vector<std::string>> pageTexts(const fs::path& pdf) {
    processing::PdfPageReader reader(pdf, pageTimeLimit);
    if (reader.opening() != processing::PdfReading::Opening::opened) return std::nullopt;
    std::vector<std::string> texts;
    while (auto page = reader.nextPage()) texts.push_back(page->text());
    // Pages without text keep their place in the vector, because mergedText derives the page
    // numbers from the positions.
    return texts;
}

} // namespace

// jobs and fts take their clock from scheduler, so scheduler has to be declared ahead of them in
// the class: members are initialised in declaration order, whatever the order of this list.
MailCloudWorker::MailCloudWorker(Options options)
    : client(std::move(options.client)),
      defaults(options.defaults ? *options.defaults : platform::SettingsStore::standard()),
      scheduler(options.scheduler ? *options.scheduler : platform::Scheduler::shared()),
      onMerged(std::move(options.onMerged)), jobs(scheduler.clock()), fts(scheduler.clock()) {
    if (!client) client = indexing::CoreManagerData::shared().kelvaneClient();
}

MailCloudWorker::~MailCloudWorker() {
    stop();
}

MailCloudWorker& MailCloudWorker::shared() {
    // A pointer to an object that is not deleted, so no static destructor runs while other threads
    // may still use it at exit. The databases are closed by the registered shutdown step instead.
    static MailCloudWorker* const instance = [] {
        Options options;
        options.onMerged = [] { AppleMailIndexer::shared().incrementIndexedOfficeCount(); };
        auto* made = new MailCloudWorker(std::move(options));
        // stop comes first, so that the queue is stopped before the connections are closed.
        platform::registerProcessWorker([made] {
            made->stop();
            made->closeDatabases();
        });
        return made;
    }();
    return *instance;
}

double MailCloudWorker::now() const {
    return internal::wallSeconds(scheduler.clock());
}

// Asked anew on each call, so a change of the setting takes effect at the next check without a
// restart.
bool MailCloudWorker::allowed() const {
    return OfficeConversionConsent::isCloudConversionAllowed(defaults);
}

// --- Life cycle ----------------------------------------------------------------------------

void MailCloudWorker::start() {
    {
        std::lock_guard lock(mutex);
        // Only the first call has an effect. running is not cleared by stop, so a stopped worker
        // can't be started again.
        if (running || stopped) return;
        running = true;
    }
    std::int64_t purged = 0;
    {
        std::lock_guard pass(passMutex);
        jobs.recoverStuckJobs(maxAttempts);
    }
    // Runs outside the two locked blocks because it takes passMutex itself.
    removeOrphanStagingFiles();
    {
        std::lock_guard pass(passMutex);
        purged = jobs.purgeMerged(mergedRetention);
    }
    ula::logMessage("MailCloudWorker: started, recovery+gc done (purged " + std::to_string(purged) +
                    " merged rows)");
    // The first tick is posted at once; the timer alone would let a full tickInterval pass first.
    kick();
    scheduleNext();
}

void MailCloudWorker::scheduleNext() {
    std::lock_guard lock(mutex);
    if (stopped) return;
    // One-shot timer: the next one is set only after the tick has run, so a slow tick delays the
    // following one instead of piling up behind it. The timer callback merely posts, which keeps
    // the network and database work on the queue.
    timer = scheduler.after(platform::seconds(tickInterval), [this] {
        queue.post([this] {
            tick();
            scheduleNext();
        });
    });
}

void MailCloudWorker::stop() {
    {
        std::lock_guard lock(mutex);
        // Set under the same mutex that scheduleNext takes, so a tick that ends after this point
        // can't set a new timer.
        stopped = true;
        if (timer) scheduler.cancel(*timer);
        timer.reset();
    }
    // Called with mutex released, since a task still on the queue may need it in scheduleNext.
    queue.stop();
}

void MailCloudWorker::closeDatabases() {
    // Waits for a pass in progress, so the connections don't vanish between two steps of a job.
    std::lock_guard pass(passMutex);
    jobs.close();
    fts.close();
}

// --- Passes -----------------------------------------------------------------------------------

void MailCloudWorker::tick() {
    if (!allowed()) return;
    std::lock_guard pass(passMutex);
    // Merging comes first, so a result fetched by pollInFlight is merged in the next tick.
    // Uploading precedes polling, so a job just uploaded can already be asked about in the same
    // tick. Failed jobs are picked up by none of the three steps.
    mergeDownloaded();
    uploadPending();
    pollInFlight();
}

void MailCloudWorker::kick() {
    queue.post([this] { tick(); });
}

void MailCloudWorker::mergeDownloaded() {
    for (const auto& job : jobs.nextJobs(MailCloudJobStatus::downloaded, stepLimit)) merge(job);
}

void MailCloudWorker::uploadPending() {
    // The uploads run one after another in this loop, so maxConcurrentJobs limits how many are
    // tried per tick.
    for (const auto& job : jobs.nextJobs(MailCloudJobStatus::pending, maxConcurrentJobs)) upload(job);
}

void MailCloudWorker::pollInFlight() {
    for (const auto& job : jobs.nextJobs(MailCloudJobStatus::polling, stepLimit)) poll(job);
}

void MailCloudWorker::removeOrphanStagingFiles() {
    const auto staging = MailAttachmentCloudBridge::stagingDirectory();
    if (!staging) return;
    std::set<std::string> named;
    {
        std::lock_guard pass(passMutex);
        for (const auto& job : jobs.allJobs()) {
            named.insert(job.stagedPath);
            // Named for every job, whether or not the result exists yet, so that a fetched but
            // unmerged PDF is kept.
            named.insert(resultPath(job));
        }
    }
    std::error_code error;
    std::int64_t removed = 0;
    for (fs::directory_iterator it(*staging, error), end; !error && it != end; it.increment(error)) {
        // Compares path strings, so a stored path has to be spelled just as the directory iterator
        // spells it.
        if (named.contains(it->path().string())) continue;
        std::error_code failed;
        if (fs::remove_all(it->path(), failed) > 0 && !failed) ++removed;
    }
    if (removed > 0) ula::logMessage("MailCloudWorker: removed " + std::to_string(removed) + " orphan staging files");
}

// --- Job steps ------------------------------------------------------------------------------------

std::string MailCloudWorker::resultPath(const MailCloudJob& job) {
    return job.stagedPath + ".result.pdf";
}

// Ends a job for good, which is why the staged copy can go; after markFailed it is kept for
// another upload. removeResult is set by the merge steps, where a result file exists.
void MailCloudWorker::giveUp(const MailCloudJob& job, const std::string& reason, bool removeResult) {
    jobs.update(job.jobLocalId, MailCloudJobStatus::notSupported, reason);
    removeFile(job.stagedPath);
    if (removeResult) removeFile(resultPath(job));
}

void MailCloudWorker::upload(const MailCloudJob& job) {
    std::error_code error;
    // An error while checking counts as missing too. There is no staged copy to delete, so the
    // status is set directly instead of through giveUp.
    if (!fs::exists(job.stagedPath, error)) {
        jobs.update(job.jobLocalId, MailCloudJobStatus::notSupported, "staging_file_missing");
        return;
    }
    if (job.attemptCount >= maxAttempts) {
        giveUp(job, "max_attempts_exceeded", false);
        return;
    }
    // Checked again for each file, as consent may be withdrawn while earlier uploads of the pass
    // are running. The job then stays pending.
    if (!allowed()) return;
    // Written before the transfer, so that a process ending in the middle leaves a row that
    // recoverStuckJobs can find.
    jobs.update(job.jobLocalId, MailCloudJobStatus::uploading, std::nullopt);
    try {
        const auto result = client->upload(job.stagedPath, "pdf");
        jobs.markPolling(job.jobLocalId, result.jobId);
        ula::logMessage("MailCloudWorker: job #" + std::to_string(job.jobLocalId) +
                        " uploaded, kelvaneJobId=" + result.jobId);
    } catch (const kelvane::KelvaneError& failure) {
        handleUploadError(job, failure);
    } catch (const std::exception& failure) {
        jobs.markFailed(job.jobLocalId, std::string("upload: ") + failure.what());
    }
}

void MailCloudWorker::handleUploadError(const MailCloudJob& job, const kelvane::KelvaneError& error) {
    using kelvane::KelvaneErrorCase;
    const auto code = error.statusCode();
    switch (error.errorCase()) {
    case KelvaneErrorCase::uploadFailed:
        // Client errors would recur with the same file, so 413 ends the job. 429 only asks for
        // patience and, like 503, goes on to markFailed, which leaves the job open to a later
        // retry.
        if (code >= 400 && code <= 499 && code != 429) {
            giveUp(job, "upload: HTTP " + std::to_string(code), false);
            return;
        }
        break;
    case KelvaneErrorCase::fileTooLarge:
    case KelvaneErrorCase::unsupportedFormat:
    case KelvaneErrorCase::unauthorized: giveUp(job, "upload: " + describe(error), false); return;
    default: break;
    }
    jobs.markFailed(job.jobLocalId, "upload: " + describe(error));
}

void MailCloudWorker::poll(const MailCloudJob& job) {
    if (!job.kelvaneJobId) {
        jobs.markFailed(job.jobLocalId, "polling without kelvaneJobId");
        return;
    }
    try {
        const auto status = client->jobStatus(*job.kelvaneJobId);
        switch (status.state) {
        case kelvane::KelvaneJobState::queued:
        // Stores the same id again in order to renew updatedAt, which lets other polling jobs go
        // first next time.
        case kelvane::KelvaneJobState::processing: jobs.markPolling(job.jobLocalId, *job.kelvaneJobId); break;
        // Returns past the time check below, so a finished conversion is fetched however old the
        // job is.
        case kelvane::KelvaneJobState::completed: download(job); return;
        case kelvane::KelvaneJobState::failed:
            jobs.markFailed(job.jobLocalId, "kelvane: " + status.error.value_or("unknown"));
            break;
        }
    } catch (const kelvane::KelvaneError& failure) {
        if (failure.errorCase() == kelvane::KelvaneErrorCase::jobNotFound) {
            giveUp(job, "kelvane_job_not_found", false);
            return;
        }
        jobs.markFailed(job.jobLocalId, "poll: " + describe(failure));
    } catch (const std::exception& failure) {
        jobs.markFailed(job.jobLocalId, std::string("poll: ") + failure.what());
    }
    // Reached while the service is still working and after a recorded failure. Age counts from
    // createdAt, not from the upload: with a window of 3600 s, a job created 3601 s ago gives a
    // ratio just above 1 and is given up, which also turns a failed status set above into
    // notSupported.
    if ((now() - job.createdAt) / pollingWindow > 1.0) giveUp(job, "polling_timeout", false);
}

void MailCloudWorker::download(const MailCloudJob& job) {
    if (!job.kelvaneJobId) return;
    const auto result = resultPath(job);
    try {
        client->download(*job.kelvaneJobId, result);
        // Set only after the download call has returned, because mergeDownloaded takes this status
        // to mean that the result file is there.
        jobs.update(job.jobLocalId, MailCloudJobStatus::downloaded, std::nullopt);
        ula::logMessage("MailCloudWorker: job #" + std::to_string(job.jobLocalId) + " downloaded to " +
                        fs::path(result).filename().string());
    } catch (const kelvane::KelvaneError& failure) {
        jobs.markFailed(job.jobLocalId, "download: " + describe(failure));
    } catch (const std::exception& failure) {
        jobs.markFailed(job.jobLocalId, std::string("download: ") + failure.what());
    }
}

std::string MailCloudWorker::mergedText(const std::optional<std::string>& attachmentName,
                                        const std::vector<std::string>& pageTexts) {
    std::string text;
    // Blank pages are skipped but still counted. For "a.docx" with the pages "X", " " and "Y" the
    // text gets the headings "[a.docx page 1]" and "[a.docx page 3]". If all pages are blank the
    // result is empty, and merge gives the job up.
    for (std::size_t i = 0; i < pageTexts.size(); ++i) {
        const auto trimmed = internal::trimmingWhitespaceAndNewlines(pageTexts[i]);
        if (trimmed.empty()) continue;
        text += "[" + attachmentName.value_or("office") + " page " + std::to_string(i + 1) + "]\n" + trimmed + "\n\n";
    }
    return text;
}

void MailCloudWorker::merge(const MailCloudJob& job) {
    const auto result = resultPath(job);
    std::error_code error;
    if (!fs::exists(result, error)) {
        // A failure and not a final refusal: the staged copy may still be there, so a retry can
        // convert it again.
        jobs.markFailed(job.jobLocalId, "merge: result pdf missing");
        return;
    }
    const auto pages = pageTexts(result);
    if (!pages) {
        giveUp(job, "merge: invalid pdf", true);
        return;
    }
    const auto text = mergedText(job.attachmentName, *pages);
    if (text.empty()) {
        giveUp(job, "merge: no extractable text", true);
        return;
    }
    if (fts.appendContent(job.externalId, text)) {
        jobs.update(job.jobLocalId, MailCloudJobStatus::merged, std::nullopt);
        if (onMerged) onMerged();
        ula::logMessage("MailCloudWorker: job #" + std::to_string(job.jobLocalId) + " merged " +
                        std::to_string(text.size()) + " chars into " + job.externalId);
        // The files go after the status is stored. Deleted earlier, an interruption would leave a
        // downloaded job without its result.
        removeFile(job.stagedPath);
        removeFile(result);
        return;
    }
    // Tells the two reasons for a refused append apart: a mail that is gone from the index ends
    // the job, while for one still present the row stays downloaded with its files kept, so that
    // mergeDownloaded finds it again.
    if (!fts.find(job.externalId)) {
        giveUp(job, "mail_no_longer_indexed", true);
        return;
    }
    ula::logMessage("MailCloudWorker: job #" + std::to_string(job.jobLocalId) + " merge failed, retrying next tick");
}

} // namespace trovix::mail
