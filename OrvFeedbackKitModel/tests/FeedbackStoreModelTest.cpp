#include "OrvFeedbackKitModel/FeedbackStoreModel.hpp"

#include "Platform/Executor.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/QtApplication.hpp"
#include "TestSupport/StandInSupportService.hpp"
#include "TestSupport/TempHome.hpp"
#include "UlaViewModels/QtMainExecutor.hpp"

#include <QApplication>
#include <QMenu>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>

namespace {

// Processes events in slices of up to 20 ms until the condition holds, and gives up after 30
// seconds of real time, independent of the ManualTime member.
bool modelTestWaitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class FeedbackStoreModelTest : public ::testing::Test {
protected:
    // The application must exist before the model, whose constructor installs its event filter on
    // it. It is a QApplication because one test shows a QMenu.
    void SetUp() override {
        testsupport::qtApplication<QApplication>();
        ula::viewmodels::installQtMainExecutor();
        orv::FeedbackStore::Options options;
        options.connectivity = std::make_shared<orv::FixedConnectivity>(true);
        store = orv::FeedbackStore::create(orv::FeedbackConfiguration("trovix", "Trovix", service.baseUrl(),
                                                                      service.baseUrl(), "trovix-linux/test",
                                                                      "direct", "support@example.org"),
                                           options);
        model = std::make_unique<orv::models::FeedbackStoreModel>(store);
    }
    void TearDown() override {
        // The model also owns a share of the store, so it has to go first for the next reset to
        // drop the last reference held here. The executor is removed after both.
        model.reset();
        store.reset();
        platform::setMainExecutor(nullptr);
    }

    testsupport::TempHome home;
    testsupport::ManualTime time;
    testsupport::StandInSupportService service;
    std::shared_ptr<orv::FeedbackStore> store;
    std::unique_ptr<orv::models::FeedbackStoreModel> model;
};

} // namespace

TEST_F(FeedbackStoreModelTest, PropertiesSignalOnlyWhenTheirValueChanges) {
    QSignalSpy unread(model.get(), &orv::models::FeedbackStoreModel::unreadCountChanged);
    QSignalSpy canSend(model.get(), &orv::models::FeedbackStoreModel::canSendChanged);
    QSignalSpy form(model.get(), &orv::models::FeedbackStoreModel::formChanged);

    // The first call turns an empty form into a sendable one, so both signals fire once; the
    // second sets the same text and fires neither.
    model->setMessage("Hallo");
    model->setMessage("Hallo");
    EXPECT_EQ(form.count(), 1);
    EXPECT_EQ(canSend.count(), 1);
    EXPECT_TRUE(model->canSend());

    store->history().recordSent({ula::Uuid::random(), orv::FeedbackCategory::bug, "x", std::nullopt, {}}, 1, "t1");
    // Reply 5 raises the count from 0 to 1. The next update changes only the status, so no second
    // signal follows.
    store->history().apply(orv::FeedbackTicketUpdate{.id = 1, .agentMessageIDs = {5}});
    store->history().apply(orv::FeedbackTicketUpdate{.id = 1, .status = "in_progress", .agentMessageIDs = {5}});
    EXPECT_EQ(unread.count(), 1);
    EXPECT_EQ(model->unreadCount(), 1);
}

TEST_F(FeedbackStoreModelTest, AMenuBeingShownAsksForAReplyCheck) {
    // Number and token match the history entry recorded next, so the service can recognize the
    // ticket asked about.
    service.putTicket({.id = 1, .accessToken = "t1"});
    store->history().recordSent({ula::Uuid::random(), orv::FeedbackCategory::bug, "x", std::nullopt, {}}, 1, "t1");
    store->startReplyChecks();
    // The scheduler isn't there at once; it must be in place before the menu's show event.
    ASSERT_TRUE(modelTestWaitFor([&] { return store->replyScheduler() != nullptr; }));

    QMenu menu;
    menu.addAction("Eins");
    // popup() returns immediately, whereas exec() would block the waits below.
    menu.popup({0, 0});
    ASSERT_TRUE(modelTestWaitFor([&] { return service.requests("POST", "/tickets/updates").size() == 1; }));
    // The request's arrival isn't the end of the check; this waits until its answer has been
    // handled.
    EXPECT_TRUE(modelTestWaitFor([&] { return store->lastReplyCheckAt().has_value() && !store->isCheckingForReplies(); }));
    menu.hide();
}
