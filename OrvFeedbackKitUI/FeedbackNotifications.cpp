#include "OrvFeedbackKitUI/FeedbackNotifications.hpp"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace orv::ui {
namespace {

const QString notificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString notificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString notificationsInterface = QStringLiteral("org.freedesktop.Notifications");

QDBusMessage notificationsCall(const QString& method) {
    return QDBusMessage::createMethodCall(notificationsService, notificationsPath, notificationsInterface, method);
}

} // namespace

FeedbackNotifications::FeedbackNotifications(QDBusConnection connection, QObject* parent)
    : QObject(parent), bus(std::move(connection)) {
    bus.connect(notificationsService, notificationsPath, notificationsInterface, QStringLiteral("ActionInvoked"), this,
                SLOT(actionInvoked(uint, QString)));
    bus.connect(notificationsService, notificationsPath, notificationsInterface, QStringLiteral("NotificationClosed"),
                this, SLOT(notificationClosed(uint, uint)));
}

FeedbackNotifications::~FeedbackNotifications() {
    *alive = false;
    if (auto current = store.lock()) {
        current->history().removeObserver(historyObserver);
        current->replyNoticeHandler = nullptr;
    }
}

void FeedbackNotifications::registerStore(const std::shared_ptr<FeedbackStore>& newStore) {
    if (auto previous = store.lock()) {
        previous->history().removeObserver(historyObserver);
        previous->replyNoticeHandler = nullptr;
    }
    store = newStore;
    registered = true;
    newStore->replyNoticeHandler = [this, alive = std::weak_ptr<bool>(alive)](
                                       const std::vector<FeedbackReplyNotice>& notices, std::function<void()> done) {
        if (alive.expired()) {
            done();
            return;
        }
        post(notices, std::move(done));
    };
    historyObserver = newStore->history().addObserver([this] { closeReadTickets(); });
    closeReadTickets();
    if (pendingFocus) {
        const auto [entryID, replyID] = *pendingFocus;
        pendingFocus.reset();
        newStore->openFromNotification(entryID, replyID);
    }
}

FeedbackNotifications::AuthorizationStatus FeedbackNotifications::authorizationStatus() const {
    const auto* names = bus.interface();
    return names && names->isServiceRegistered(notificationsService).value() ? AuthorizationStatus::authorized
                                                                             : AuthorizationStatus::denied;
}

void FeedbackNotifications::post(const std::vector<FeedbackReplyNotice>& notices, std::function<void()> done) {
    auto current = store.lock();
    if (!current || notices.empty() || (current->isShowingReplies && applicationIsActive()) ||
        authorizationStatus() != AuthorizationStatus::authorized) {
        done();
        return;
    }
    const QString product = QString::fromStdString(current->currentContext().productName);
    auto remaining = std::make_shared<std::size_t>(notices.size());
    auto finished = std::make_shared<std::function<void()>>(std::move(done));
    for (const auto& notice : notices) {
        auto message = notificationsCall(QStringLiteral("Notify"));
        const auto previous = notificationOfTicket.find(notice.ticketID);
        const uint replaces = previous == notificationOfTicket.end() ? 0u : previous->second;
        const QString body =
            QStringLiteral("%1 \u00B7 Ticket #%2 \u00B7 %3")
                .arg(product, QString::number(notice.ticketID), QString::fromStdString(notice.categoryTitle));
        QVariantMap hints;
        hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("trovix"));
        hints.insert(QStringLiteral("category"), QStringLiteral("im.received"));
        message << QStringLiteral("Trovix") << replaces << QString() << QStringLiteral("Reply from support") << body
                << QStringList{QStringLiteral("default"), QStringLiteral("Open")} << hints << -1;
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message), this);
        const Shown what{notice.entryID,
                         notice.replyIDs.empty() ? std::optional<std::int64_t>(0) : notice.replyIDs.front(),
                         notice.ticketID};
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, what, remaining, finished] {
            const QDBusPendingReply<uint> reply = *watcher;
            // A service that fails to show one notice does not stop the others.
            if (!reply.isError()) {
                if (auto old = notificationOfTicket.find(what.ticketID);
                    old != notificationOfTicket.end() && old->second != reply.value())
                    shown.erase(old->second);
                shown[reply.value()] = what;
                notificationOfTicket[what.ticketID] = reply.value();
            }
            watcher->deleteLater();
            if (--*remaining == 0) (*finished)();
        });
    }
}

void FeedbackNotifications::actionInvoked(uint id, const QString& actionKey) {
    const auto it = shown.find(id);
    if (it == shown.end() || actionKey != QStringLiteral("default")) return;
    open(it->second.entryID, it->second.replyID);
}

void FeedbackNotifications::notificationClosed(uint id, uint) {
    const auto it = shown.find(id);
    if (it == shown.end()) return;
    notificationOfTicket.erase(it->second.ticketID);
    shown.erase(it);
}

void FeedbackNotifications::open(std::optional<ula::Uuid> entryID, std::optional<std::int64_t> replyID) {
    if (auto current = store.lock()) {
        current->openFromNotification(entryID, replyID);
        return;
    }
    pendingFocus = std::pair{entryID, replyID};
}

void FeedbackNotifications::closeReadTickets() {
    auto current = store.lock();
    if (!current) return;
    for (const auto& entry : current->entries()) {
        if (!entry.ticketID || !entry.unreadReplyIDs().empty()) continue;
        const auto it = notificationOfTicket.find(*entry.ticketID);
        if (it == notificationOfTicket.end()) continue;
        auto message = notificationsCall(QStringLiteral("CloseNotification"));
        message << it->second;
        bus.asyncCall(message);
        shown.erase(it->second);
        notificationOfTicket.erase(it);
    }
}

} // namespace orv::ui
