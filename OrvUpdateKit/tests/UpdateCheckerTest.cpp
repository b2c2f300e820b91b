#include "OrvUpdateKit/UpdateChecker.hpp"

#include "Platform/Paths.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/StandInUpdateService.hpp"
#include "TestSupport/TempHome.hpp"
#include "TestSupport/UpdateCheckerOnStandIn.hpp"
#include "UlaTools/JsonFiles.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <vector>

using orv::UpdateCheckOutcome;
using orv::UpdateOfferChoice;

namespace {

/// Records what the user would see and answers offers with a chosen button.
class RecordingPresenter : public orv::UpdatePresenter {
public:
    void presentUpdateAvailable(const orv::UpdateOffer& offer, std::function<void(UpdateOfferChoice)> answer) override {
        offers.push_back(offer);
        // Answers before returning, so the effects of the choice (a stored skip, an opened page)
        // can be asserted as soon as the check is done.
        answer(choice);
    }
    void presentUpToDate(const orv::UpdateOffer&) override { ++upToDate; }
    void presentCheckFailed(const orv::UpdateError&, const orv::UpdateCheckerStrings&) override { ++failures; }
    void openDownloadPage(const std::string& url) override { opened.push_back(url); }

    UpdateOfferChoice choice = UpdateOfferChoice::later;
    std::vector<orv::UpdateOffer> offers;
    int upToDate = 0;
    int failures = 0;
    std::vector<std::string> opened;
};

class UpdateCheckerTest : public ::testing::Test {
protected:
    UpdateCheckerTest() {
        // The installed build is 100 and the service offers 110, so a check finds an update unless
        // a test changes the record. The bundle is global state, which is why the destructor
        // resets it.
        ula::setMainBundle({{}, {{"version", "1.0.0"}, {"build", "100"}}});
        service.setLatest("trovix",
                          {{"version", "1.1.0"}, {"build", 110}, {"downloadUrl", "https://store.example/dl"}});
    }
    ~UpdateCheckerTest() override { ula::setMainBundle({}); }

    orv::UpdateChecker makeChecker() { return testsupport::updateCheckerOnStandIn(service, settings, presenter); }

    // Members are constructed in this order, so the temporary home exists before settings asks for
    // the path of its file.
    testsupport::TempHome home;
    testsupport::ManualTime time;
    testsupport::StandInUpdateService service;
    platform::SettingsStore settings{platform::paths::settingsFile()};
    std::shared_ptr<RecordingPresenter> presenter = std::make_shared<RecordingPresenter>();
};

} // namespace

TEST_F(UpdateCheckerTest, AutomaticChecksAskAtMostOncePerIntervalWhileTheUsersCheckAlwaysAsks) {
    auto checker = makeChecker();
    EXPECT_EQ(checker.checkIfDue(), UpdateCheckOutcome::updateAvailable);
    // One second short of the 86400-second interval.
    time.advance(86399);
    EXPECT_EQ(checker.checkIfDue(), UpdateCheckOutcome::throttled);
    EXPECT_EQ(checker.checkNow(), UpdateCheckOutcome::updateAvailable);
    // The throttled check sent no request: one came from the first check and one from the manual
    // one.
    EXPECT_EQ(service.latestRequestCount("trovix"), 2u);

    // A later launch reads the stored time: the manual check restarted the interval.
    auto nextLaunch = makeChecker();
    // Now 172798 seconds after the first check but only 86399 after the manual one. Counted from
    // the first check, this one would be due.
    time.advance(86399);
    EXPECT_EQ(nextLaunch.checkIfDue(), UpdateCheckOutcome::throttled);
    time.advance(1);
    EXPECT_EQ(nextLaunch.checkIfDue(), UpdateCheckOutcome::updateAvailable);
    EXPECT_EQ(service.latestRequestCount("trovix"), 3u);
    ASSERT_EQ(presenter->offers.size(), 3u);
    EXPECT_EQ(presenter->offers[0].installedBuild, 100);
    EXPECT_EQ(presenter->offers[0].latest.build, 110);
    EXPECT_FALSE(presenter->offers[0].userInitiated);
    EXPECT_TRUE(presenter->offers[1].userInitiated);
}

