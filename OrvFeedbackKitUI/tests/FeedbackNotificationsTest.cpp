#include "OrvFeedbackKitUI/FeedbackNotifications.hpp"

#include "Platform/Executor.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/PrivateSessionBus.hpp"
#include "TestSupport/QtApplication.hpp"
#include "TestSupport/StandInSupportService.hpp"
#include "TestSupport/TempHome.hpp"
#include "UlaViewModels/QtMainExecutor.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QVariantMap>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

// The desktop's notification service as far as the kit uses it; it records
// what it was asked.
class FakeNotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Posted {
        uint id;
        uint replacesID;
        QString summary;
        QString body;
        QStringList actions;
    };
    std::vector<Posted> posted;
    std::vector<uint> closed;

public Q_SLOTS:
    uint Notify(const QString&, uint replacesID, const QString&, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap&, int) {
        const uint id = replacesID ? replacesID : nextID++;
        posted.push_back({id, replacesID, summary, body, actions});
        return id;
    }
    void CloseNotification(uint id) {
        closed.push_back(id);
        Q_EMIT NotificationClosed(id, 3);
    }
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }

Q_SIGNALS:
    void ActionInvoked(uint id, const QString& actionKey);
    void NotificationClosed(uint id, uint reason);

private:
    uint nextID = 1;
};

namespace {

bool notificationsTestWaitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class FeedbackNotificationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::qtApplication<QApplication>();
        ula::viewmodels::installQtMainExecutor();
        bus = std::make_unique<testsupport::PrivateSessionBus>(home.scratch());
        auto serviceSide = QDBusConnection::connectToBus(bus->address(), "notification-service");
        serviceSide.registerObject("/org/freedesktop/Notifications", &desktop,
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
        serviceSide.registerService("org.freedesktop.Notifications");

        orv::FeedbackStore::Options options;
        options.connectivity = std::make_shared<orv::FixedConnectivity>(true);
        store = orv::FeedbackStore::create(orv::FeedbackConfiguration("trovix", "Trovix", support.baseUrl(),
                                                                      support.baseUrl(), "trovix-linux/test",
                                                                      "direct", "support@example.org"),
                                           options);
        notifications = std::make_unique<orv::ui::FeedbackNotifications>(
            QDBusConnection::connectToBus(bus->address(), "feedback-client"));
        notifications->registerStore(store);
        store->openHandler = [this] { ++opened; };
    }
    void TearDown() override {
        notifications.reset();
        store.reset();
        QDBusConnection::disconnectFromBus("feedback-client");
        QDBusConnection::disconnectFromBus("notification-service");
        platform::setMainExecutor(nullptr);
    }

    ula::Uuid seedTicket42() {
        support.putTicket({.id = 42, .accessToken = "t42"});
        const orv::FeedbackSubmission submission(ula::Uuid::random(), orv::FeedbackCategory::billing, "Rechnung?",
                                                 std::nullopt, {});
        return store->history().recordSent(submission, 42, "t42").id;
    }

    void check() {
        bool finished = false;
        store->checkForReplies(orv::ReplyCheckTrigger::manual, [&] { finished = true; });
        ASSERT_TRUE(notificationsTestWaitFor([&] { return finished; }));
    }

    testsupport::TempHome home;
    testsupport::ManualTime time;
    testsupport::StandInSupportService support;
    std::unique_ptr<testsupport::PrivateSessionBus> bus;
    FakeNotificationService desktop;
    std::shared_ptr<orv::FeedbackStore> store;
    std::unique_ptr<orv::ui::FeedbackNotifications> notifications;
    int opened = 0;
};

} // namespace

