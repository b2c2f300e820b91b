// Cloud conversion runs against the stand-in conversion service on loopback:
// the whole road of an Office file, consent, polling pace, errors and the
// cooldown, the shared job map across runs.
#include "Trovix/processing/PimItemsProcessingCloud.hpp"

#include "Platform/AtomicFile.hpp"
#include "TestSupport/DocumentFixtures.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/StandInConversionService.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/processing/GlobalUploadCoordinator.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

namespace fs = std::filesystem;

namespace trovix::processing {
namespace {

using States = PimItemProcessingStates;
using testsupport::StandInRequest;
using testsupport::StandInResponse;

// Checks first and sleeps after, 12000 × 5 ms = 60 s at most, with one last check after the final
// sleep. The predicate runs on the calling thread and has to take its own lock for data the
// callbacks write.
template <typename Predicate> bool eventually(Predicate p) {
    for (int i = 0; i < 12000; ++i) { // up to a minute: loaded CI machines are slow
        if (p()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return p();
}

class PimItemsProcessingCloudTest : public ::testing::Test {
protected:
    // Loads a real one-page PDF as the file the service hands out after conversion. A test can
    // overwrite convertedPdf to make the download something else.
    PimItemsProcessingCloudTest() {
        fs::create_directories(root());
        const auto pdf = home.scratch() / "converted.pdf";
        testsupport::writeTextPdf(pdf, {"Lighthouse Invoice"});
        platform::readWholeFile(pdf, service.convertedPdf);
    }

    fs::path root() const { return home.scratch() / "Office"; }
    fs::path jobFile() const { return home.scratch() / "jobs" / "kelvane_jobs.json"; }

    // An empty gate sets no condition on requests. A given gate is asked by the client, separately
    // from the consent that the upload manager checks.
    std::shared_ptr<kelvane::KelvaneApiClient> clientFor(const std::string& baseUrl, std::function<bool()> gate = {}) {
        kelvane::KelvaneConfiguration config;
        config.baseURL = baseUrl;
        config.apiKey = service.apiKey();
        config.timeoutInterval = 10;
        config.requestGate = std::move(gate);
        return std::make_shared<kelvane::KelvaneApiClient>(config);
    }

    std::shared_ptr<PimItemsProcessingCloud> makeCloud(bool useCloud,
                                                       std::shared_ptr<kelvane::KelvaneApiClient> client = {},
                                                       std::optional<int> maxPollAttempts = std::nullopt) {
        PimItemsProcessingCloud::Environment env;
        if (maxPollAttempts) env.maxPollAttempts = *maxPollAttempts;
        env.resumePendingCloudDocuments = [this] { ++resumes; };
        env.connectedToInternet = [] { return true; };
        // The polling and the uploads wait on the same manual clock, so time.advance() drives both
        // and no test has to sit through a real pause.
        env.scheduler = &time.scheduler;
        env.uploads.coordinator = coordinator;
        // Consent is read at each question and not copied, so a test can change it for runs that
        // already exist.
        env.uploads.conversionAllowed = [this] { return consent.load(); };
        env.uploads.connectedToInternet = [] { return true; };
        env.uploads.scheduler = &time.scheduler;
        auto cloud =
            PimItemsProcessingCloud::create(useCloud, false, std::make_shared<PdfProcessing>(token, [](PageReading) {}),
                                            client ? client : clientFor(service.baseUrl()), token, jobFile(), env);
        // Finished documents go to the first callback, changes of state to the second. Both lock,
        // because they may be called from the polling thread while the test reads the lists.
        cloud->setCallbacks(
            [this](PimItem item, SlimOcrResult result) {
                std::lock_guard lock(mutex);
                completed.emplace_back(std::move(item), std::move(result));
            },
            [this](PimItem item) {
                std::lock_guard lock(mutex);
                saved.push_back(std::move(item));
            });
        return cloud;
    }

    // Writes a small file and gives it a fixed time. The hash is made from path and time, so the
    // same name gives the same key in the job map on every call.
    PimItem document(const std::string& name, States state = States::readyForProcessing) {
        const auto path = root() / name;
        std::ofstream(path) << "office bytes of " << name;
        const WallTime when(std::chrono::seconds(1'700'000'000));
        return PimItem(stableUuid(path.string()), path.string(), name, combinedHash(path, when), 0, -1, when, when,
                       when, PimItemTypes::file, SearchResultTypes::normal, state, root(), std::nullopt, std::nullopt);
    }

    // Takes the mutex itself, which isn't recursive: a caller already holding it would deadlock.
    // It returns a copy, so the list may grow meanwhile.
    std::vector<States> savedStates() {
        std::lock_guard lock(mutex);
        std::vector<States> states;
        for (const auto& item : saved) states.push_back(item.processingState());
        return states;
    }
    std::size_t requestsTo(const std::string& prefix) const {
        // Counts targets that begin with the prefix, so a query or a longer path behind it counts
        // as well.
        std::size_t n = 0;
        for (const auto& r : service.requests()) n += r.target.rfind(prefix, 0) == 0;
        return n;
    }
    KelvaneJobMap::Entries jobsOnDisk() const {
        std::string bytes;
        // A file that doesn't exist yet reads as an empty map, the same as one whose jobs are all
        // done.
        if (!platform::readWholeFile(jobFile(), bytes)) return {};
        return KelvaneJobMap::decode(bytes);
    }
    // The cycle has parked itself on a timer (its wait).
    void awaitTimer(std::size_t timers = 1) {
        // Must come before time.advance(): a timer armed after the clock has moved would count
        // from the later time and not fire. A failed assertion here leaves this helper alone, not
        // the calling test.
        ASSERT_TRUE(eventually([&] { return time.scheduler.pending() == timers; })) << time.scheduler.pending();
    }

    testsupport::TempHome home;
    testsupport::ManualTime time;
    testsupport::StandInConversionService service;
    std::shared_ptr<storage::CancellationToken> token = std::make_shared<storage::CancellationToken>();
    std::shared_ptr<GlobalUploadCoordinator> coordinator = GlobalUploadCoordinator::create();
    std::atomic<bool> consent{true};
    std::atomic<int> resumes{0};
    // Guards saved and completed.
    std::mutex mutex;
    std::vector<PimItem> saved;
    std::vector<std::pair<PimItem, SlimOcrResult>> completed;
};

// Walks the whole way with the clock moved by hand: upload, a check after 10 s, another after 5 s,
// download, reading, result.
TEST_F(PimItemsProcessingCloudTest, anOfficeFileWithConsentEndsCompleteWithItsConvertedPdfInPlace) {
    auto cloud = makeCloud(true);
    const auto item = document("Angebot.docx");
    cloud->process(item);

    // Upload, then the first status answer "queued": the next check follows 10 s later.
    awaitTimer();
    EXPECT_EQ(requestsTo("/api/v1/convert"), 1u);
    EXPECT_EQ(requestsTo("/api/v1/jobs/job-1"), 1u);
    // The job is on disk while it is pending, so a later run can pick it up.
    EXPECT_EQ(jobsOnDisk(), (KelvaneJobMap::Entries{{item.combinedHash(), "job-1"}}));
    // Half a second short of the 10 s nothing is sent; the remaining 0.5 s releases the check.
    time.advance(9.5);
    EXPECT_EQ(requestsTo("/api/v1/jobs/job-1"), 1u);
    time.advance(0.5);
    // "processing": the next check follows 5 s later.
    awaitTimer();
    EXPECT_EQ(requestsTo("/api/v1/jobs/job-1"), 2u);
    time.advance(5);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return completed.size() == 1;
    }));
    // Called before the lock is taken below. The callbacks need the same mutex, so waiting while
    // holding it could block for good.
    cloud->waitUntilIdle();

    std::lock_guard lock(mutex);
    const auto& [done, result] = completed.front();
    EXPECT_EQ(done.processingState(), States::complete);
    EXPECT_EQ(done.totalPageCount(), 1);
    EXPECT_EQ(done.urlString(), item.urlString());
    EXPECT_NE(result.transcript.find("lighthouse"), std::string::npos) << result.transcript;
    // The final state arrives through the other callback, so the saved list holds the two steps
    // before it.
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0].processingState(), States::cloudProcessing);
    EXPECT_EQ(saved[1].processingState(), States::uploaded);
    EXPECT_EQ(saved[1].totalPageCount(), 0);

