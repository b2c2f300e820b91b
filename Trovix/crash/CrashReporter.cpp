/*
 * Carries a crash from the files of an earlier run to the user's answer. start() takes in the
 * dumps, the reports pass the filter of answered crashes into the store, and a delayed launch
 * check or a newly arrived report leads to a prompt. `asking` admits one prompt or panel at a
 * time, so each path that sets it must also reset it. `answeredInSession` ends the unasked prompts
 * for the session, and `askedForFile` marks that the explanation alert was shown, after which late
 * reports are discarded.
 */
#include "Trovix/crash/CrashReporter.hpp"

#include "OrvFeedbackKit/FeedbackStore.hpp"
#include "Platform/AtomicFile.hpp"
#include "Platform/Executor.hpp"
#include "Platform/Scheduler.hpp"
#include "Trovix/crash/CrashReportText.hpp"
#include "UlaTools/Alerts.hpp"
#include "UlaTools/Log.hpp"

#include <algorithm>

namespace trovix::crash {
namespace {

void crashLog(const std::string& line) {
    ula::logMessage("[CrashReporter] " + line);
}

std::vector<ula::Uuid> reportIDs(const std::vector<CrashReport>& reports) {
    std::vector<ula::Uuid> ids;
    for (const auto& report : reports) ids.push_back(report.id);
    return ids;
}

void showCrashAlert(const char* title, const char* message, std::vector<std::string> buttons,
                    std::function<void(int)> answered) {
    ula::showAlertAsync(title, message, std::move(buttons), ula::AlertStyle::informational, std::nullopt,
                        std::move(answered));
}

platform::WallTime crashNow() {
    return std::chrono::system_clock::now();
}

} // namespace

CrashReporter& CrashReporter::shared(CrashReporterOptions options) {
    static CrashReporter reporter(std::move(options));
    return reporter;
}

// The parameter hides the member of the same name and is moved from at once, so the paths are
// built from this->options. That needs `options` to be declared before the three members that use
// it.
CrashReporter::CrashReporter(CrashReporterOptions options)
    : options(std::move(options)), reportStore(this->options.folder / "crash-reports.json"),
      answeredCrashes(this->options.folder / "answered-crashes.json"),
      sessionMarker(this->options.folder / "session-running") {}

void CrashReporter::setViews(CrashReporterViews newViews) {
    views = std::move(newViews);
}

void CrashReporter::start() {
    platform::removeLeftoverTemporaries(options.folder);
    const auto now = crashNow();
    // One call returns the start that the previous session left behind and writes this one's. The
    // same `now` goes into `started`, since sessionEnded() clears the marker by that value.
    const auto previous = sessionMarker.start(now);
    started = now;
    answeredCrashes.prune(crashNow());
    takeInDumps();
    if (previous) crashLog("Letzte Sitzung nicht sauber beendet (Start " + iso8601Text(*previous) + ")");
    // The callbacks hold a plain `this`, so the reporter must outlive them. The reports that
    // takeInDumps() posts may reach the main thread before this check; they then wait in the
    // store, because `isReady` is still false.
    platform::Scheduler::shared().after(platform::seconds(5), [this, previous] {
        platform::mainExecutor().post([this, previous] { runLaunchCheck(previous); });
    });
}

void CrashReporter::runLaunchCheck(std::optional<platform::WallTime> previousStart) {
    // Has to come first, as askAboutPendingReports() returns at once without it.
    isReady = true;
    if (previousStart && pendingReports().empty()) {
        offerReport(true);
        return;
    }
    askAboutPendingReports();
}

void CrashReporter::takeInDumps() {
    const auto environment = options.environment ? options.environment() : CrashEnvironment{};
    std::vector<CrashReport> reports;
    // Both files of a run are removed whether its dump was read, unreadable or empty, so no run is
    // taken in twice. A report whose ".ips" file can't be written is logged and still goes on to
    // the store.
    for (const auto& run : platform::crash::crashRuns(options.folder)) {
        std::string dumpText, mapText;
        platform::readWholeFile(run.dump, dumpText);
        platform::readWholeFile(run.modules, mapText);
        if (!dumpText.empty()) {
            if (const auto dump = platform::crash::readCrashDump(dumpText)) {
                auto report = crashReportFromDump(*dump, platform::crash::readModuleMap(mapText), environment);
                try {
                    writeIpsFile(options.folder, report.date, ipsText(report));
                } catch (const std::exception& e) {
                    crashLog(std::string("Absturzbericht-Datei nicht geschrieben: ") + e.what());
                }
                reports.push_back(std::move(report));
            } else {
                crashLog("Absturzdaten unlesbar, verworfen: " + run.dump.filename().string());
            }
        }
        // The error_code overload keeps a failed removal from throwing and ending the loop before
        // the remaining runs.
        std::error_code error;
        std::filesystem::remove(run.dump, error);
        std::filesystem::remove(run.modules, error);
    }
    receiveDeliveries(reports);
}

void CrashReporter::receiveDeliveries(const std::vector<CrashReport>& reports) {
    crashLog("Absturzdaten: " + std::to_string(reports.size()) + " Absturz/Abstuerze");
    if (reports.empty()) return;
    std::vector<CrashReport> kept;
    for (const auto& report : reports)
        if (!answeredCrashes.isAnswered(report, crashNow())) kept.push_back(report);
    if (kept.size() < reports.size())
        crashLog(std::to_string(reports.size() - kept.size()) + " Absturz/Abstuerze schon beantwortet, verworfen");
    if (kept.empty()) return;
    const auto ids = reportStore.add(kept);
    // The lists are captured by value because the task runs after this call has returned.
    platform::mainExecutor().post([this, ids, kept] { handleNewReports(ids, kept); });
}

void CrashReporter::handleNewReports(const std::vector<ula::Uuid>& ids, const std::vector<CrashReport>& reports) {
    // The explanation alert already asked about this crash, so its late report must not raise a
    // second prompt. Recording it as answered also covers the same crash when it is delivered
    // again.
    if (askedForFile) {
        reportStore.remove(ids);
        answeredCrashes.record(reports, crashNow());
        crashLog("Absturzdaten gehoeren zum Absturz, nach dem schon gefragt wurde, verworfen");
        return;
    }
    askAboutPendingReports();
}

// Not a pure query: stored reports that have been answered in the meantime are removed here. That
// happens when the user sends a file of the same crash through the panel, which records the answer
// but leaves the store alone.
std::vector<CrashReport> CrashReporter::pendingReports() {
    std::vector<CrashReport> answeredOnes, others;
    for (auto& report : reportStore.all())
        (answeredCrashes.isAnswered(report, crashNow()) ? answeredOnes : others).push_back(std::move(report));
    if (!answeredOnes.empty()) reportStore.remove(reportIDs(answeredOnes));
    return others;
}

void CrashReporter::askAboutPendingReports() {
    if (!isReady || asking || answeredInSession) return;
    auto pending = pendingReports();
    if (pending.empty()) return;
    // Set only once there is something to ask; with an empty list no alert would come up to reset
    // it.
    asking = true;
    askToSend(pending);
}

void CrashReporter::askToSend(const std::vector<CrashReport>& reports) {
    showCrashAlert(crashtexts::crashPromptTitle, crashtexts::crashPromptMessage,
                   {crashtexts::sendReport, crashtexts::dontSend}, [this, reports](int answer) {
                       // Removal and recording come before the choice is looked at, so "Don't
                       // Send" settles these reports just as sending does. Only the captured
                       // reports are affected: one that arrived while the alert was open stays
                       // stored, and `answeredInSession` holds it back for the rest of the
                       // session.
                       reportStore.remove(reportIDs(reports));
                       answeredCrashes.record(reports, crashNow());
                       answeredInSession = true;
                       asking = false;
                       if (answer == 0)
                           sendCrashReports(reports);
                       else
                           crashLog("Absturzbericht nicht gesendet (Nutzer)");
                   });
}

void CrashReporter::offerReport(bool afterUncleanExit) {
    if (asking) {
        if (!afterUncleanExit && views.beep) views.beep();
        return;
    }
    // The menu's way ignores `answeredInSession`: the user may open the panel again at will.
    if (!afterUncleanExit) {
        asking = true;
        chooseAndSend();
        return;
    }
    if (answeredInSession) return;
    asking = true;
    // Set when the alert goes up, not when it is answered, so that handleNewReports() also
    // discards reports arriving in between.
    askedForFile = true;
    showCrashAlert(crashtexts::explanationTitle, crashtexts::explanationMessage,
                   {crashtexts::chooseReport, crashtexts::dontSend}, [this](int answer) {
                       answeredInSession = true;
                       if (answer != 0) {
                           crashLog("Absturzbericht nicht gesendet (Nutzer)");
                           asking = false;
                           return;
                       }
                       chooseAndSend();
                   });
}

// Expects `asking` to be true already and leads every way out to its reset: no panel, nothing
// chosen, the alert for unusable files answered, or sending done.
void CrashReporter::chooseAndSend() {
    if (!views.chooseReportFiles) {
        asking = false;
        return;
    }
    views.chooseReportFiles(options.folder, [this](std::vector<std::filesystem::path> chosen) {
        if (chosen.empty()) {
            asking = false;
            return;
        }
        // Of five chosen files the first three are read. Those that loadReport() refuses are
        // skipped, and the alert appears only when none is left.
        if (chosen.size() > maxReportFiles) chosen.resize(maxReportFiles);
        std::vector<CrashReport> reports;
        for (const auto& file : chosen)
            if (auto report = loadReport(file)) reports.push_back(std::move(*report));
        if (reports.empty()) {
            showCrashAlert(crashtexts::crashReportTitle, crashtexts::notACrashReport, {crashtexts::okTitle},
                           [this](int) { asking = false; });
            return;
        }
        // Recorded before sending, so the crash counts as answered whatever the outcome.
        answeredCrashes.record(reports, crashNow());
        sendCrashReports(reports, [this] { asking = false; });
    });
}

// Every refusal, be it an absent file, unreadable contents or another app's report, falls through
// to the one log line at the end.
std::optional<CrashReport> CrashReporter::loadReport(const std::filesystem::path& file) const {
    try {
        if (const auto bytes = platform::readFileIfPresent(file, maxReportFileSize))
            if (auto report = crashReportFromIps(*bytes); report && belongsToThisApp(*report)) return report;
    } catch (const platform::FileError&) {
        // A report that can't be read, or a larger file than a report, is none of ours.
    }
    crashLog("Kein Absturzbericht dieser App: " + file.filename().string());
    return std::nullopt;
}

void CrashReporter::sessionEnded() {
    // An instance that never ran start() has no start time and must leave the marker of another
    // one alone.
    if (started) sessionMarker.clear(*started);
}

} // namespace trovix::crash