TEST_F(UpdateCheckerTest, ASkippedBuildIsOfferedOnlyWhenTheUserAsks) {
    presenter->choice = UpdateOfferChoice::skipThisVersion;
    auto checker = makeChecker();
    EXPECT_EQ(checker.checkNow(), UpdateCheckOutcome::updateAvailable);
    EXPECT_EQ(settings.stringValue("skippedUpdateVersion"), "1.1.0");
    EXPECT_EQ(settings.intValue("orv_skippedUpdateBuild", 0), 110);

    // A full interval passes, so the next result comes from the stored skip and not from
    // throttling.
    time.advance(86400);
    EXPECT_EQ(checker.checkIfDue(), UpdateCheckOutcome::skippedVersion);
    // The presenter still answers with a skip, so build 110 stays skipped after this offer.
    EXPECT_EQ(checker.checkNow(), UpdateCheckOutcome::updateAvailable);

    // Build 120 is not the skipped 110, so the automatic check offers it.
    service.setLatest("trovix", {{"version", "1.2.0"}, {"build", 120}});
    time.advance(86400);
    EXPECT_EQ(checker.checkIfDue(), UpdateCheckOutcome::updateAvailable);
    // Two offers from the user's checks and one for build 120; the skipped check presented
    // nothing.
    EXPECT_EQ(presenter->offers.size(), 3u);
}

TEST_F(UpdateCheckerTest, ABuildBelowTheAnnouncedMinimumIsRequiredAndNeverSkipped) {
    presenter->choice = UpdateOfferChoice::skipThisVersion;
    auto checker = makeChecker();
    EXPECT_EQ(checker.checkNow(), UpdateCheckOutcome::updateAvailable);
    ASSERT_EQ(presenter->offers.size(), 1u);
    EXPECT_FALSE(presenter->offers[0].required);
    // The loop below depends on this stored skip of build 110.
    EXPECT_EQ(settings.intValue("orv_skippedUpdateBuild", 0), 110);

    // The same build becomes required: the skip is no longer honoured, nor stored again.
    const struct {
        nlohmann::json minimum;
        std::optional<std::string> deadline;
        bool required;
    } cases[] = {
        {105, std::nullopt, true},
        {105, "2099-01-01T00:00:00Z", true}, // required from then on: no skipping now either
        {100, std::nullopt, false},          // ours meets it
    };
    for (const auto& c : cases) {
        nlohmann::json latest{{"version", "1.1.0"}, {"build", 110}, {"minimumBuild", c.minimum}};
        if (c.deadline) latest["minimumBuildDeadline"] = *c.deadline;
        service.setLatest("trovix", latest);
        // Only the version key is removed. The build key still holds 110, so the skip stays in
        // force for the case that is not required, while a skip stored anew would show by this key
        // coming back.
        settings.remove("skippedUpdateVersion");
        time.advance(86400);
        const auto outcome = checker.checkIfDue();
        if (!c.required) {
            EXPECT_EQ(outcome, UpdateCheckOutcome::skippedVersion) << c.minimum;
            continue;
        }
        EXPECT_EQ(outcome, UpdateCheckOutcome::updateAvailable) << c.minimum;
        EXPECT_TRUE(presenter->offers.back().required);
        EXPECT_FALSE(settings.hasValue("skippedUpdateVersion")) << "a required build's skip is not stored";
    }
    // The first offer plus the two required cases; the case with minimum 100 presented none, as
    // installed build 100 is not below it.
    EXPECT_EQ(presenter->offers.size(), 3u);
}

TEST_F(UpdateCheckerTest, DownloadOpensAnHttpsPageAndNothingElse) {
    presenter->choice = UpdateOfferChoice::download;
    auto checker = makeChecker();
    checker.checkNow();
    // The record now names a plain http page. The checker opens an https page that is not in the
    // record instead.
    service.setLatest("trovix", {{"version", "1.1.0"}, {"build", 110}, {"downloadUrl", "http://mirror.example/x.run"}});
    checker.checkNow();
    EXPECT_EQ(presenter->opened,
              (std::vector<std::string>{"https://store.example/dl", "https://store.example/trovix"}));
}

TEST_F(UpdateCheckerTest, OutcomesWithoutANewerBuildAreShownOnlyToTheUserWhoAsked) {
    service.setLatest("trovix", {{"version", "1.0.0"}, {"build", 100}});
    auto checker = makeChecker();
    EXPECT_EQ(checker.checkIfDue(), UpdateCheckOutcome::upToDate);
    EXPECT_EQ(checker.checkNow(), UpdateCheckOutcome::upToDate);
    service.failWith(500);
    // The user's check restarted the interval, so a full one must pass before the automatic check
    // asks again.
    time.advance(86400);
    EXPECT_EQ(checker.checkIfDue(), UpdateCheckOutcome::failed);
    EXPECT_EQ(checker.checkNow(), UpdateCheckOutcome::failed);
    // Both kinds of check ran for each outcome, so a count of one means the automatic check stayed
    // silent.
    EXPECT_EQ(presenter->upToDate, 1);
    EXPECT_EQ(presenter->failures, 1);
    EXPECT_TRUE(presenter->offers.empty());
    // The failed automatic check counts as a check: no new request within the interval.
    const auto asked = service.latestRequestCount("trovix");
    EXPECT_EQ(checker.checkIfDue(), UpdateCheckOutcome::throttled);
    EXPECT_EQ(service.latestRequestCount("trovix"), asked);
}
