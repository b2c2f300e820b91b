#pragma once
// Where a popup that belongs to a control opens: below the control when it
// fits on the screen there, else above it when it fits there, else on the
// side with more room; across, it starts at the control's left edge. Either
// way it is then moved in as far as the screen needs (a popup taller than
// the room on both sides covers the control rather than leave the screen).
// Any thread (pure).

#include <QPoint>
#include <QRect>
#include <QSize>

namespace ula::views {

/// The top-left corner of a popup of `popup` size for the control at
/// `anchor` (global coordinates), kept within `screen` where it fits.
QPoint popupOrigin(const QRect& anchor, const QSize& popup, const QRect& screen);

} // namespace ula::views
