/*
 * Runs the reporter from crash intake to the sent feedback, with alerts, clock, file panel and
 * support server under the test's control. The fixture creates the reporter and the feedback store
 * on the main executor, and its helpers post work there and drain the queue before a test looks at
 * the outcome. Most scenarios follow one order: put files or deliveries in place, start the
 * reporter, let the launch check's delay pass, then answer alerts. The results are read from the
 * store, the crash folder, the recorded answers and the requests the server received.
 */
#include "Trovix/crash/CrashReporter.hpp"

#include "OrvFeedbackKit/FeedbackStore.hpp"
#include "Platform/Executor.hpp"
#include "TestSupport/CrashingProcess.hpp"
#include "TestSupport/FileBytes.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/StandInSupportService.hpp"
#include "TestSupport/Subprocess.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/crash/CrashReportText.hpp"
#include "UlaTools/Alerts.hpp"
#include "UlaTools/JsonFiles.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <deque>
#include <future>
#include <regex>

namespace fs = std::filesystem;
using trovix::crash::CrashReport;
using trovix::crash::CrashReporter;
namespace texts = trovix::crash::crashtexts;

namespace {

// Answers the reporter's alerts from a script; an alert without a scripted
// answer stays up until the test answers it.
class ScriptedAlerts final : public ula::AlertPresenter {
public:
    // The answer is posted instead of being called here because it may put up the next alert, and
    // that call needs the mutex this one still holds.
    void present(const ula::Alert& alert, std::function<void(int)> answered) override {
        std::lock_guard lock(mutex);
        shown.push_back(alert);
        if (answers.empty()) {
            open = std::move(answered);
            return;
        }
        const int answer = answers.front();
        answers.pop_front();
        platform::mainExecutor().post([answered = std::move(answered), answer] { answered(answer); });
    }
    // Modal alerts play no part in these scenarios; the -1 names no button.
    int runModal(const ula::Alert&) override { return -1; }

    // The main executor adds alerts while the test thread polls, so the titles are copied under
    // the lock rather than handed out by reference.
    std::vector<std::string> titles() const {
        std::lock_guard lock(mutex);
        std::vector<std::string> result;
        for (const auto& alert : shown) result.push_back(alert.messageText);
        return result;
    }
    std::vector<ula::Alert> alerts() const {
        std::lock_guard lock(mutex);
        return shown;
    }
    // Appends to answers still waiting. They are used in the order in which alerts appear, so they
    // must be scripted before the step that shows the alert.
    void script(std::initializer_list<int> next) {
        std::lock_guard lock(mutex);
        answers.insert(answers.end(), next);
    }
    /// Answers the alert that is up.
    void answer(int index) {
        // The callback is taken out under the lock and cleared explicitly, as a moved-from
        // std::function has no specified content. A second call for the same alert then fails the
        // assertion instead of answering twice.
        std::function<void(int)> answered;
        {
            std::lock_guard lock(mutex);
            answered = std::move(open);
            open = nullptr;
        }
        ASSERT_TRUE(answered) << "no alert is up";
        platform::mainExecutor().post([answered, index] { answered(index); });
    }

private:
    mutable std::mutex mutex;
    std::vector<ula::Alert> shown;
    std::deque<int> answers;
    // Holds one callback, so a second unscripted alert would replace the first and leave it
    // without an answer.
    std::function<void(int)> open;
};

class CrashReporterTest : public testing::Test {
protected:
    // The presenter and the bundle are set before the reporter is created, because both are
    // process-wide. The previous bundle is kept for the destructor.
    CrashReporterTest() {
        testsupport::disableCoreFiles();
        ula::setAlertPresenter(&alerts);
        savedBundle = ula::mainBundle();
        auto bundle = savedBundle;
        bundle.info = {{"identifier", "software.velmar.trovix"}, {"version", "2.0"}, {"build", "200"}};
        ula::setMainBundle(bundle);
        onMain([&] {
            orv::FeedbackStore::Options storeOptions;
            storeOptions.connectivity = std::make_shared<orv::FixedConnectivity>(true);
            storeOptions.contextProvider = [] {
                return orv::FeedbackContext{"trovix", "Trovix", "2.0", "200", "linux", "Debian", "direct", "en"};
            };
            feedback = orv::FeedbackStore::create(
                orv::FeedbackConfiguration("trovix", "Trovix", service.baseUrl(), service.baseUrl(),
                                           "trovix-linux/test", "direct", "support@example.org", false, 3600, {}),
                storeOptions);
        });
        trovix::crash::CrashReporterOptions options;
        options.folder = folder;
        // The store is handed over through a function, which reads the fixture's member when it is
        // called rather than when the reporter is created.
        options.feedbackStore = [this] { return feedback; };
        reporter = std::make_unique<CrashReporter>(options);
        reporter->setViews({[this](const fs::path& start, auto chosen) {
                                panelFolders.push_back(start);
                                chosen(panelChoice);
                            },
                            [this] { ++beeps; }});
    }
    // Queued work may still refer to the reporter, so the queue is drained first. Reporter and
    // store then go away on the main executor, where they were made, and the global presenter and
    // bundle are reset last.
    ~CrashReporterTest() override {
        platform::drainMainExecutor();
        onMain([&] {
            reporter.reset();
            feedback.reset();
        });
        ula::setAlertPresenter(nullptr);
        ula::setMainBundle(savedBundle);
    }

