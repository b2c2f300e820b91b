#pragma once
// The main window's frame as it is stored between runs, and where the window
// opens.
//
// Stored text (setting "MainWindowFrameRect"): "{{x, y}, {width, height}}" in
// screen pixels, origin at the top left of the virtual desktop.
//
// Opening frame: the stored frame when it reads as four numbers with a
// positive size and at least `minimumVisible` pixels of it in each direction
// lie on a screen that exists now; otherwise (no text, an unreadable text, a
// screen that is gone) the default 1200 × 800 frame centred on the primary
// screen. Either way it is fitted into the available area of its screen: no
// larger than the area, and moved into it. Once the window manager has put
// its frame around the window, the window is fitted again with that frame
// (fittedFrame), so its title bar and its bottom lie on the screen too.
//
// The minimum size, 1200 × 400, gives way on a screen whose available area
// is smaller (a small screen, or a large scale): it is never more than the
// area. Pure functions; any thread.

#include <QList>
#include <QMargins>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

namespace trovix::app {

inline constexpr int defaultWindowWidth = 1200;
inline constexpr int defaultWindowHeight = 800;
inline constexpr int minimumWindowWidth = 1200;
inline constexpr int minimumWindowHeight = 400;
/// How much of a restored frame must lie on one screen, per direction.
inline constexpr int minimumVisible = 100;

QString frameToString(const QRect& frame);
/// The frame of a stored text; nothing when it doesn't read as a frame.
std::optional<QRect> frameFromString(const QString& text);

/// Where the main window opens. `screens` are the available areas of the
/// screens, the primary first; without any screen the default frame at (0, 0).
QRect openingMainWindowFrame(const std::optional<QString>& stored, const QList<QRect>& screens);

/// The window's frame (without the window manager's frame, `decoration`)
/// moved and made smaller as little as it takes so that, with its
/// decoration, it lies within `area`; never smaller than 1 × 1.
QRect fittedFrame(const QRect& frame, const QMargins& decoration, const QRect& area);

/// The main window's minimum size on a screen whose available area is `area`.
QSize minimumMainWindowSize(const QRect& area);

} // namespace trovix::app
