#pragma once
// Shared by the metadata view tests: running Qt's events until a state is
// reached, and the pictures of a view for a look at it.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QWidget>

#include <cstdlib>
#include <functional>
#include <string>

namespace metadataviewtest {

/// Runs events until `done` holds; false after a minute without.
inline bool pumpEventsUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 60'000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

/// With TROVIX_SCREENSHOT_DIR set, saves `widget` there as
/// "<name>-<look>.png" (the look from TROVIX_SCREENSHOT_LOOK, else light).
inline void screenshot(QWidget& widget, const std::string& name) {
    if (const char* dir = std::getenv("TROVIX_SCREENSHOT_DIR")) {
        QCoreApplication::processEvents();
        const char* look = std::getenv("TROVIX_SCREENSHOT_LOOK");
        widget.grab().save(QString::fromStdString(std::string(dir) + "/" + name + "-" + (look ? look : "light") + ".png"));
    }
}

} // namespace metadataviewtest
