#pragma once
// Keys that put a floating panel or a sheet away from the moment it shows,
// and the keyboard focus given back where it was once it has gone.
//
// A panel that shows without taking the focus leaves the keys with the
// window it floats over; one that takes the focus has them itself. Either
// way its closing keys reach it: pressed in the panel, and, while the panel
// shows, pressed anywhere in the window it floats over, ahead of that
// window's own use of them. When the panel hides, the focus goes back to
// the widget that had it when the panel showed, unless the user has put it
// somewhere else meanwhile. Main thread.

#include <QKeySequence>
#include <QList>

#include <functional>

class QWidget;

namespace ula::views {

/// `close` runs on each of `keys` pressed in `panel` and, with `inOwnerToo`
/// (for a panel that shows without taking the focus), pressed in the window
/// that was active as `panel` showed, while it shows. Includes
/// returnFocusOnHide(panel).
void closeOnKeys(QWidget* panel, const QList<QKeySequence>& keys, std::function<void()> close, bool inOwnerToo);

/// Gives the focus back, when `window` hides, to the widget that had it when
/// `window` showed, as long as the focus is then in `window` or nowhere.
void returnFocusOnHide(QWidget* window);

} // namespace ula::views
