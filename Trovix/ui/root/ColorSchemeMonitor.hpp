#pragma once
// ColorSchemeMonitor: follows the system's light or dark appearance.
//
// The appearance is the desktop portal's setting "color-scheme" in the
// namespace "org.freedesktop.appearance" (org.freedesktop.portal.Desktop,
// /org/freedesktop/portal/desktop, interface org.freedesktop.portal.Settings):
// read with Read at creation and on updateColorScheme(), and followed through
// the SettingChanged signal. Value 1 (prefers dark) is dark; 0 (no
// preference), 2 (prefers light) and anything else light. Without a reachable
// portal the appearance is light, and that is logged once per process.
//
// Main thread. Reading waits at most one second for the portal.

#include "TrovixStyle/PimStyle.hpp"
#include "UlaViewModels/StyleTypes.hpp"

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>

namespace trovix::ui {

/// The colour scheme of a portal "color-scheme" value (nested variants unwrapped).
ula::viewmodels::ColorScheme colorSchemeFromPortal(const QVariant& value);

class ColorSchemeMonitor : public QObject {
    Q_OBJECT
public:
    /// Reads the appearance now and follows it on `bus` (the session bus by default).
    explicit ColorSchemeMonitor(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    ula::viewmodels::ColorScheme colorScheme() const { return scheme; }

    /// Reads the appearance again; colorSchemeChanged() when it differs.
    void updateColorScheme();

Q_SIGNALS:
    void colorSchemeChanged(ula::viewmodels::ColorScheme scheme);

private Q_SLOTS:
    void settingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

private:
    void setScheme(ula::viewmodels::ColorScheme value);

    QDBusConnection bus;
    ula::viewmodels::ColorScheme scheme = ula::viewmodels::ColorScheme::light;
};

/// Keeps `style` on the system's appearance: reports the monitor's colour
/// scheme to it now and at every change, and after a change applies Auto
/// again while the stored look is Auto, so the colours follow (the stored
/// look is never written). For as long as both live.
void followSystemColorScheme(style::PimStyle& style, ColorSchemeMonitor& monitor);

} // namespace trovix::ui
