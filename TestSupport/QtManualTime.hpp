#pragma once
// Manual time for Qt code: the Qt application object of the test executable
// (App: QCoreApplication or QApplication), the main executor on Qt's event
// loop, and a manual clock. advance() steps the clock, firing due timers, and
// then runs what they posted to the main queue. Header only; tests that
// include it link the view kit's models.

#include "TestSupport/ManualTime.hpp"
#include "TestSupport/QtApplication.hpp"
#include "UlaViewModels/QtMainExecutor.hpp"

namespace testsupport {

template <class App = QCoreApplication> class QtManualTime {
public:
    QtManualTime() {
        qtApplication<App>();
        ula::installQtMainExecutor();
    }
    ~QtManualTime() { platform::setMainExecutor(nullptr); }
    QtManualTime(const QtManualTime&) = delete;
    QtManualTime& operator=(const QtManualTime&) = delete;

    void advance(double seconds) {
        time.advance(seconds);
        pumpMainQueue();
    }

private:
    ManualTime time;
};

} // namespace testsupport
