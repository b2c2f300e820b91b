#pragma once
// The one QApplication of the view tests, on the offscreen platform so no
// display is needed. Created on first use and kept for the process.

#include <QApplication>

#include <cstdlib>

namespace ulaviewstest {

inline QApplication& application() {
    static QApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "ula_viewsTests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *app;
}

} // namespace ulaviewstest
