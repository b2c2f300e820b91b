#pragma once
// The small files of crash reporting, all in crashReportsDirectory():
//   crash-reports.json     CrashReportStore: the reports waiting for an answer,
//                          a JSON array sorted by date, at most the five newest;
//                          absent when none waits
//   session-running        SessionMarker: the start of the running session
//                          (ISO 8601, UTC, whole seconds); found at a start, it
//                          tells that the previous session did not end in order
//   answered-crashes.json  AnsweredCrashes: signature -> time of the user's
//                          answer (seconds since 2001-01-01 UTC), at most 50,
//                          each counting for 30 days
//   Trovix-<UTC time>.ips  writeIpsFile: one report file per crash taken in
//                          (yyyy-mm-dd-HHMMSS), "-2", "-3", … added for more
//                          crashes of the same second
// Files are written atomically. A file that can't be read or decoded holds
// no data and never stops the application; only the store logs a failed write.
//
// Threads: CrashReportStore locks each read-modify-write (the intake and the
// prompts may meet); SessionMarker and AnsweredCrashes have no lock, and every
// write replaces their file whole.

#include "Platform/Clock.hpp"
#include "Trovix/crash/CrashReport.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace trovix::crash {

/// $XDG_DATA_HOME/trovix/<bundle identifier> (the web edition's identifier
/// when the main bundle has none). Not created here.
std::filesystem::path crashReportsDirectory();

/// Crashes of one second that get a report file of their own.
inline constexpr unsigned maxIpsFilesPerSecond = 1000;

/// Writes `text` (mode 0600) as "<folder>/Trovix-<UTC date>.ips", or with
/// "-2", "-3", … before ".ips" when that name is taken, never over another
/// file; the file written. Throws platform::FileError when it can't be
/// written or the first maxIpsFilesPerSecond names are all taken.
std::filesystem::path writeIpsFile(const std::filesystem::path& folder, platform::WallTime date, std::string_view text);

class CrashReportStore {
public:
    static constexpr std::size_t maxReports = 5;

    explicit CrashReportStore(std::optional<std::filesystem::path> fileURL = std::nullopt);

    const std::filesystem::path& fileURL() const { return file; }
    /// The stored reports in file order; empty when missing or undecodable.
    std::vector<CrashReport> all() const;
    /// Merges the reports (skipping an id or signature already stored), keeps
    /// the five newest by date, saves, and returns the ids merged in.
    std::vector<ula::Uuid> add(const std::vector<CrashReport>& reports);
    void remove(const std::vector<ula::Uuid>& ids);

private:
    std::vector<CrashReport> read() const;
    void save(const std::vector<CrashReport>& reports) const;

    std::filesystem::path file;
    mutable std::mutex lock;
};

class SessionMarker {
public:
    explicit SessionMarker(std::optional<std::filesystem::path> fileURL = std::nullopt);

    const std::filesystem::path& fileURL() const { return file; }
    /// The previous session's start when its marker was still there (its
    /// modification time, or `now`, when the text is no time); then writes `now`.
    std::optional<platform::WallTime> start(platform::WallTime now) const;
    /// Removes the marker when it still holds `start`'s text.
    void clear(platform::WallTime start) const;

private:
    std::filesystem::path file;
};

class AnsweredCrashes {
public:
    static constexpr std::size_t maxEntries = 50;
    static constexpr double recentSeconds = 2592000; // 30 days

    explicit AnsweredCrashes(std::optional<std::filesystem::path> fileURL = std::nullopt);

    const std::filesystem::path& fileURL() const { return file; }
    /// Records the signatures of the reports at `at`; drops old entries and
    /// keeps the 50 latest.
    void record(const std::vector<CrashReport>& reports, platform::WallTime at) const;
    /// Drops entries 30 days old or older; the file is untouched when none is.
    void prune(platform::WallTime now) const;
    bool isAnswered(const CrashReport& report, platform::WallTime now) const;
    static bool isRecent(platform::WallTime entry, platform::WallTime now);

private:
    std::filesystem::path file;
};

} // namespace trovix::crash