    // Runs the work on the main executor, blocks until its result is there and rethrows an
    // exception it threw. Calling this from a task on that executor would wait for itself.
    template <class F> std::invoke_result_t<F&> onMain(F&& work) {
        using R = std::invoke_result_t<F&>;
        std::packaged_task<R()> task(std::forward<F>(work));
        auto result = task.get_future();
        platform::mainExecutor().post([&task] { task(); });
        return result.get();
    }
    /// Waits until the main thread has shown `count` alerts.
    void waitForAlerts(std::size_t count) {
        // A timeout ends just this helper, since a fatal assertion returns from the function it
        // stands in; the calling test goes on and fails at its own checks.
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (alerts.titles().size() < count) {
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "alerts: " << alerts.titles().size();
            platform::drainMainExecutor();
            std::this_thread::yield();
        }
        // One more drain lets work that was queued along with the last alert finish before the
        // test looks at its effects.
        platform::drainMainExecutor();
    }
    void start() {
        onMain([&] { reporter->start(); });
        platform::drainMainExecutor();
    }
    /// The launch check's 5 seconds pass.
    void launchCheck() {
        time.advance(5);
        platform::drainMainExecutor(); // the launch check
        platform::drainMainExecutor(); // an alert it put up
    }
    // Every report gets a fresh id, so two of them count as the same crash by signature alone.
    // Reports with the same UUID share one, such as "signal 11|AA+16", and a null UUID leaves the
    // report without frames and so without a signature.
    CrashReport deliveredReport(std::optional<std::string> uuid = "AA") {
        CrashReport report;
        report.id = ula::Uuid::random();
        report.source = CrashReport::Source::metricKit;
        report.date = std::chrono::system_clock::now();
        report.signal = 11;
        if (uuid) report.frames.push_back({"trovix", uuid, 16, 4112, std::nullopt});
        return report;
    }
    void deliver(const std::vector<CrashReport>& reports) {
        onMain([&] { reporter->receiveDeliveries(reports); });
        platform::drainMainExecutor();
    }