TEST_F(FeedbackNotificationsTest, ANewReplyIsAnnouncedOncePerTicketAndClosedWhenRead) {
    const auto entryID = seedTicket42();
    const auto reply7 = support.addAgentMessage(42, "Die Rechnung kommt.", "2023-11-14T23:00:00Z");
    ASSERT_EQ(reply7, 1);
    EXPECT_EQ(notifications->authorizationStatus(), orv::ui::FeedbackNotifications::AuthorizationStatus::authorized);

    check();
    EXPECT_EQ(store->unreadCount(), 1);
    ASSERT_EQ(desktop.posted.size(), 1u);
    EXPECT_EQ(desktop.posted[0].summary, "Reply from support");
    EXPECT_EQ(desktop.posted[0].body, QString::fromUtf8("Trovix \u00B7 Ticket #42 \u00B7 Billing"));
    EXPECT_EQ(desktop.posted[0].replacesID, 0u);
    EXPECT_FALSE(desktop.posted[0].body.contains("t42")) << "no token in a notification";

    support.addAgentMessage(42, "Und noch etwas.", "2023-11-14T23:05:00Z");
    check();
    ASSERT_EQ(desktop.posted.size(), 2u);
    EXPECT_EQ(desktop.posted[1].replacesID, desktop.posted[0].id) << "the second batch replaces the first";

    store->markAllRepliesRead();
    time.advance(1.9);
    QCoreApplication::processEvents();
    EXPECT_TRUE(support.requests("POST", "/tickets/42/read").empty());
    time.advance(0.1);
    ASSERT_TRUE(notificationsTestWaitFor([&] { return support.requests("POST", "/tickets/42/read").size() == 1; }));
    EXPECT_EQ(nlohmann::json::parse(support.requests("POST", "/tickets/42/read")[0].body)["message_ids"],
              nlohmann::json({1, 2}));
    ASSERT_TRUE(notificationsTestWaitFor([&] { return desktop.closed.size() == 1; }));
    EXPECT_EQ(desktop.closed[0], desktop.posted[0].id);
    EXPECT_EQ(store->entries()[0].id, entryID);
}

TEST_F(FeedbackNotificationsTest, AClickOpensTheEntryOrTheLatestUnreadWhenTheEntryIsGone) {
    const auto first = seedTicket42();
    support.addAgentMessage(42, "Antwort", "2023-11-14T23:00:00Z");
    check();
    ASSERT_EQ(desktop.posted.size(), 1u);

    Q_EMIT desktop.ActionInvoked(desktop.posted[0].id, QStringLiteral("default"));
    ASSERT_TRUE(notificationsTestWaitFor([&] { return opened == 1; }));
    ASSERT_TRUE(store->focusRequest().has_value());
    EXPECT_EQ(store->focusRequest()->entryID, first);
    EXPECT_EQ(store->focusRequest()->replyID, 1);

    // Another ticket with an unread reply; the clicked entry is removed.
    support.putTicket({.id = 43, .accessToken = "t43"});
    const auto second = store->history()
                            .recordSent({ula::Uuid::random(), orv::FeedbackCategory::bug, "Zweite", std::nullopt, {}},
                                        43, "t43")
                            .id;
    support.addAgentMessage(43, "Auch hier", "2023-11-14T23:10:00Z");
    time.advance(30);
    check();
    store->removeEntry(first);
    Q_EMIT desktop.ActionInvoked(desktop.posted[0].id, QStringLiteral("default"));
    ASSERT_TRUE(notificationsTestWaitFor([&] { return opened == 2; }));
    EXPECT_EQ(store->focusRequest()->entryID, second);
}

TEST_F(FeedbackNotificationsTest, NothingIsPostedWhileTheRepliesAreOnScreen) {
    seedTicket42();
    support.addAgentMessage(42, "Antwort", "2023-11-14T23:00:00Z");
    store->isShowingReplies = true;
    check();
    EXPECT_EQ(store->unreadCount(), 1);
    store->isShowingReplies = false;
    time.advance(30);
    check();
    EXPECT_TRUE(desktop.posted.empty()) << "those replies are not announced later either";
}

#include "FeedbackNotificationsTest.moc"
