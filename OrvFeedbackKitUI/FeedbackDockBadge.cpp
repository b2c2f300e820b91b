#include "OrvFeedbackKitUI/FeedbackDockBadge.hpp"

#include "OrvFeedbackKitUI/FeedbackAttention.hpp"

#include <QDBusMessage>
#include <QMetaObject>
#include <QPointer>
#include <QVariantMap>

namespace orv::ui {

FeedbackDockBadge::FeedbackDockBadge(const std::shared_ptr<FeedbackStore>& store,
                                     std::function<std::int64_t()> additionalCount, QDBusConnection bus,
                                     QObject* parent)
    : QObject(parent), store(store), additionalCount(std::move(additionalCount)), bus(std::move(bus)) {
    if (store)
        observer = store->addObserver([self = QPointer<FeedbackDockBadge>(this)](FeedbackStore::Property property) {
            if (property != FeedbackStore::Property::unreadCount || !self) return;
            QMetaObject::invokeMethod(
                self,
                [self] {
                    if (self) self->refresh();
                },
                Qt::QueuedConnection);
        });
    QMetaObject::invokeMethod(
        this,
        [self = QPointer<FeedbackDockBadge>(this)] {
            if (self) self->refresh();
        },
        Qt::QueuedConnection);
}

FeedbackDockBadge::~FeedbackDockBadge() {
    if (auto owner = store.lock(); owner && observer) owner->removeObserver(observer);
}

void FeedbackDockBadge::refresh() {
    const auto owner = store.lock();
    announce(feedbackBadgeCount(owner ? owner->unreadCount() : 0, additionalCount ? additionalCount() : 0));
}

void FeedbackDockBadge::clear() {
    announce(std::nullopt);
}

void FeedbackDockBadge::announce(std::optional<std::int64_t> count) {
    shown = count;
    auto signal =
        QDBusMessage::createSignal(QStringLiteral("/com/canonical/unity/launcherentry/trovix"),
                                   QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    QVariantMap properties{{QStringLiteral("count"), QVariant::fromValue<qint64>(count.value_or(0))},
                           {QStringLiteral("count-visible"), count.has_value()}};
    signal << QString::fromLatin1(applicationURI) << properties;
    bus.send(signal);
}

} // namespace orv::ui
