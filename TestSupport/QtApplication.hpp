#pragma once
// The one Qt application object of a test executable, on the offscreen
// platform so no display is needed, with one screen of a desktop's size
// (1920 × 1080 at 96 dpi) so windows open as on a desktop and not fitted to
// the platform's own small screen. A test process started with another
// platform (QT_QPA_PLATFORM=xcb under Xvfb, or an offscreen platform with
// options of its own) keeps it. Created on first use and kept for the
// process. App is QCoreApplication for model tests and QApplication for view
// tests; one executable uses one kind.
//
// pumpMainQueue() runs the work posted to Qt's event loop so far, for tests
// whose main executor is the Qt one (ula::installQtMainExecutor()).

#include <QCoreApplication>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace testsupport {

/// The offscreen platform with a desktop-sized screen, described in a file
/// of this process's own in the temporary folder (removed as it exits).
inline std::string desktopSizedOffscreenPlatform() {
    static const std::string file =
        (std::filesystem::temp_directory_path() / ("trovix-offscreen-" + std::to_string(::getpid()) + ".json")).string();
    std::ofstream(file) << R"({"screens": [{"name": "Desktop", "x": 0, "y": 0, "width": 1920, "height": 1080,)"
                           R"( "logicalDpi": 96, "dpr": 1}]})";
    std::atexit([] { std::filesystem::remove(file); });
    return "offscreen:configfile=" + file;
}

template <class App = QCoreApplication> App& qtApplication() {
    static App* app = [] {
        const char* chosen = std::getenv("QT_QPA_PLATFORM");
        if (!chosen || std::string(chosen).empty() || std::string(chosen) == "offscreen")
            ::setenv("QT_QPA_PLATFORM", desktopSizedOffscreenPlatform().c_str(), 1);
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
