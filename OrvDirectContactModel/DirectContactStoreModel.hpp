#pragma once
// The direct-contact store as the views see it: availability, loading flag,
// the form and the send state as Qt properties whose change signals fire only
// when the store reports a change, the form writable. Main thread only (the
// store lives on the main executor, Qt's event loop in the application).

#include "OrvDirectContact/DirectContactStore.hpp"

#include <QObject>
#include <QString>

#include <memory>

namespace orv::models {

class DirectContactStoreModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(int availability READ availability NOTIFY statusChanged)
    Q_PROPERTY(QString displayNumber READ displayNumber NOTIFY statusChanged)
    Q_PROPERTY(bool isLoadingStatus READ isLoadingStatus NOTIFY isLoadingStatusChanged)
    Q_PROPERTY(int wish READ wish WRITE setWish NOTIFY formChanged)
    Q_PROPERTY(QString phone READ phone WRITE setPhone NOTIFY formChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY formChanged)
    Q_PROPERTY(QString message READ message WRITE setMessage NOTIFY formChanged)
    Q_PROPERTY(bool showsPhoneError READ showsPhoneError NOTIFY formChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY canSendChanged)
    Q_PROPERTY(int sendState READ sendState NOTIFY sendStateChanged)

public:
    explicit DirectContactStoreModel(std::shared_ptr<DirectContactStore> store, QObject* parent = nullptr);
    ~DirectContactStoreModel() override;

    DirectContactStore& store() const { return *contactStore; }

    /// DirectContactAvailability as its declared index.
    int availability() const { return static_cast<int>(contactStore->status().availability); }
    QString displayNumber() const { return QString::fromStdString(contactStore->status().displayNumber()); }
    bool isLoadingStatus() const { return contactStore->isLoadingStatus(); }
    /// DirectContactWish as its declared index.
    int wish() const { return static_cast<int>(contactStore->wish()); }
    void setWish(int value);
    QString phone() const { return QString::fromStdString(contactStore->phone()); }
    void setPhone(const QString& value) { contactStore->setPhone(value.toStdString()); }
    QString name() const { return QString::fromStdString(contactStore->name()); }
    void setName(const QString& value) { contactStore->setName(value.toStdString()); }
    QString message() const { return QString::fromStdString(contactStore->message()); }
    void setMessage(const QString& value) { contactStore->setMessage(value.toStdString()); }
    bool showsPhoneError() const { return contactStore->showsPhoneError(); }
    bool canSend() const { return contactStore->canSend(); }
    /// DirectContactStore::SendState::Case as its declared index.
    int sendState() const { return static_cast<int>(contactStore->sendState().state); }

Q_SIGNALS:
    void statusChanged();
    void isLoadingStatusChanged();
    void formChanged();
    void canSendChanged();
    void sendStateChanged();

private:
    void propertyChanged(DirectContactStore::Property property);

    std::shared_ptr<DirectContactStore> contactStore;
    std::uint64_t observer = 0;
    bool lastCanSend = false;
};

} // namespace orv::models
