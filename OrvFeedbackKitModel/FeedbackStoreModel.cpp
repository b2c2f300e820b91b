/*
 * Connects the feedback store with Qt in both directions. Store changes arrive through a single
 * observer and leave as Qt signals, while activation of the application and the showing of menus
 * are passed to the store as application events. The observer lives exactly as long as the model,
 * and the shared pointer keeps the store alive for its removal.
 */
#include "OrvFeedbackKitModel/FeedbackStoreModel.hpp"

#include <QCoreApplication>
#include <QEvent>

namespace orv::models {

// lastCanSend has to read from the member, because the parameter has already been moved from. The
// member is declared first and so is initialized first.
FeedbackStoreModel::FeedbackStoreModel(std::shared_ptr<FeedbackStore> store, QObject* parent)
    : QObject(parent), feedbackStore(std::move(store)), lastCanSend(feedbackStore->canSend()) {
    observer = feedbackStore->addObserver([this](FeedbackStore::Property property) { propertyChanged(property); });
    // Without an application object the model still forwards store changes, but gets no menu or
    // activation events.
    if (auto* app = QCoreApplication::instance()) {
        app->installEventFilter(this);
        // QGuiApplication's signal, connected by name so the state layer needs only QtCore.
        if (app->metaObject()->indexOfSignal("applicationStateChanged(Qt::ApplicationState)") >= 0)
            connect(app, SIGNAL(applicationStateChanged(Qt::ApplicationState)), this,
                    SLOT(applicationStateChanged(Qt::ApplicationState)));
    }
}

// The observer's callback captures this, and the store may outlive the model.
FeedbackStoreModel::~FeedbackStoreModel() { feedbackStore->removeObserver(observer); }

void FeedbackStoreModel::setCategory(int value) {
    const auto& all = allFeedbackCategories();
    // An index outside the list is ignored, and the category stays as it was.
    if (value < 0 || value >= static_cast<int>(all.size())) return;
    feedbackStore->setCategory(all[static_cast<std::size_t>(value)]);
}

void FeedbackStoreModel::applicationStateChanged(Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) feedbackStore->applicationEvent(FeedbackStore::AppEvent::becameActive);
}

bool FeedbackStoreModel::eventFilter(QObject* watched, QEvent* event) {
    // Every menu of the application, context and tray menus included.
    if (event->type() == QEvent::Show && watched->inherits("QMenu"))
        feedbackStore->applicationEvent(FeedbackStore::AppEvent::menuOpened);
    // The event is only observed and goes on to its receiver.
    return QObject::eventFilter(watched, event);
}

void FeedbackStoreModel::propertyChanged(FeedbackStore::Property property) {
    using P = FeedbackStore::Property;
    switch (property) {
    case P::form: Q_EMIT formChanged(); break;
    case P::sendState: Q_EMIT sendStateChanged(); break;
    case P::isOnline: Q_EMIT isOnlineChanged(); break;
    case P::retryingEntryID:
    case P::refreshingEntryIDs:
    case P::entryErrors: Q_EMIT entryStateChanged(); break;
    case P::unreadCount: Q_EMIT unreadCountChanged(); break;
    case P::isCheckingForReplies: Q_EMIT isCheckingForRepliesChanged(); break;
    case P::focusRequest: Q_EMIT focusRequestChanged(); break;
    case P::sendsReadReceipts: Q_EMIT sendsReadReceiptsChanged(); break;
    case P::isAuthenticated: Q_EMIT isAuthenticatedChanged(); break;
    case P::entries: Q_EMIT entriesChanged(); break;
    }
    // canSend has no change notice of its own in the store, so it is compared after every notice.
    // Typing a second letter leaves it true and emits nothing.
    if (const bool now = feedbackStore->canSend(); now != lastCanSend) {
        lastCanSend = now;
        Q_EMIT canSendChanged();
    }
}

} // namespace orv::models