    // The order of these members matters: folder is initialised from home, and members are
    // destroyed in reverse, so the alerts, the service and the temporary home outlive the reporter
    // and the store.
    testsupport::TempHome home;
    testsupport::ManualTime time;
    testsupport::StandInSupportService service;
    ScriptedAlerts alerts;
    ula::Bundle savedBundle;
    fs::path folder = home.root() / "data" / "crash";
    std::shared_ptr<orv::FeedbackStore> feedback;
    std::unique_ptr<CrashReporter> reporter;
    std::vector<fs::path> panelChoice;
    std::vector<fs::path> panelFolders;
    int beeps = 0;
};

struct CrashCase {
    const char* mode;
    int signal;
    const char* exception;
};
// GoogleTest finds this overload by argument lookup and prints the mode in messages instead of the
// struct's raw bytes.
void PrintTo(const CrashCase& crashCase, std::ostream* out) {
    *out << crashCase.mode;
}

class CrashReporterCrashTest : public CrashReporterTest, public testing::WithParamInterface<CrashCase> {};

// Reads the build id from the helper binary with readelf, independently of the code under test.
// The match refers into the notes string, which therefore has to be a named variable. Without a
// match the result is empty, which the caller's length check catches.
std::string helperBuildID() {
    const auto notes = testsupport::runSubprocess({"readelf", "-n", TROVIX_CRASH_HELPER}).output;
    std::smatch match;
    std::regex_search(notes, match, std::regex("Build ID: ([0-9a-f]+)"));
    return match[1];
}

// Brings a report's UUID into the form readelf prints, without dashes and in lower case. The cast
// to unsigned char is needed because tolower is undefined for negative values.
std::string hexOf(std::string uuid) {
    std::erase(uuid, '-');
    for (auto& c : uuid) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return uuid;
}

} // namespace

// A crash of a program with our handler reaches the next start of the
// reporter as one pending report and one ".ips" file of the same crash, and
// the launch check offers it.
TEST_P(CrashReporterCrashTest, ACrashOfTheHelperIsTakenInAtTheNextStart) {
    // The helper writes into the same folder the reporter watches, and it must have died before
    // the reporter starts, since a run whose process is alive is not taken in.
    const auto end = testsupport::runToEnd({TROVIX_CRASH_HELPER, folder.string(), GetParam().mode});
    ASSERT_EQ(end.signal, GetParam().signal);

    start();
    const auto pending = reporter->store().all();
    ASSERT_EQ(pending.size(), 1u);
    const auto& report = pending[0];
    EXPECT_EQ(report.signal, GetParam().signal);
    EXPECT_EQ(report.bundleID, "software.velmar.trovix");
    EXPECT_EQ(report.appVersion, "2.0");
    const auto buildID = helperBuildID();
    ASSERT_EQ(buildID.size(), 40u);
    bool helperFrame = false;
    // Library frames can come before the helper's own, as they do when abort raises the signal, so
    // the helper is looked for among the first eight frames and not at a fixed place.
    for (std::size_t i = 0; i < std::min<std::size_t>(report.frames.size(), 8); ++i)
        if (report.frames[i].binaryName == "trovix-crash-helper") {
            EXPECT_EQ(hexOf(report.frames[i].binaryUUID.value_or("")), buildID.substr(0, 32));
            helperFrame = true;
        }
    EXPECT_TRUE(helperFrame);
    ASSERT_TRUE(report.signature());

    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path().filename());
    // Directory order is unspecified. After sorting, the upper-case T of the .ips file comes
    // before the lower-case names, which gives the fixed indexes used below.
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 3u) << "the dump and its module map are gone";
    EXPECT_EQ(files[0].extension(), ".ips");
    EXPECT_TRUE(files[0].string().starts_with("Trovix-"));
    EXPECT_EQ(files[1], "crash-reports.json");
    EXPECT_EQ(files[2], "session-running");
    const auto fromFile = onMain([&] { return reporter->loadReport(folder / files[0]); });
    ASSERT_TRUE(fromFile);
    EXPECT_EQ(fromFile->signature(), report.signature());

    // The text meant for support must name the signal but contain no path, neither the temporary
    // home nor anything under /home/.
    const auto text = trovix::crash::supportText({report}, trovix::crash::crashReportBodyLimit);
    EXPECT_NE(text.find(GetParam().exception), std::string::npos) << text;
    EXPECT_EQ(text.find(home.root().string()), std::string::npos) << text;
    EXPECT_EQ(text.find("/home/"), std::string::npos) << text;

    launchCheck();
    waitForAlerts(1);
    EXPECT_EQ(alerts.titles(), std::vector<std::string>{texts::crashPromptTitle});
}

