#include "Trovix/processing/UploadManager.hpp"

#include "Trovix/processing/GlobalUploadCoordinator.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/StandInConversionService.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using namespace trovix;
using trovix::processing::GlobalUploadCoordinator;
using trovix::processing::UploadManager;
using testsupport::StandInResponse;

namespace {

// Uploads run on worker threads: wait (bounded, generously) until they reach a state.
template <typename Predicate> bool eventually(Predicate p) {
    // 6000 rounds of 5 ms allow about 30 seconds. A condition that comes true ends the wait at
    // once, so only a failing test pays for the whole limit.
    for (int i = 0; i < 6000; ++i) {
        if (p()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One more look after the last sleep, so a state reached during that sleep still counts.
    return p();
}

class UploadManagerTest : public ::testing::Test {
protected:
    // Builds the manager in the body, when the members its callbacks read already exist, and
    // records its actions before a test can add a document. The two lambdas load the atomics at
    // each call, so a test can change consent or the connection after the manager was built.
    UploadManagerTest() {
        kelvane::KelvaneConfiguration config;
        config.baseURL = service.baseUrl();
        config.apiKey = service.apiKey();
        config.timeoutInterval = 10;
        client = std::make_shared<kelvane::KelvaneApiClient>(config);
        UploadManager::Environment env;
        env.coordinator = coordinator;
        env.conversionAllowed = [this] { return consent.load(); };
        env.connectedToInternet = [this] { return online.load(); };
        // Back-off waits go to the manual scheduler and end when a test advances `time`, not when
        // real time passes.
        env.scheduler = &time.scheduler;
        manager = UploadManager::create(client, env);
        record(*manager);
    }

    // Collects the manager's results and failures in `results` and `failures`.
    void record(UploadManager& m) {
        // Both actions lock, because they run on upload threads while the test thread may be
        // counting. A later setActions on the same manager takes their place, as the test with the
        // throwing action relies on.
        m.setActions(
            [this](PimItem item, std::string job) {
                std::lock_guard lock(mutex);
                results.emplace_back(std::move(item), std::move(job));
            },
            [this](PimItem item) {
                std::lock_guard lock(mutex);
                failures.push_back(std::move(item));
            });
    }

    // Writes a real file to the scratch folder and returns the item describing it. The id and the
    // hash are derived from the path, so documents of one test need different names: a repeated
    // name overwrites the file and yields the same id.
    PimItem document(const std::string& name, std::uintmax_t size = 64) {
        auto path = home.scratch() / name;
        // The temporary stream closes at the end of this statement, so the up to 64 bytes are
        // written before resize_file changes the length.
        std::ofstream(path) << std::string(std::min<std::uintmax_t>(size, 64), 'x');
        if (size > 64) fs::resize_file(path, size);  // sparse: no disk used
        // A fixed time instead of the file's own, so the item does not depend on when the test
        // runs.
        auto modified = platform::WallTime(std::chrono::seconds(1'700'000'000));
        return PimItem(stableUuid(path.string()), path.string(), name, combinedHash(path, modified), 0, -1, modified,
                       modified, modified, PimItemTypes::file, SearchResultTypes::normal,
                       PimItemProcessingStates::readyForProcessing, home.scratch(), std::string("INBOX"), std::nullopt);
    }

    // Counts by target, so a request to another address of the service does not disturb the
    // numbers. Each comparison adds 1 for a match and 0 otherwise.
    std::size_t uploadRequests() const {
        std::size_t n = 0;
        for (const auto& r : service.requests()) n += r.target == "/api/v1/convert";
        return n;
    }
    std::size_t resultCount() {
        std::lock_guard lock(mutex);
        return results.size();
    }
    std::size_t failureCount() {
        std::lock_guard lock(mutex);
        return failures.size();
    }
    // The upload thread has parked its item on the scheduler (a back-off wait).
    void awaitWaiting(std::size_t timers = 1) {
        // Compares for equality, so `timers` is the exact number of pending waits, not a minimum.
        // The helper returns void because ASSERT_TRUE leaves the function with a plain return.
        ASSERT_TRUE(eventually([&] { return time.scheduler.pending() == timers; }));
    }

    testsupport::TempHome home;
    testsupport::ManualTime time;
    testsupport::StandInConversionService service;
    std::shared_ptr<kelvane::KelvaneApiClient> client;
    // Each test has its own coordinator and so starts with free slots. Declared after `time` and
    // `service`, it is released before them.
    std::shared_ptr<GlobalUploadCoordinator> coordinator = GlobalUploadCoordinator::create();
    std::shared_ptr<UploadManager> manager;
    // Atomic because a test writes these while an upload thread may be asking for them.
    std::atomic<bool> consent{true};
    std::atomic<bool> online{true};
    // Guards `results` and `failures`.
    std::mutex mutex;
    std::vector<std::pair<PimItem, std::string>> results;
    std::vector<PimItem> failures;
};

TEST_F(UploadManagerTest, ASuccessfulUploadReportsTheJobWithTheUploadedState) {
    manager->add(document("letter.docx"));
    ASSERT_TRUE(eventually([&] { return resultCount() == 1; }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(results[0].second, "job-1");
    EXPECT_EQ(results[0].first.processingState(), PimItemProcessingStates::uploaded);
    EXPECT_EQ(results[0].first.totalPageCount(), 0);
    EXPECT_FALSE(results[0].first.mailbox());
    EXPECT_EQ(service.requests().at(0).header("x-api-key"), service.apiKey());
    // Polled, because the result action runs on the worker as part of the upload, so the slot may
    // still be taken when the result is seen.
    EXPECT_TRUE(eventually([&] { return coordinator->activeUploads() == 0; }));
}

TEST_F(UploadManagerTest, WithoutConsentNothingIsSentAndTheItemComesBackUnchanged) {
    consent = false;
    manager->add(document("letter.docx"));
    ASSERT_TRUE(eventually([&] { return failureCount() == 1; }));
    // The unchanged state tells this case apart from a refused document, which comes back as
    // notSupported.
    EXPECT_EQ(failures[0].processingState(), PimItemProcessingStates::readyForProcessing);
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(UploadManagerTest, PermanentRefusalsAndOversizedFilesGiveUpAtOnce) {
    service.scriptUploadAnswer({400, {}, "damaged"});
    manager->add(document("a.docx"));
    ASSERT_TRUE(eventually([&] { return failureCount() == 1; }));
    // One byte over the limit is the smallest size that must be refused.
    manager->add(document("huge.docx", UploadManager::maxUploadBytes + 1));
    ASSERT_TRUE(eventually([&] { return failureCount() == 2; }));
    for (const auto& f : failures) EXPECT_EQ(f.processingState(), PimItemProcessingStates::notSupported);
    EXPECT_EQ(uploadRequests(), 1u);  // the oversized file was never sent
    EXPECT_EQ(time.scheduler.pending(), 0u);
}

TEST_F(UploadManagerTest, OnlyTheFileOpenedThroughItsFolderIsSent) {
    const auto elsewhere = home.home() / ".ssh";
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere / "id_test") << "Geheimschluessel";

    // A document whose path now leads out of its folder is not sent.
    const auto linked = document("linked.docx");
    // The swap happens after the item was built, so the item still describes the regular file and
    // only opening the path can reveal the link.
    fs::remove(linked.url());
    fs::create_symlink(elsewhere / "id_test", linked.url());
    manager->add(linked);
    ASSERT_TRUE(eventually([&] { return failureCount() == 1; }));
    EXPECT_EQ(failures[0].processingState(), PimItemProcessingStates::notSupported);
    EXPECT_EQ(uploadRequests(), 0u);

    // One swapped for a link once it was opened is sent as it was opened,
    // under its own name.
    UploadManager::Environment env;
    env.coordinator = coordinator;
    env.conversionAllowed = [] { return true; };
    env.connectedToInternet = [] { return true; };
    env.scheduler = &time.scheduler;
    env.openDocument = [&](const PimItem& item) {
        // The file is opened before the rename. The opening keeps referring to the same file under
        // its new name, while the old path now leads to the other text. Reading the path again
        // would send that text instead of the 64 x's.
        auto opening = processing::openDocumentFile(item);
        fs::rename(item.url(), home.scratch() / "moved.docx");
        fs::create_symlink(elsewhere / "id_test", item.url());
        return opening;
    };
    const auto swapping = UploadManager::create(client, env);
    // Reports into the same lists. The first half left one failure and no result, so one result
    // can only come from this manager.
    record(*swapping);
    swapping->add(document("letter.docx"));
    ASSERT_TRUE(eventually([&] { return resultCount() == 1; }));
    const auto fields = testsupport::StandInConversionService::multipartFields(service.requests().back());
    EXPECT_EQ(fields.at("file"), std::string(64, 'x'));
    EXPECT_EQ(fields.at("file.filename"), "letter.docx");
}

TEST_F(UploadManagerTest, EachFailureWaitsItsDelayBeforeTheNextAttempt) {
    // Answers of the service, then the wait expected after each of them.
    struct Case {
        const char* what;
        std::vector<StandInResponse> answers;
        std::vector<double> waits;
    };
    // Retry-After is passed as text, as it stands in the header, which allows values such as "-5".
    const auto busy = [](const char* retryAfter) { return StandInResponse{503, {{"Retry-After", retryAfter}}, ""}; };
    // Worked through: 60 × attempt 1 gives 60; 1000 is capped at 300 and × attempt 2 gives 600.
    // With Retry-After 1 the products are 1, 2, 3 against floors of 1, 2, 4, so the third wait is
    // 4. After a 429 the next generic failure is the second attempt and takes 15, not 5.
    const Case cases[] = {
        {"busy: Retry-After × attempt, the server's value capped at 300 s, the wait at 600 s",
         {busy("60"), busy("1000")}, {60, 600}},
        {"busy with Retry-After 0: at least 1, 2, 4 s by attempt", {busy("0"), busy("0"), busy("0")}, {1, 2, 4}},
        {"busy with a negative Retry-After", {busy("-5")}, {1}},
        {"busy with Retry-After 1: the floor wins from the third attempt", {busy("1"), busy("1"), busy("1")}, {1, 2, 4}},
        {"generic failures: 5, 15, 30 s", {{500, {}, ""}, {502, {}, ""}, {500, {}, ""}}, {5, 15, 30}},
        {"rate limited: 60 s, then the generic table goes on", {{429, {}, ""}, {500, {}, ""}}, {60, 15}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one manager and service, so counts are compared with their values before
        // the case. Each case adds one result, which also makes the file names differ: case0.docx,
        // case1.docx and so on.
        const auto before = uploadRequests();
        const auto resultsBefore = resultCount();
        for (const auto& answer : c.answers) service.scriptUploadAnswer(answer);
        manager->add(document("case" + std::to_string(resultsBefore) + ".docx"));
        for (std::size_t i = 0; i < c.waits.size(); ++i) {
            // Once the wait is pending, the attempt has failed and the clock has not moved since,
            // so deadline minus now is the full delay.
            awaitWaiting();
            ASSERT_EQ(uploadRequests(), before + i + 1);
            EXPECT_EQ(*time.scheduler.nextDeadline() - time.clock.now(), platform::seconds(c.waits[i])) << "wait " << i;
            time.advance(c.waits[i]);
        }
        ASSERT_TRUE(eventually([&] { return resultCount() == resultsBefore + 1; }));
        // One request per scripted answer plus the last one, which finds no script left and
        // succeeds: two busy answers make three requests.
        EXPECT_EQ(uploadRequests(), before + c.answers.size() + 1);
        EXPECT_EQ(failureCount(), 0u);
    }
}

TEST_F(UploadManagerTest, GenericFailuresGiveUpAfterTheThirdRetry) {
    // Four failures are the first attempt and three retries. The waits of 5, 15 and 30 s are then
    // used up, so the fourth failure gives up.
    for (int i = 0; i < 4; ++i) service.scriptUploadAnswer({500, {}, ""});
    manager->add(document("sheet.xlsx"));
    for (double delay : {5.0, 15.0, 30.0}) {
        awaitWaiting();
        time.advance(delay);
    }
    ASSERT_TRUE(eventually([&] { return failureCount() == 1; }));
    EXPECT_EQ(failures[0].processingState(), PimItemProcessingStates::notSupported);
    EXPECT_EQ(uploadRequests(), 4u);
}

TEST_F(UploadManagerTest, AServiceThatStaysBusyGetsTheItemBackUnchangedAfterItsLastAttempt) {
    for (int i = 0; i < UploadManager::maxBusyRetries + 1; ++i)
        service.scriptUploadAnswer({503, {{"Retry-After", "0"}}, ""});
    manager->add(document("deck.pptx"));
    for (int i = 0; i < UploadManager::maxBusyRetries; ++i) {
        awaitWaiting();
        // Exactly to the wait's end: a later wait the worker sets meanwhile stays pending.
        time.advance(platform::toSeconds(*time.scheduler.nextDeadline() - time.clock.now()));
    }
    ASSERT_TRUE(eventually([&] { return failureCount() == 1; }));
    // Unlike after generic failures, the item keeps its ready state: a busy service says nothing
    // against the document.
    EXPECT_EQ(failures[0].processingState(), PimItemProcessingStates::readyForProcessing);
    EXPECT_EQ(uploadRequests(), static_cast<std::size_t>(UploadManager::maxBusyRetries + 1));
    EXPECT_TRUE(eventually([&] { return coordinator->activeUploads() == 0; }));
    EXPECT_EQ(time.scheduler.pending(), 0u);
}

TEST_F(UploadManagerTest, AResultActionThatThrowsNeitherUploadsAgainNorHoldsTheSlot) {
    manager->setActions([](PimItem, std::string) { throw std::runtime_error("job map not writable"); },
                        [this](PimItem item) {
                            std::lock_guard lock(mutex);
                            failures.push_back(std::move(item));
                        });
    manager->add(document("letter.docx"));
    // The request count is checked first. Once the request was seen, zero active uploads means the
    // slot was given back, not that the upload has yet to start.
    ASSERT_TRUE(eventually([&] { return uploadRequests() == 1 && coordinator->activeUploads() == 0; }));
    EXPECT_EQ(time.scheduler.pending(), 0u);  // no retry waiting
    // 600 s is the longest back-off expected in these tests, so a hidden retry would come due
    // here.
    time.advance(600);
    EXPECT_EQ(uploadRequests(), 1u);
    EXPECT_EQ(failureCount(), 0u);
}

TEST_F(UploadManagerTest, OfflineItemsAreRequeuedEveryTenSeconds) {
    online = false;
    manager->add(document("memo.odt"));
    awaitWaiting();
    time.advance(10);
    // A second wait after the first 10 s shows that an item still offline is queued again instead
    // of being given up.
    awaitWaiting();
    EXPECT_TRUE(service.requests().empty());
    online = true;
    time.advance(10);
    ASSERT_TRUE(eventually([&] { return resultCount() == 1; }));
}

TEST_F(UploadManagerTest, AtMostTwoUploadsRunAtOnceAcrossManagers) {
    for (int i = 0; i < 2; ++i) service.scriptUploadAnswer({503, {{"Retry-After", "100"}}, ""});
    auto other = UploadManager::create(client, {coordinator, [] { return true; }, [] { return true; }, &time.scheduler});
    record(*other);
    manager->add(document("one.docx"));
    other->add(document("two.docx"));
    manager->add(document("three.docx"));
    awaitWaiting(2);  // both slots hold an item waiting out the busy answer
    EXPECT_EQ(coordinator->activeUploads(), 2);
    // The third document stays queued although its manager has just one upload running: the limit
    // counts both managers together.
    EXPECT_EQ(coordinator->pendingUploads(), 1u);
    EXPECT_EQ(uploadRequests(), 2u);
    time.advance(100);  // the waiting two go back behind the third, and all three get through
    ASSERT_TRUE(eventually([&] { return resultCount() == 3; }));
    EXPECT_TRUE(eventually([&] { return coordinator->activeUploads() == 0; }));
}

TEST_F(UploadManagerTest, StoppingTheCoordinatorEndsARunningTransferAndJoinsItsThreads) {
    // A client without a useful time limit: only the stop can end the stalled answer.
    kelvane::KelvaneConfiguration patient = client->configuration();
    patient.timeoutInterval = 3600;
    auto stalled = UploadManager::create(std::make_shared<kelvane::KelvaneApiClient>(patient),
                                         {coordinator, [] { return true; }, [] { return true; }, &time.scheduler});
    record(*stalled);
    // The answer is held back for an hour of real time, so the transfer is still running when the
    // coordinator stops.
    service.scriptUploadAnswer({202, {}, R"({"job_id":"late","status_url":"/x"})", std::chrono::hours(1)});
    stalled->add(document("stalled.docx"));
    stalled->add(document("waiting.docx"));
    ASSERT_TRUE(eventually([&] { return uploadRequests() == 1; }));

    coordinator.reset();  // stops, cancels the transfer and joins the workers
    // The workers are joined by now, so the count can be checked without polling.
    EXPECT_EQ(stalled.use_count(), 1) << "an upload thread still holds the manager";
    EXPECT_EQ(time.scheduler.pending(), 0u);
    // Stopping reports neither document, not as a result and not as a failure.
    EXPECT_EQ(resultCount(), 0u);
    EXPECT_EQ(failureCount(), 0u);
}

TEST_F(UploadManagerTest, ACoordinatorLetGoFromInsideAnUploadStopsWithoutJoiningItself) {
    // The extra shared pointer lets the action reach and drop the coordinator. A thread cannot
    // join itself, so a coordinator ending on its own worker has to leave that thread out.
    auto holder = std::make_shared<std::shared_ptr<GlobalUploadCoordinator>>(GlobalUploadCoordinator::create());
    auto own = UploadManager::create(client, {*holder, [] { return true; }, [] { return true; }, &time.scheduler});
    std::atomic<bool> letGo{false};
    own->setActions(
        [holder, &letGo](PimItem, std::string) {
            holder->reset();  // the last reference: the coordinator ends on its own worker
            // Set after reset() has returned, so seeing it true proves that the coordinator's end
            // did not block the worker.
            letGo = true;
        },
        nullptr);
    own->add(document("last.docx"));
    EXPECT_TRUE(eventually([&] { return letGo.load(); }));
}

} // namespace
