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

// Uploads run on worker threads: wait (bounded) until they reach a state.
template <typename Predicate> bool eventually(Predicate p) {
    for (int i = 0; i < 2000; ++i) {
        if (p()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return p();
}

class UploadManagerTest : public ::testing::Test {
protected:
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
        env.scheduler = &time.scheduler;
        manager = UploadManager::create(client, env);
        manager->setActions(
            [this](PimItem item, std::string job) {
                std::lock_guard lock(mutex);
                results.emplace_back(std::move(item), std::move(job));
            },
            [this](PimItem item) {
                std::lock_guard lock(mutex);
                failures.push_back(std::move(item));
            });
    }

    PimItem document(const std::string& name, std::uintmax_t size = 64) {
        auto path = home.scratch() / name;
        std::ofstream(path) << std::string(std::min<std::uintmax_t>(size, 64), 'x');
        if (size > 64) fs::resize_file(path, size);  // sparse: no disk used
        auto modified = platform::WallTime(std::chrono::seconds(1'700'000'000));
        return PimItem(stableUuid(path.string()), path.string(), name, combinedHash(path, modified), 0, -1, modified,
                       modified, modified, PimItemTypes::file, SearchResultTypes::normal,
                       PimItemProcessingStates::readyForProcessing, home.scratch(), std::string("INBOX"), std::nullopt);
    }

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
        ASSERT_TRUE(eventually([&] { return time.scheduler.pending() == timers; }));
    }

    testsupport::TempHome home;
    testsupport::ManualTime time;
    testsupport::StandInConversionService service;
    std::shared_ptr<kelvane::KelvaneApiClient> client;
    std::shared_ptr<GlobalUploadCoordinator> coordinator = GlobalUploadCoordinator::create();
    std::shared_ptr<UploadManager> manager;
    std::atomic<bool> consent{true};
    std::atomic<bool> online{true};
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
    EXPECT_TRUE(eventually([&] { return coordinator->activeUploads() == 0; }));
}

TEST_F(UploadManagerTest, WithoutConsentNothingIsSentAndTheItemComesBackUnchanged) {
    consent = false;
    manager->add(document("letter.docx"));
    ASSERT_TRUE(eventually([&] { return failureCount() == 1; }));
    EXPECT_EQ(failures[0].processingState(), PimItemProcessingStates::readyForProcessing);
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(UploadManagerTest, PermanentRefusalsAndOversizedFilesGiveUpAtOnce) {
    service.scriptUploadAnswer({400, {}, "damaged"});
    manager->add(document("a.docx"));
    ASSERT_TRUE(eventually([&] { return failureCount() == 1; }));
    manager->add(document("huge.docx", UploadManager::maxUploadBytes + 1));
    ASSERT_TRUE(eventually([&] { return failureCount() == 2; }));
    for (const auto& f : failures) EXPECT_EQ(f.processingState(), PimItemProcessingStates::notSupported);
    EXPECT_EQ(uploadRequests(), 1u);  // the oversized file was never sent
    EXPECT_EQ(time.scheduler.pending(), 0u);
}

TEST_F(UploadManagerTest, BusyServiceBacksOffByAttemptAndNeverGivesUp) {
    service.scriptUploadAnswer({503, {{"Retry-After", "60"}}, ""});
    service.scriptUploadAnswer({503, {{"Retry-After", "1000"}}, ""});
    manager->add(document("deck.pptx"));
    awaitWaiting();
    time.advance(59.9);
    EXPECT_EQ(uploadRequests(), 1u);
    time.advance(0.1);  // 60 s × attempt 1
    awaitWaiting();
    EXPECT_EQ(uploadRequests(), 2u);
    time.advance(599);  // min(1000, 300) × 2 = 600 s
    EXPECT_EQ(uploadRequests(), 2u);
    time.advance(1);
    ASSERT_TRUE(eventually([&] { return resultCount() == 1; }));
    EXPECT_EQ(uploadRequests(), 3u);
}

TEST_F(UploadManagerTest, GenericFailuresRetryAfter5_15_30SecondsThenGiveUp) {
    service.scriptUploadAnswer({429, {}, ""});  // rate limited: 60 s
    for (int i = 0; i < 3; ++i) service.scriptUploadAnswer({500, {}, ""});
    manager->add(document("sheet.xlsx"));
    for (double delay : {60.0, 15.0, 30.0}) {
        awaitWaiting();
        auto before = uploadRequests();
        time.advance(delay - 0.5);
        EXPECT_EQ(uploadRequests(), before) << delay;
        time.advance(0.5);
    }
    ASSERT_TRUE(eventually([&] { return failureCount() == 1; }));
    EXPECT_EQ(failures[0].processingState(), PimItemProcessingStates::notSupported);
    EXPECT_EQ(uploadRequests(), 4u);
}

TEST_F(UploadManagerTest, OfflineItemsAreRequeuedEveryTenSeconds) {
    online = false;
    manager->add(document("memo.odt"));
    awaitWaiting();
    time.advance(10);
    awaitWaiting();
    EXPECT_TRUE(service.requests().empty());
    online = true;
    time.advance(10);
    ASSERT_TRUE(eventually([&] { return resultCount() == 1; }));
}

TEST_F(UploadManagerTest, AtMostTwoUploadsRunAtOnceAcrossManagers) {
    for (int i = 0; i < 2; ++i) service.scriptUploadAnswer({503, {{"Retry-After", "100"}}, ""});
    auto other = UploadManager::create(client, {coordinator, [] { return true; }, [] { return true; }, &time.scheduler});
    other->setActions([this](PimItem item, std::string job) {
        std::lock_guard lock(mutex);
        results.emplace_back(std::move(item), std::move(job));
    }, nullptr);
    manager->add(document("one.docx"));
    other->add(document("two.docx"));
    manager->add(document("three.docx"));
    awaitWaiting(2);  // both slots hold an item waiting out the busy answer
    EXPECT_EQ(coordinator->activeUploads(), 2);
    EXPECT_EQ(coordinator->pendingUploads(), 1u);
    EXPECT_EQ(uploadRequests(), 2u);
    time.advance(100);  // the waiting two go back behind the third, and all three get through
    ASSERT_TRUE(eventually([&] { return resultCount() == 3; }));
    EXPECT_TRUE(eventually([&] { return coordinator->activeUploads() == 0; }));
}

} // namespace
