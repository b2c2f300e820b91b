/*
 * Flips a flag on a tap and schedules its reset; changed is emitted just when the flag's value
 * differs from before.
 */
#include "Trovix/ui/sheets/PressPulse.hpp"

#include "UlaTools/Dispatch.hpp"

#include <QPointer>

namespace trovix::ui {

void PressPulse::tap() {
    set(!on);
    QPointer<PressPulse> self(this);
    ula::runOnMainQueue(resetSeconds, false, [self] {
        if (self) self->set(false);
    });
}

void PressPulse::set(bool value) {
    if (on == value) return;
    on = value;
    Q_EMIT changed(on);
}

} // namespace trovix::ui
