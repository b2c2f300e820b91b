#include "OrvFeedbackKitUI/FeedbackDockBadge.hpp"

#include "TestSupport/FeedbackStoreOnStandIn.hpp"
#include "TestSupport/PrivateSessionBus.hpp"
#include "TestSupport/QtApplication.hpp"
#include "TestSupport/TempHome.hpp"
#include "UlaViewModels/QtMainExecutor.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <chrono>

// Records the launcher-entry updates seen on the bus.
class LauncherEntryListener : public QObject {
    Q_OBJECT

public:
    struct Update {
        QString uri;
        qint64 count;
        bool visible;
    };
    std::vector<Update> updates;

public Q_SLOTS:
    void update(const QString& uri, const QVariantMap& properties) {
        updates.push_back({uri, properties.value(QStringLiteral("count")).toLongLong(),
                           properties.value(QStringLiteral("count-visible")).toBool()});
    }
};

namespace {

class FeedbackDockBadgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::qtApplication<QApplication>();
        ula::viewmodels::installQtMainExecutor();
        bus = std::make_unique<testsupport::PrivateSessionBus>(home.scratch());
        auto listening = QDBusConnection::connectToBus(bus->address(), "launcher-listener");
        ASSERT_TRUE(listening.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                      QStringLiteral("Update"), &listener,
                                      SLOT(update(QString, QVariantMap))));
        store = testsupport::feedbackStoreOnStandIn(support);
    }
    void TearDown() override { store.reset(); }

    /// Waits until the last update heard shows `count` (nothing: no badge).
    /// The listener's match rule may reach the bus after the first signal, so
    /// a badge that nobody heard yet announces again after a second.
    bool waitForBadge(orv::ui::FeedbackDockBadge& badge, std::optional<qint64> count) {
        const auto matches = [&] {
            if (listener.updates.empty()) return false;
            const auto& last = listener.updates.back();
            return last.uri == "application://trovix.desktop" && last.visible == count.has_value() &&
                   (!count || last.count == *count);
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        auto again = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (!matches() && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            if (listener.updates.empty() && std::chrono::steady_clock::now() > again) {
                badge.refresh();
                again += std::chrono::seconds(1);
            }
        }
        return matches();
    }

    void plantUnreadReply(std::int64_t ticket) { testsupport::plantUnreadReply(*store, ticket); }

    testsupport::TempHome home;
    testsupport::StandInSupportService support;
    std::unique_ptr<testsupport::PrivateSessionBus> bus;
    LauncherEntryListener listener;
    std::shared_ptr<orv::FeedbackStore> store;
};

} // namespace

TEST_F(FeedbackDockBadgeTest, AnnouncesUnreadPlusAdditionalAndClearsAtZero) {
    std::int64_t scans = 0;
    orv::ui::FeedbackDockBadge badge(
        store, [&] { return scans; }, QDBusConnection::connectToBus(bus->address(), "badge"));
    EXPECT_TRUE(waitForBadge(badge, std::nullopt));

    scans = 2;
    badge.refresh();
    EXPECT_TRUE(waitForBadge(badge, 2));

    scans = 3;
    plantUnreadReply(41);
    plantUnreadReply(42);
    EXPECT_TRUE(waitForBadge(badge, 5)); // refreshed by the unread count alone
    EXPECT_EQ(store->unreadCount(), 2);

    scans = 998;
    badge.refresh();
    EXPECT_TRUE(waitForBadge(badge, 1000));

    store.reset();
    scans = 0;
    badge.refresh();
    EXPECT_TRUE(waitForBadge(badge, std::nullopt));
    EXPECT_EQ(badge.shownCount(), std::nullopt);
}

#include "FeedbackDockBadgeTest.moc"
