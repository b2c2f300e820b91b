#pragma once
// Calls its function when the machine wakes from sleep: logind's
// PrepareForSleep(false) on the system bus. Without a system bus or logind it
// stays silent. Main thread.

#include <QDBusConnection>
#include <QObject>

#include <functional>

namespace orv::ui {

class SleepWakeWatcher : public QObject {
    Q_OBJECT

public:
    explicit SleepWakeWatcher(std::function<void()> onWake, QDBusConnection bus = QDBusConnection::systemBus(),
                              QObject* parent = nullptr);

private Q_SLOTS:
    void prepareForSleep(bool goingToSleep);

private:
    std::function<void()> onWake;
};

} // namespace orv::ui
