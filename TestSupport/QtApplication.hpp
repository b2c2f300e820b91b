#pragma once
// The one Qt application object of a test executable, on the offscreen
// platform so no display is needed. Created on first use and kept for the
// process. App is QCoreApplication for model tests and QApplication for view
// tests; one executable uses one kind.
//
// pumpMainQueue() runs the work posted to Qt's event loop so far, for tests
// whose main executor is the Qt one (ula::installQtMainExecutor()).

#include <QCoreApplication>

#include <cstdlib>

namespace testsupport {

template <class App = QCoreApplication> App& qtApplication() {
    static App* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "trovix-tests";
        static char* argv[] = {name, nullptr};
        return new App(argc, argv);
    }();
    return *app;
}

inline void pumpMainQueue() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

} // namespace testsupport
