/*
 * Passes store changes on as Qt signals and view edits back to the store: the constructor
 * registers an observer, propertyChanged() turns the reported property into its signal, and the
 * destructor unregisters the observer.
 */
#include "OrvDirectContactModel/DirectContactStoreModel.hpp"

#include <QPointer>

namespace orv::models {

DirectContactStoreModel::DirectContactStoreModel(std::shared_ptr<DirectContactStore> store, QObject* parent)
    : QObject(parent), contactStore(std::move(store)), lastCanSend(contactStore->canSend()) {
    // The guard becomes null once the model is destroyed, so a late notification does nothing.
    observer = contactStore->addObserver([guard = QPointer(this)](DirectContactStore::Property property) {
        if (guard) guard->propertyChanged(property);
    });
}

DirectContactStoreModel::~DirectContactStoreModel() {
    contactStore->removeObserver(observer);
}

// An index outside the list, such as -1 or one past the last wish, leaves the store untouched.
void DirectContactStoreModel::setWish(int value) {
    if (value >= 0 && static_cast<std::size_t>(value) < allDirectContactWishes.size())
        contactStore->setWish(allDirectContactWishes[static_cast<std::size_t>(value)]);
}

void DirectContactStoreModel::propertyChanged(DirectContactStore::Property property) {
    switch (property) {
    case DirectContactStore::Property::status:
        Q_EMIT statusChanged();
        break;
    case DirectContactStore::Property::isLoadingStatus:
        Q_EMIT isLoadingStatusChanged();
        break;
    case DirectContactStore::Property::form:
    case DirectContactStore::Property::draftID:
        Q_EMIT formChanged();
        break;
    case DirectContactStore::Property::sendState:
        Q_EMIT sendStateChanged();
        break;
    }
    // canSend follows the form, the send state and the status.
    if (const bool now = contactStore->canSend(); now != lastCanSend) {
        // Stored before emitting, so a slot that changes the store again is compared with the new
        // value.
        lastCanSend = now;
        Q_EMIT canSendChanged();
    }
}

} // namespace orv::models
