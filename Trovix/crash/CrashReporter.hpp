#pragma once
// CrashReporter — the one process-wide object of crash reporting. It notices
// that the previous session did not end in order (the session marker was
// still there), takes in the dumps our crash handler left (each becomes a
// CrashReport and an ".ips" file in the crash folder), drops crashes the user
// answered within 30 days, keeps the rest in the store, and asks the user once
// per session whether to send them to support.
//
// start() (the primary instance only, once launching has finished): writes
// the marker, prunes old answers, takes in the dumps and, 5 seconds later on
// the scheduler's clock, runs the launch check on the main thread:
//   previous session unclean, nothing pending   the explanation alert, then
//                                               the panel for report files
//   anything pending                            the crash prompt
//   clean, nothing pending                      nothing
// offerReport(false) is the Help menu's "Send Crash Report…": the panel at
// once (a beep while another prompt or panel of the reporter is up).
// sessionEnded() belongs to an orderly end: it removes the marker when it
// still holds this session's start.
//
// The prompts are the application's alerts (ula::showAlertAsync); the panel
// and the beep are the views' (CrashReporterViews), so this class stays free
// of the toolkit.
//
// Threads: main thread, except takeInDumps(), which touches only files and
// the store (under its lock) and posts to the main thread.

#include "Trovix/crash/CrashReport.hpp"
#include "Trovix/crash/CrashReportFiles.hpp"
#include "Trovix/crash/CrashReportReaders.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orv {
class FeedbackStore;
}

namespace trovix::crash {

/// Largest report file the panel reads.
inline constexpr std::uintmax_t maxReportFileSize = 5242880;
/// Most files of one choice that are read.
inline constexpr std::size_t maxReportFiles = 3;

struct CrashReporterViews {
    /// Shows the panel for report files, starting in `folder`; `chosen` gets
    /// the chosen files in the panel's order (none when it was cancelled).
    std::function<void(const std::filesystem::path& folder,
                       std::function<void(std::vector<std::filesystem::path> chosen)> chosen)>
        chooseReportFiles;
    /// The system beep.
    std::function<void()> beep;
};

struct CrashReporterOptions {
    std::filesystem::path folder = crashReportsDirectory();
    /// The feedback store to send with (the application's shared one).
    std::function<std::shared_ptr<orv::FeedbackStore>()> feedbackStore;
    /// What the reading start knows about the application and the system.
    std::function<CrashEnvironment()> environment = currentCrashEnvironment;
};

class CrashReporter {
public:
    /// The process's reporter; created by the first call (the later calls'
    /// options are ignored).
    static CrashReporter& shared(CrashReporterOptions options = {});

    explicit CrashReporter(CrashReporterOptions options);
    CrashReporter(const CrashReporter&) = delete;
    CrashReporter& operator=(const CrashReporter&) = delete;

    void setViews(CrashReporterViews views);

    void start();
    void runLaunchCheck(std::optional<platform::WallTime> previousStart);
    /// Reads every dump of ended runs in the folder: each becomes a report
    /// and an ".ips" file, and leaves the folder with its module map; then the
    /// reports enter the intake (receiveDeliveries).
    void takeInDumps();
    /// The intake: drops answered crashes, stores the rest and, on the main
    /// thread, offers them (handleNewReports).
    void receiveDeliveries(const std::vector<CrashReport>& reports);
    void handleNewReports(const std::vector<ula::Uuid>& ids, const std::vector<CrashReport>& reports);
    std::vector<CrashReport> pendingReports();
    void askAboutPendingReports();
    void askToSend(const std::vector<CrashReport>& reports);
    void offerReport(bool afterUncleanExit);
    std::optional<CrashReport> loadReport(const std::filesystem::path& file) const;
    /// The orderly end of the session: clears the marker when it is still ours.
    void sessionEnded();

    /// Sends the reports as one bug report, records it in the feedback
    /// history and tells the user the outcome; `done` runs once the alert is answered.
    void sendCrashReports(const std::vector<CrashReport>& reports, std::function<void()> done = {});

    const CrashReportStore& store() const { return reportStore; }
    const AnsweredCrashes& answered() const { return answeredCrashes; }
    const SessionMarker& marker() const { return sessionMarker; }
    const std::optional<platform::WallTime>& sessionStart() const { return started; }
    bool ready() const { return isReady; }
    bool isAsking() const { return asking; }
    bool answeredThisSession() const { return answeredInSession; }
    bool askedForReportFileThisSession() const { return askedForFile; }

private:
    void finishAsking();
    void chooseAndSend();

    CrashReporterOptions options;
    CrashReporterViews views;
    CrashReportStore reportStore;
    AnsweredCrashes answeredCrashes;
    SessionMarker sessionMarker;
    std::optional<platform::WallTime> started;
    bool isReady = false;
    bool asking = false;
    bool answeredInSession = false;
    bool askedForFile = false;
};

/// The user's texts of the reporter (English; the key is the text).
namespace crashtexts {
inline constexpr const char* crashPromptTitle = "Trovix quit unexpectedly";
inline constexpr const char* crashPromptMessage =
    "Would you like to send the crash report to support? It contains the app and system version and the place in "
    "the program where the error occurred, but no documents, file names or search terms. You can then add details "
    "under Help > Feedback & Support.";
inline constexpr const char* sendReport = "Send Report";
inline constexpr const char* dontSend = "Don\u2019t Send";
inline constexpr const char* explanationTitle = "Trovix did not quit normally last time";
inline constexpr const char* explanationMessage =
    "If it crashed, Trovix has saved a crash report that you can send to support. In the next step, select the "
    "newest report named \u201cTrovix-\u2026\u201d. Only the app and system version and the place in the program "
    "where the error occurred are sent, no documents, file names or search terms.";
inline constexpr const char* chooseReport = "Choose Report\u2026";
inline constexpr const char* crashReportTitle = "Crash Report";
inline constexpr const char* notACrashReport = "The selected file is not a crash report from Trovix.";
inline constexpr const char* panelMessage = "Select the newest crash report named \u201cTrovix-\u2026\u201d.";
inline constexpr const char* sentMessage = "Thank you! The crash report has been sent to support. You can follow it "
                                           "under Help > Feedback & Support.";
inline constexpr const char* notSentMessage = "The crash report could not be sent right now. You can send it again "
                                              "later under Help > Feedback & Support.";
inline constexpr const char* okTitle = "OK";
} // namespace crashtexts

} // namespace trovix::crash
