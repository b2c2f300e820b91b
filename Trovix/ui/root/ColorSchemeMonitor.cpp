/*
 * Turns the portal's colour-scheme setting into a light or dark value and passes changes on to the
 * style. The blocking read and the change signal both go through colorSchemeFromPortal and end in
 * setScheme, the one place that stores the value and emits. Listeners therefore hear only real
 * changes and must fetch the starting value themselves, as followSystemColorScheme does.
 */
#include "Trovix/ui/root/ColorSchemeMonitor.hpp"

#include "UlaTools/Log.hpp"

#include <QDBusMessage>

#include <atomic>

namespace trovix::ui {
namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");
constexpr int readTimeoutMs = 1000;

void logPortalMissingOnce(const QString& reason) {
    static std::atomic<bool> logged{false};
    // exchange returns the previous value, so only the first caller gets past this line, even with
    // several threads.
    if (logged.exchange(true)) return;
    ula::logMessage("[Appearance] desktop portal not reachable (" + reason.toStdString() + "), using the light look");
}

} // namespace

ula::viewmodels::ColorScheme colorSchemeFromPortal(const QVariant& value) {
    // Replies can carry a variant inside a variant. For QDBusVariant(QDBusVariant(1u)) the loop
    // runs twice and leaves 1u, which is dark.
    QVariant v = value;
    while (v.userType() == qMetaTypeId<QDBusVariant>()) v = v.value<QDBusVariant>().variant();
    // The type is checked first because toLongLong would also convert the string "1" to 1 and make
    // it dark.
    switch (v.typeId()) {
    case QMetaType::UInt:
    case QMetaType::Int:
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::ULongLong:
    case QMetaType::LongLong:
        return v.toLongLong() == 1 ? ula::viewmodels::ColorScheme::dark : ula::viewmodels::ColorScheme::light;
    default:
        return ula::viewmodels::ColorScheme::light;
    }
}

ColorSchemeMonitor::ColorSchemeMonitor(QDBusConnection bus, QObject* parent) : QObject(parent), bus(std::move(bus)) {
    updateColorScheme();
    // The slot is matched by its text at run time, so this signature must change together with
    // settingChanged.
    this->bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                      SLOT(settingChanged(QString, QString, QDBusVariant)));
}

void ColorSchemeMonitor::updateColorScheme() {
    QDBusMessage read = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("Read"));
    read << appearanceNamespace << colorSchemeKey;
    const QDBusMessage reply = bus.call(read, QDBus::Block, readTimeoutMs);
    // A timeout or D-Bus error arrives as a non-reply message. It resets the scheme to light, even
    // if it was dark before.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        logPortalMissingOnce(reply.errorName().isEmpty() ? QStringLiteral("no reply") : reply.errorName());
        setScheme(ula::viewmodels::ColorScheme::light);
        return;
    }
    setScheme(colorSchemeFromPortal(reply.arguments().first()));
}

void ColorSchemeMonitor::settingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value) {
    // SettingChanged is sent for other settings too, so both namespace and key must match.
    if (nameSpace == appearanceNamespace && key == colorSchemeKey) setScheme(colorSchemeFromPortal(value.variant()));
}

void ColorSchemeMonitor::setScheme(ula::viewmodels::ColorScheme value) {
    if (scheme == value) return;
    // Stored before emitting, so a slot that calls colorScheme() already sees the new value.
    scheme = value;
    Q_EMIT colorSchemeChanged(scheme);
}

void followSystemColorScheme(style::PimStyle& style, ColorSchemeMonitor& monitor) {
    style.setColorScheme(monitor.colorScheme());
    // With the style as context object, the connection ends when either side is destroyed.
    QObject::connect(&monitor, &ColorSchemeMonitor::colorSchemeChanged, &style,
                     [&style](ula::viewmodels::ColorScheme scheme) {
                         style.setColorScheme(scheme);
                         if (ula::viewmodels::styleTypeFromRawValue(style.selectedStyleType()) ==
                             ula::viewmodels::StyleTypes::automatic)
                             style.applyStyle(ula::viewmodels::StyleTypes::automatic);
                     });
}

} // namespace trovix::ui
