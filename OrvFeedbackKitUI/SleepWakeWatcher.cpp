#include "OrvFeedbackKitUI/SleepWakeWatcher.hpp"

namespace orv::ui {

SleepWakeWatcher::SleepWakeWatcher(std::function<void()> onWake, QDBusConnection bus, QObject* parent)
    : QObject(parent), onWake(std::move(onWake)) {
    if (bus.isConnected())
        bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                    QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                    SLOT(prepareForSleep(bool)));
}

void SleepWakeWatcher::prepareForSleep(bool goingToSleep) {
    if (!goingToSleep && onWake) onWake();
}

} // namespace orv::ui