INSTANTIATE_TEST_SUITE_P(Modes, CrashReporterCrashTest,
                         testing::Values(CrashCase{"segv", SIGSEGV, "SIGSEGV (11)"},
                                         CrashCase{"abort", SIGABRT, "SIGABRT (6)"},
                                         CrashCase{"overflow", SIGSEGV, "SIGSEGV (11)"}),
                         [](const auto& info) { return std::string(info.param.mode); });

// Traces the number of stored reports: one after two deliveries of the same crash, three after two
// without a signature, two once the first is removed, and three again when the answer has expired.
TEST_F(CrashReporterTest, TheSameCrashIsStoredOnceAndAnsweredCrashesWaitThirtyDays) {
    start();
    const auto first = deliveredReport();
    deliver({first});
    deliver({deliveredReport()});
    EXPECT_EQ(reporter->store().all().size(), 1u) << "same signature";

    // Without a signature a report is stored every time.
    deliver({deliveredReport(std::nullopt)});
    deliver({deliveredReport(std::nullopt)});
    EXPECT_EQ(reporter->store().all().size(), 3u);

    // Answered: a delivery within 30 days is dropped, one after them is stored again.
    const auto& answered = reporter->answered();
    // A second store object works on the same file. The reporter's store must see the removal, so
    // the count depends on what is on disk.
    trovix::crash::CrashReportStore(reporter->store().fileURL()).remove({first.id});
    // 2592000 seconds are 30 days. This answer is 60 seconds short of that, so the crash still
    // counts as answered and the delivery is dropped.
    answered.record({first}, std::chrono::system_clock::now() - std::chrono::seconds(2592000 - 60));
    deliver({deliveredReport()});
    EXPECT_EQ(reporter->store().all().size(), 2u);
    // Recording the same crash again replaces the earlier time. The answer is now at least 30 days
    // old when the delivery arrives, so the limit itself already counts as expired.
    answered.record({first}, std::chrono::system_clock::now() - std::chrono::seconds(2592000));
    deliver({deliveredReport()});
    EXPECT_EQ(reporter->store().all().size(), 3u);
    EXPECT_TRUE(alerts.titles().empty()) << "nothing is asked before the launch check";

    // Another signal in the same places is another crash, answered or not.
    auto bus = deliveredReport();
    bus.signal = 7;
    deliver({bus});
    EXPECT_EQ(reporter->store().all().size(), 4u);
}

TEST_F(CrashReporterTest, ADeliveryWhileThePromptIsUpIsStoredWithoutASecondPrompt) {
    // Delivered before the start, so the launch check finds a pending report. No answer is
    // scripted, which keeps the prompt up while the next delivery arrives.
    deliver({deliveredReport("AA")});
    start();
    launchCheck();
    waitForAlerts(1);
    ASSERT_EQ(alerts.titles(), std::vector<std::string>{texts::crashPromptTitle});
    deliver({deliveredReport("BB")});
    EXPECT_EQ(reporter->store().all().size(), 2u);
    onMain([&] { reporter->offerReport(false); });
    EXPECT_EQ(beeps, 1) << "the Help menu beeps while the prompt is up";
    EXPECT_EQ(alerts.titles().size(), 1u);

    alerts.answer(1); // "Don't Send"
    platform::drainMainExecutor();
    EXPECT_TRUE(reporter->answeredThisSession());
    EXPECT_FALSE(reporter->isAsking());
    // The prompt took the reports it showed; the later one stays for a later start.
    const auto left = reporter->store().all();
    ASSERT_EQ(left.size(), 1u);
    // The signature joins the signal with the frame's UUID and its offset in decimal. It shows
    // that the BB report stayed and the answered AA report went.
    EXPECT_EQ(left[0].signature(), "signal 11|BB+16");
    EXPECT_TRUE(reporter->answered().isAnswered(deliveredReport("AA"), std::chrono::system_clock::now()));
    EXPECT_TRUE(service.requests("POST", "/feedback").empty());
}

