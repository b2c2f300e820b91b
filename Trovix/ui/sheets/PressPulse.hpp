#pragma once
// The short press look of the sheets' tiles and shortcut rows: a tap toggles
// the look and 0.11 s later it is turned off again (on the shared scheduler),
// so a second tap within that time toggles it off at once and the scheduled
// reset still leaves it off. Main thread; a reset that comes due after the
// owner is gone does nothing.

#include <QObject>

namespace trovix::ui {

class PressPulse : public QObject {
    Q_OBJECT
public:
    static constexpr double resetSeconds = 0.11;

    using QObject::QObject;

    bool isOn() const { return on; }
    void tap();

Q_SIGNALS:
    void changed(bool on);

private:
    void set(bool value);
    bool on = false;
};

} // namespace trovix::ui