    const auto converted = PimItemsProcessingCloud::cloudWorkDirectory(item);
    // The file is named after the item's hash, so documents with equal names in different folders
    // don't collide.
    EXPECT_EQ(converted.filename(), std::to_string(item.combinedHash()) + ".pdf");
    EXPECT_EQ(converted.parent_path().filename(), "cloud_v2");
    EXPECT_TRUE(fs::exists(converted)) << "the converted PDF stays in place";
    EXPECT_TRUE(jobsOnDisk().empty());
    EXPECT_EQ(cloud->uploadedItemCount(), 0u);
    EXPECT_FALSE(cloud->isDownloadActive());
}

TEST_F(PimItemsProcessingCloudTest, withoutConsentNothingIsSent) {
    // The run was built without consent: uploaded and downloaded documents are
    // given up, anything else is left alone.
    auto off = makeCloud(false);
    off->process(document("a.docx", States::notProcessed));
    off->process(document("b.xlsx", States::uploaded));
    off->process(document("c.pptx", States::downloaded));
    // The first document saves nothing, so three calls leave two entries.
    EXPECT_EQ(savedStates(), (std::vector<States>{States::cloudFailed, States::cloudFailed}));
    {
        std::lock_guard lock(mutex);
        // A document that is given up has the page count -1, unlike the 0 of an uploaded one.
        EXPECT_EQ(saved[0].totalPageCount(), -1);
    }

    // Consent withdrawn after the run was built: the upload manager refuses
    // to send, the document is recorded cloudFailed, and with nothing left to
    // poll every folder is asked once to resume its cloud documents.
    consent = false;
    // The run itself allows the cloud here; the refusal comes from conversionAllowed, which reads
    // the withdrawn consent.
    auto on = makeCloud(true);
    on->process(document("d.docx"));
    // Two entries from the first run and two from this one: cloudProcessing, then cloudFailed.
    ASSERT_TRUE(eventually([&] { return savedStates().size() == 4; }));
    on->waitUntilIdle();
    EXPECT_EQ(savedStates()[2], States::cloudProcessing);
    EXPECT_EQ(savedStates()[3], States::cloudFailed);
    EXPECT_EQ(resumes.load(), 1);
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(PimItemsProcessingCloudTest, jobsOfConcurrentRunsAllSurviveInTheSharedFile) {
    // Both runs exist before any job does, so neither has seen the other's entry when it saves.
    // Writing out its own map alone would wipe the other's job.
    auto first = makeCloud(true);
    auto second = makeCloud(true);
    const auto one = document("one.docx");
    const auto two = document("two.xlsx");
    std::thread a([&] { first->process(one); });
    std::thread b([&] { second->process(two); });
    a.join();
    b.join();
    awaitTimer(2); // both jobs answered "queued"

    const auto onDisk = jobsOnDisk();
    ASSERT_EQ(onDisk.size(), 2u);
    EXPECT_TRUE(onDisk.count(one.combinedHash()) && onDisk.count(two.combinedHash()));

    // A later run finds both jobs, and polls an uploaded document by its old job
    // instead of uploading it again.
    auto later = makeCloud(true);
    EXPECT_EQ(later->jobIdMapping(), onDisk);

    // A run forgetting its job leaves the other run's entry alone.
    first->resolveUploadedItem(one);
    // The first run removes its own key from what is on disk, and the second job keeps its id.
    EXPECT_EQ(jobsOnDisk(), (KelvaneJobMap::Entries{{two.combinedHash(), onDisk.at(two.combinedHash())}}));
    // Wakes the parked cycles with the token cancelled, so that they stop instead of polling on
    // while the test ends.
    token->cancel();
    time.advance(10);
}

TEST_F(PimItemsProcessingCloudTest, aDownloadThatIsNoPdfEndsCloudFailed) {
    // Upload and status checks go as usual, so the failure appears only once the download is
    // opened.
    service.convertedPdf = "this is not a PDF";
    auto cloud = makeCloud(true);
    cloud->process(document("broken.docx"));
    awaitTimer();
    time.advance(10);
    awaitTimer();
    time.advance(5);
    // Three saves: cloudProcessing, uploaded, and the failure.
    ASSERT_TRUE(eventually([&] { return savedStates().size() == 3; }));
    cloud->waitUntilIdle();
    EXPECT_EQ(savedStates().back(), States::cloudFailed);
    std::lock_guard lock(mutex);
    EXPECT_TRUE(completed.empty());
}

TEST_F(PimItemsProcessingCloudTest, aRejectedJobEndsCloudRejected) {
    auto cloud = makeCloud(true);
    const auto item = document("rejected.pages");
    cloud->process(item);
    awaitTimer();
    // Set while the cycle is parked, so the check after 10 s is the first to see it.
    service.failJob("job-1", "unsupported layout");
    time.advance(10);
    ASSERT_TRUE(eventually([&] { return savedStates().size() == 3; }));
    cloud->waitUntilIdle();
    // A refusal by the service gets a state of its own, apart from cloudFailed. The job is
    // forgotten, so no later run asks for it again.
    EXPECT_EQ(savedStates().back(), States::cloudRejected);
    EXPECT_TRUE(jobsOnDisk().empty());
}

// A service that accepts uploads and then answers status requests with the
// status the test sets.
class ScriptedStatusTest : public PimItemsProcessingCloudTest {
protected:
    ScriptedStatusTest()
        : server([this](const StandInRequest& r) {
              // Any target other than the upload counts as a status request. The handler runs
              // beside the test's thread, so the code and the counter are atomic.
              if (r.target == "/api/v1/convert")
                  return StandInResponse{202, {}, R"({"job_id":"j1","status_url":"/api/v1/jobs/j1"})"};
              ++statusRequests;
              const int code = statusCode.load();
              if (code != 200) return StandInResponse{code, {}, "{}"};
              return StandInResponse{200, {}, R"({"status":"processing"})"};
          }) {}

    testsupport::StandInHttpServer server;
    std::atomic<int> statusCode{200};
    std::atomic<int> statusRequests{0};
};

TEST_F(ScriptedStatusTest, nineErrorsThenAnAnswerResetTheCountTheTenthStartsTheCooldown) {
    auto cloud = makeCloud(true, clientFor(server.baseUrl()));
    const auto item = document("sheet.xlsx");
    statusCode = 500;
    // The first check comes with the upload and is error 1. The eight passes below add errors 2 to
    // 9, each after a 30 s wait.
    cloud->process(item);
    for (int i = 1; i < 9; ++i) {
        awaitTimer();
        time.advance(30);
    }
    awaitTimer();
    EXPECT_EQ(cloud->consecutiveErrorCount(), 9);
    statusCode = 200;
    time.advance(30);
    awaitTimer();
    // One good answer clears the count, so the errors must be consecutive to start the pause.
    EXPECT_EQ(cloud->consecutiveErrorCount(), 0);

    statusCode = 503;
    // After a "processing" answer the wait is 5 s. This check is error 1 of the new series, and
    // the nine passes below bring it to 10.
    time.advance(5);
    for (int i = 1; i < 10; ++i) {
        awaitTimer();
        time.advance(30);
    }
    // The tenth error in a row: everything polled is given up, a 15 minute pause.
    ASSERT_TRUE(eventually([&] { return savedStates().back() == States::cloudFailed; }));
    EXPECT_EQ(cloud->uploadedItemCount(), 0u);
    EXPECT_TRUE(cloud->jobIdMapping().empty());
    // The run still counts as active during the pause, although nothing is left to poll.
    EXPECT_TRUE(cloud->isDownloadActive());
    const int requestsBefore = statusRequests.load();
    cloud->poll(); // cycles return at once during the pause
    EXPECT_EQ(statusRequests.load(), requestsBefore);
    EXPECT_EQ(resumes.load(), 0);

    awaitTimer(); // the pause is armed by the polling thread, after the states are saved
    // 899 s is one second short of the 15 minutes; the next second ends the pause and asks for the
    // resume once.
    time.advance(899);
    EXPECT_EQ(resumes.load(), 0);
    time.advance(1);
    ASSERT_TRUE(eventually([&] { return resumes.load() == 1; }));
    cloud->waitUntilIdle();
    EXPECT_FALSE(cloud->isDownloadActive());
    EXPECT_EQ(time.scheduler.pending(), 0u);
}

TEST_F(ScriptedStatusTest, afterTheLastAllowedStatusCheckTheNextCycleGivesUp) {
    // A limit of 12 checks walks the same road as the default 2160, in a fraction of the time.
    constexpr int maxPollAttempts = 12;
    auto cloud = makeCloud(true, clientFor(server.baseUrl()), maxPollAttempts);
    cloud->process(document("slow.pptx"));
    // Every answer is "processing": a check every 5 s, as fast as the threads go.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // The first check came with the upload; each step starts the next cycle,
    // and the cycle after the last allowed check gives up.
    for (int cycle = 1; cycle <= maxPollAttempts; ++cycle) {
        while (time.scheduler.pending() != 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        // The clock may move only when the cycle is parked, and this stops a hang if it doesn't
        // get there.
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        time.advance(5);
    }
    ASSERT_TRUE(eventually([&] { return savedStates().back() == States::cloudFailed; }));
    cloud->waitUntilIdle();
    // With the limit of 12, the upload brings check 1 and the first eleven steps bring checks 2 to
    // 12. The twelfth step sends nothing and gives up.
    EXPECT_EQ(statusRequests.load(), maxPollAttempts);
    EXPECT_EQ(cloud->uploadedItemCount(), 0u);
    EXPECT_TRUE(jobsOnDisk().empty());
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(saved.back().totalPageCount(), -1);
    }
}

TEST_F(ScriptedStatusTest, withoutConsentAtTheStatusCheckEveryPolledDocumentIsParked) {
    std::atomic<bool> gate{true};
    // The gate is captured by reference and declared before the cloud, so it outlives it. Consent
    // stays true, so the refusal comes from the client's gate.
    auto cloud = makeCloud(true, clientFor(server.baseUrl(), [&] { return gate.load(); }));
    cloud->process(document("first.docx"));
    awaitTimer();
    gate = false;
    time.advance(5);
    ASSERT_TRUE(eventually([&] { return savedStates().back() == States::cloudFailed; }));
    cloud->waitUntilIdle();
    EXPECT_EQ(cloud->uploadedItemCount(), 0u);
    EXPECT_FALSE(cloud->isDownloadActive());
    EXPECT_EQ(time.scheduler.pending(), 0u) << "no further cycle";
    // The job is dropped together with the document, so a later run won't find it in the file.
    EXPECT_TRUE(jobsOnDisk().empty());
}

TEST_F(ScriptedStatusTest, aCancelledFolderStopsPolling) {
    auto cloud = makeCloud(true, clientFor(server.baseUrl()));
    cloud->process(document("memo.docx"));
    awaitTimer();
    const int before = statusRequests.load();
    token->cancel();
    // The timer still fires after the cancel, but the cycle ends without a request. The document
    // isn't given up, which is why its job stays on disk.
    time.advance(5);
    cloud->waitUntilIdle();
    EXPECT_EQ(statusRequests.load(), before);
    EXPECT_EQ(jobsOnDisk().size(), 1u) << "the job stays known for the next run";
}

} // namespace
} // namespace trovix::processing