TEST_F(CrashReporterTest, SendReportSendsOneBugReportAndRecordsTheAnswer) {
    deliver({deliveredReport("AA")});
    start();
    // Both answers have to be in place before the launch check, because the second alert follows
    // from answering the first.
    alerts.script({0, 0}); // "Send Report", then OK on the outcome
    launchCheck();
    waitForAlerts(2);
    EXPECT_EQ(alerts.alerts()[1].informativeText, texts::sentMessage);
    const auto sent = service.requests("POST", "/feedback");
    ASSERT_EQ(sent.size(), 1u);
    const auto body = nlohmann::json::parse(sent[0].body);
    EXPECT_EQ(body["category"], "bug");
    EXPECT_TRUE(body["body"].get<std::string>().starts_with("Crash report\n\n")) << body.dump();
    // Once its last report has been taken out, the store leaves no file behind, so a missing file
    // stands for an empty store.
    EXPECT_FALSE(fs::exists(reporter->store().fileURL()));
    EXPECT_TRUE(reporter->answered().isAnswered(deliveredReport("AA"), std::chrono::system_clock::now()));
    const auto entries = onMain([&] { return feedback->entries(); });
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].category, "bug");
}

TEST_F(CrashReporterTest, AFailedSendIsKeptInTheHistoryWithItsStatus) {
    // The server's reply is set before sending. Calling sendCrashReports directly skips the
    // prompt, so the first alert is the one that tells the outcome.
    service.script(testsupport::StandInSupportService::Route::feedback, 429);
    CrashReport report = deliveredReport();
    onMain([&] { reporter->sendCrashReports({report}); });
    waitForAlerts(1);
    EXPECT_EQ(alerts.alerts()[0].informativeText, texts::notSentMessage);
    const auto entries = onMain([&] { return feedback->entries(); });
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].failureStatus, 429);
}

TEST_F(CrashReporterTest, AfterAnUncleanEndWithoutReportsTheExplanationLeadsToThePanel) {
    // The marker is what a session leaves behind when it does not end in order. With no dump
    // beside it, the reporter knows that something ended badly but has no report to offer.
    testsupport::writeFileBytes(folder / "session-running", "2026-01-01T00:00:00Z");
    fs::create_directories(home.scratch());
    const auto notReport = home.scratch() / "notes.ips";
    testsupport::writeFileBytes(notReport, "just text");
    panelChoice = {notReport};
    alerts.script({0, 0}); // "Choose Report…", then OK
    start();
    launchCheck();
    waitForAlerts(2);
    // The first answer opens the panel, and the chosen text file then leads to the second alert.
    // The panel is expected to start in the crash folder, where the .ips files are written.
    EXPECT_EQ(alerts.titles(), (std::vector<std::string>{texts::explanationTitle, texts::crashReportTitle}));
    EXPECT_EQ(alerts.alerts()[1].informativeText, texts::notACrashReport);
    EXPECT_EQ(panelFolders, std::vector<fs::path>{folder});
    EXPECT_TRUE(reporter->askedForReportFileThisSession());
    EXPECT_FALSE(reporter->isAsking());

    // A crash of that session arriving later is taken as the one asked about.
    deliver({deliveredReport("CC")});
    // The late report is not stored and brings up no further alert, as the user has already been
    // asked about that session.
    EXPECT_FALSE(fs::exists(reporter->store().fileURL()));
    EXPECT_EQ(alerts.titles().size(), 2u);

    // An orderly end clears the marker this session wrote.
    onMain([&] { reporter->sessionEnded(); });
    EXPECT_FALSE(fs::exists(folder / "session-running"));
}

