/*
 * Stores window frames as text and chooses where the main window opens. A stored text is parsed
 * and compared with the screens in list order, and the first screen that shows enough of the frame
 * is the one it is fitted to. Failing that, a frame of the default size is centred on the first
 * screen. With no screens at all, the default frame is returned unfitted at 0,0.
 */
#include "Trovix/app/WindowFrame.hpp"

#include <QRegularExpression>

#include <cmath>

namespace trovix::app {

QString frameToString(const QRect& frame) {
    return QStringLiteral("{{%1, %2}, {%3, %4}}").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height());
}

std::optional<QRect> frameFromString(const QString& text) {
    // Only x and y may be negative; the pattern takes no sign for width and height.
    static const QRegularExpression pattern(
        QStringLiteral(R"(^\s*\{\s*\{\s*(-?\d+(?:\.\d+)?)\s*,\s*(-?\d+(?:\.\d+)?)\s*\}\s*,\s*)"
                       R"(\{\s*(\d+(?:\.\d+)?)\s*,\s*(\d+(?:\.\d+)?)\s*\}\s*\}\s*$)"));
    const auto match = pattern.match(text);
    if (!match.hasMatch()) return std::nullopt;
    double values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = match.captured(i + 1).toDouble(&ok);
        // Beyond a million pixels no screen exists; such a text is damaged.
        if (!ok || !std::isfinite(values[i]) || std::abs(values[i]) > 1e6) return std::nullopt;
    }
    const QRect frame(static_cast<int>(std::lround(values[0])), static_cast<int>(std::lround(values[1])),
                      static_cast<int>(std::lround(values[2])), static_cast<int>(std::lround(values[3])));
    // Rounding can bring a size to zero: a width of "0.4" passes the pattern and becomes 0.
    if (frame.width() <= 0 || frame.height() <= 0) return std::nullopt;
    return frame;
}

QRect openingMainWindowFrame(const std::optional<QString>& stored, const QList<QRect>& screens) {
    if (stored) {
        if (const auto frame = frameFromString(*stored)) {
            for (const auto& screen : screens) {
                const QRect visible = frame->intersected(screen);
                if (visible.width() >= minimumVisible && visible.height() >= minimumVisible)
                    return fittedFrame(*frame, {}, screen);
            }
        }
    }
    QRect frame(0, 0, defaultWindowWidth, defaultWindowHeight);
    if (screens.isEmpty()) return frame;
    const QRect& primary = screens.front();
    frame.moveCenter(primary.center());
    return fittedFrame(frame, {}, primary);
}

// In an area of 1000 by 800 at 0,0 without decoration, a 400 by 300 frame at 900,700 has its right
// edge at 1299 and its bottom at 999. They move to 999 and 799, which puts the frame at 600,500
// with its size kept.
QRect fittedFrame(const QRect& frame, const QMargins& decoration, const QRect& area) {
    const QRect inner = area.marginsRemoved(decoration);
    // The size stays at least 1 by 1 even when the decoration takes up the whole area.
    QRect fitted(frame.topLeft(), frame.size().boundedTo(inner.size()).expandedTo(QSize(1, 1)));
    // Right and bottom first, so a frame as large as the area ends at its top left.
    if (fitted.right() > inner.right()) fitted.moveRight(inner.right());
    if (fitted.bottom() > inner.bottom()) fitted.moveBottom(inner.bottom());
    if (fitted.left() < inner.left()) fitted.moveLeft(inner.left());
    if (fitted.top() < inner.top()) fitted.moveTop(inner.top());
    return fitted;
}

QSize minimumMainWindowSize(const QRect& area) {
    // A screen smaller than the usual minimum lowers it, so the window can still be made to fit.
    return QSize(minimumWindowWidth, minimumWindowHeight).boundedTo(area.size());
}

} // namespace trovix::app
