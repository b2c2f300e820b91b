/*
 * Passes both questions on to the ula:: functions and links them to Qt's application state, as a
 * signal for observers and as the answer of the installed provider.
 */
#include "UlaViews/Workspace.hpp"

#include "UlaTools/AppHelpers.hpp"

#include <QGuiApplication>

namespace ula::views {

bool Workspace::isFrontmostApplication(std::string_view named) const {
    return ula::isFrontmostApplication(named);
}

bool Workspace::isApplicationRunning(std::string_view named) const {
    return ula::isApplicationRunning(named);
}

void Workspace::observeActivation(std::string ofApplicationNamed, std::function<void(bool)> handler) {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    // An empty std::function would throw when the signal calls it.
    if (!app || !handler) return;
    // With the application as context object, the connection ends with it and the handler runs on
    // its thread.
    QObject::connect(app, &QGuiApplication::applicationStateChanged, app,
                     [name = std::move(ofApplicationNamed), handler = std::move(handler)](Qt::ApplicationState) {
                         // The new state is ignored and the question asked again by name, so a
                         // handler can hear the same answer twice running.
                         handler(ula::isFrontmostApplication(name));
                     });
}

void installFrontmostApplicationProvider() {
    setFrontmostApplicationProvider([]() -> std::optional<std::string> {
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return std::nullopt;
        if (QGuiApplication::applicationState() != Qt::ApplicationActive) return std::nullopt;
        return QGuiApplication::applicationDisplayName().toStdString();
    });
}

} // namespace ula::views