TEST_F(CrashReporterTest, ThePanelReadsAtMostThreeFilesAndSendsTheUsableOnes) {
    start();
    const auto ipsOf = [](const CrashReport& report) { return trovix::crash::ipsText(report); };
    auto own = deliveredReport("AA");
    own.bundleID = "software.velmar.trovix";
    auto foreign = own;
    foreign.bundleID = "org.example.other";
    fs::create_directories(home.scratch());
    // The order decides the outcome. The first file belongs to another app, the third is one byte
    // over 5242880, and the fourth is beyond the three that are read though it is usable. That
    // leaves one report, so the text has the title for a single one.
    const std::vector<std::pair<std::string, std::string>> files{{"foreign.ips", ipsOf(foreign)},
                                                                 {"own.ips", ipsOf(own)},
                                                                 {"big.ips", std::string(5242881, ' ')},
                                                                 {"fourth.ips", ipsOf(own)}};
    for (const auto& [name, bytes] : files) {
        testsupport::writeFileBytes(home.scratch() / name, bytes);
        panelChoice.push_back(home.scratch() / name);
    }
    // A file of exactly the limit is read (and here is no report).
    auto limit = ipsOf(own);
    // JSON allows white space at the end, so a report padded with spaces to exactly 5242880 bytes
    // still reads as a report.
    limit.resize(5242880, ' ');
    testsupport::writeFileBytes(home.scratch() / "limit.ips", limit);
    EXPECT_TRUE(onMain([&] { return reporter->loadReport(home.scratch() / "limit.ips").has_value(); }));

    alerts.script({0});
    onMain([&] { reporter->offerReport(false); });
    waitForAlerts(1);
    const auto sent = service.requests("POST", "/feedback");
    ASSERT_EQ(sent.size(), 1u);
    const auto body = nlohmann::json::parse(sent[0].body)["body"].get<std::string>();
    EXPECT_TRUE(body.starts_with("Crash report\n\n")) << "one usable file of the first three: " << body;
    EXPECT_NE(body.find("Source: .ips"), std::string::npos);
    EXPECT_TRUE(reporter->answered().isAnswered(own, std::chrono::system_clock::now()));
    EXPECT_FALSE(reporter->isAsking());
}

TEST_F(CrashReporterTest, ACleanStartWithNothingPendingShowsNothing) {
    start();
    launchCheck();
    EXPECT_TRUE(alerts.titles().empty());
    EXPECT_TRUE(reporter->ready());
    ASSERT_TRUE(reporter->sessionStart());
    // The marker's content is the session's start time, so the file can be compared with the value
    // the reporter holds.
    EXPECT_EQ(testsupport::fileBytes(folder / "session-running"),
              trovix::crash::iso8601Text(*reporter->sessionStart()));
}

TEST_F(CrashReporterTest, ADamagedDumpIsSkippedAndAnEmptyOneDropped) {
    fs::create_directories(folder);
    // pid 1 is alive; these runs belong to processes that ended (pids beyond the limit).
    testsupport::writeFileBytes(folder / "crash-100-4194305.dump", "garbage\n");
    testsupport::writeFileBytes(folder / "crash-100-4194305.modules", "");
    testsupport::writeFileBytes(folder / "crash-101-4194306.dump", "");
    // The text stops after 0x10 without a line break, so that frame may be incomplete and is not
    // taken. The signal and code lines are whole, which is enough for a report with no frames.
    testsupport::writeFileBytes(folder / "crash-102-4194307.dump",
                                "trovix-crash-dump 1\nsignal 11\ncode 1\nframe 0x10");
    // Process 1 is running, so even this empty dump has to stay: its owner might still be writing
    // it.
    testsupport::writeFileBytes(folder / "crash-103-1.dump", "");
    start();
    const auto pending = reporter->store().all();
    ASSERT_EQ(pending.size(), 1u) << "the cut dump is read as far as it is whole";
    EXPECT_TRUE(pending[0].frames.empty());
    EXPECT_FALSE(fs::exists(folder / "crash-100-4194305.dump"));
    EXPECT_FALSE(fs::exists(folder / "crash-101-4194306.dump"));
    EXPECT_TRUE(fs::exists(folder / "crash-103-1.dump")) << "a running process's run is left alone";
}
