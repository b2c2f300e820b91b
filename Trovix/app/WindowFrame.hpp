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
// screen, its top left corner kept on that screen. Pure functions; any thread.

#include <QList>
#include <QRect>
#include <QString>

#include <optional>

namespace trovix::shell {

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

} // namespace trovix::shell
