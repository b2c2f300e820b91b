#pragma once
// The conversion jobs of Office attachments: "mail_cloud_jobs.sqlite" in the
// mail index folder, table mailCloudJobs, one row per job with its state, so
// conversions survive restarts. Every user makes its own object (one
// connection; write-ahead log, 5 s busy timeout); an object is used from one
// thread at a time.
//
// A job: pending (queued) -> uploading -> polling (the service has it) ->
// downloaded (result PDF beside the staged copy, "<stagedPath>.result.pdf")
// -> merged (text in the mail's full-text row). failed: may pass, retried at
// the next start while attemptCount < 3, or on request; notSupported: given
// up for good (errorReason says why).
//
// Failures never throw: a failing statement is logged as the operation's name
// and the error and gives the empty result; without a connection every
// operation gives its empty result silently.

#include "Platform/Clock.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace SQLite {
class Database;
class Statement;
} // namespace SQLite

namespace trovix::mail {

enum class MailCloudJobStatus { pending, uploading, polling, downloaded, merged, failed, notSupported };

std::string_view rawValue(MailCloudJobStatus status);
std::optional<MailCloudJobStatus> mailCloudJobStatus(std::string_view raw);

struct MailCloudJob {
    std::int64_t jobLocalId = 0;
    std::string externalId;
    std::optional<std::string> attachmentName;
    std::int64_t attachmentSize = 0;
    std::string stagedPath;
    std::optional<std::string> kelvaneJobId;
    std::string status; ///< as stored
    std::int64_t attemptCount = 0;
    double createdAt = 0; ///< seconds since 1970
    double updatedAt = 0;
    std::optional<std::string> errorReason;

    bool operator==(const MailCloudJob&) const = default;
};

struct MailCloudJobStatusCounts {
    std::int64_t pending = 0, uploading = 0, polling = 0, downloaded = 0, merged = 0, failed = 0, notSupported = 0;
    bool operator==(const MailCloudJobStatusCounts&) const = default;
};

class MailCloudJobsSqlite {
public:
    static constexpr const char* fileName = "mail_cloud_jobs.sqlite";

    /// Opens (creating folder and file when missing) the jobs database. Times
    /// it stores come from `clock`.
    explicit MailCloudJobsSqlite(const platform::Clock& clock = platform::Clock::system());
    ~MailCloudJobsSqlite();
    MailCloudJobsSqlite(const MailCloudJobsSqlite&) = delete;
    MailCloudJobsSqlite& operator=(const MailCloudJobsSqlite&) = delete;

    bool isOpen() const { return connection != nullptr; }
    /// Writes the write-ahead log back, truncates it and closes the
    /// connection (at the end of the process); later operations find none.
    void close();

    /// A new pending job; its number, or none.
    std::optional<std::int64_t> enqueue(const std::string& externalId, const std::optional<std::string>& attachmentName,
                                        std::int64_t attachmentSize, const std::string& stagedPath);
    void markPolling(std::int64_t jobLocalId, const std::string& kelvaneJobId);
    /// Status failed, one more attempt.
    void markFailed(std::int64_t jobLocalId, const std::string& reason);
    void update(std::int64_t jobLocalId, MailCloudJobStatus status, const std::optional<std::string>& errorReason);
    /// Jobs of a status, longest waiting first.
    std::vector<MailCloudJob> nextJobs(MailCloudJobStatus status, std::int64_t limit);
    /// All jobs (of a status), most recently updated first.
    std::vector<MailCloudJob> allJobs(std::optional<MailCloudJobStatus> status = std::nullopt);
    MailCloudJobStatusCounts statusCounts();
    /// A job for the same attachment that has not failed exists (names equal or both absent).
    bool exists(const std::string& externalId, const std::optional<std::string>& attachmentName,
                std::int64_t attachmentSize);
    /// Failed jobs become pending with no attempts; their number.
    std::int64_t resetFailed();
    /// Pending jobs become notSupported ("user cancelled"); their number.
    std::int64_t cancelPending();
    /// At start: uploads cut off become pending, failed jobs below maxAttempts too.
    void recoverStuckJobs(std::int64_t maxAttempts);
    void remove(std::int64_t jobLocalId);
    /// Deletes merged jobs not updated for `ageSeconds`; their number.
    std::int64_t purgeMerged(double ageSeconds);

private:
    void initSchema();
    std::vector<MailCloudJob> readJobs(SQLite::Statement& query, std::string_view failurePrefix);

    double now() const;

    const platform::Clock& clock;
    std::unique_ptr<SQLite::Database> connection;
};

} // namespace trovix::mail
