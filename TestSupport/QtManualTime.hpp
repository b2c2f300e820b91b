#pragma once
// Manual time for Qt code: the Qt application object of the test executable
// (App: QCoreApplication or QApplication), the main executor on Qt's event
// loop, and a manual clock. advance() steps the clock, firing due timers, and
// then runs everything posted to the main queue so far, also work whose
// queued call a worker thread has not delivered yet (a call runs the oldest
// work waiting, so the timers' work can wait behind a worker's). Header only;
// tests that include it link the view kit's models.

#include "TestSupport/ManualTime.hpp"
#include "TestSupport/QtApplication.hpp"
#include "UlaViewModels/QtMainExecutor.hpp"

#include <thread>

namespace testsupport {

template <class App = QCoreApplication> class QtManualTime {
public:
    QtManualTime() {
        qtApplication<App>();
        ula::viewmodels::installQtMainExecutor();
    }
    ~QtManualTime() { platform::setMainExecutor(nullptr); }
    QtManualTime(const QtManualTime&) = delete;
    QtManualTime& operator=(const QtManualTime&) = delete;

    void advance(double seconds) {
        time.advance(seconds);
        pumpMainQueue();
        while (ula::viewmodels::qtMainExecutor().hasQueuedWork()) {
            std::this_thread::yield();
            pumpMainQueue();
        }
    }

private:
    ManualTime time;
};

} // namespace testsupport
