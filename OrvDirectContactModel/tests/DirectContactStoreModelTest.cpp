/*
 * Runs the model on a real store whose HTTP client points at service.baseUrl(). Form edits are
 * checked right after each call, because their signals arrive synchronously; the status answer
 * needs a running event loop.
 */
#include "OrvDirectContactModel/DirectContactStoreModel.hpp"

#include "TestSupport/QtManualTime.hpp"
#include "TestSupport/StandInSupportService.hpp"
#include "TestSupport/TempHome.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>

TEST(DirectContactStoreModel, SignalsOnlyWhatChangedAndFollowsCanSend) {
    testsupport::TempHome home;
    testsupport::QtManualTime<> time;
    testsupport::StandInSupportService service;
    const orv::FeedbackConfiguration configuration("trovix", "Trovix", service.baseUrl(), service.baseUrl(),
                                                   "trovix-linux/test", "direct", "support@example.org");
    orv::DirectContactStore::Options options;
    options.contextProvider = [] {
        return orv::FeedbackContext{"trovix", "Trovix", "2.1", "210", "linux", "Debian 12", "direct", "en"};
    };
    auto store = orv::DirectContactStore::create(
        std::make_shared<orv::DirectContactClient>(configuration, std::make_shared<orv::HttpFeedbackTransport>(), 15),
        options);
    orv::models::DirectContactStoreModel model(store);
    // The spies are attached before the first edit, and their counts add up over the whole test.
    QSignalSpy form(&model, &orv::models::DirectContactStoreModel::formChanged);
    QSignalSpy canSend(&model, &orv::models::DirectContactStoreModel::canSendChanged);
    QSignalSpy status(&model, &orv::models::DirectContactStoreModel::statusChanged);

    EXPECT_EQ(model.wish(), static_cast<int>(orv::DirectContactWish::callback));
    EXPECT_FALSE(model.canSend());
    // An incomplete number changes the form and shows the error, but canSend stays false, so only
    // formChanged fires.
    model.setPhone("0171");
    EXPECT_EQ(form.count(), 1);
    EXPECT_TRUE(model.showsPhoneError());
    EXPECT_EQ(canSend.count(), 0);
    model.setPhone("0171");
    EXPECT_EQ(form.count(), 1) << "the same value again is no change";
    // A valid number turns canSend from false to true, which gives exactly one signal, even though
    // no status has been loaded yet.
    model.setPhone("+49 171 1234567");
    EXPECT_EQ(canSend.count(), 1);
    EXPECT_TRUE(model.canSend());
    model.setWish(static_cast<int>(orv::DirectContactWish::appointment));
    model.setWish(7); // no such wish
    EXPECT_EQ(model.wish(), static_cast<int>(orv::DirectContactWish::appointment));

    // The wire value "aus" has to arrive as off, and the number has to come out grouped.
    service.setAvailabilityAnswer(200, R"({"status":"aus","number":"+4930123456"})");
    bool loaded = false;
    store->loadStatus(true, [&] { loaded = true; });
    // The limit is real time: without an answer the loop ends after 30 seconds and the assertion
    // fails instead of the test hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!loaded && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(status.count(), 1);
    EXPECT_EQ(model.availability(), static_cast<int>(orv::DirectContactAvailability::off));
    EXPECT_EQ(model.displayNumber(), "+49 3012 3456");
}
