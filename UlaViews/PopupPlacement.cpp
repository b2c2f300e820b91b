/*
 * Picks the side from the room above and below, then clamps both axes into the screen.
 */
#include "UlaViews/PopupPlacement.hpp"

#include <algorithm>

namespace ula::views {

QPoint popupOrigin(const QRect& anchor, const QSize& popup, const QRect& screen) {
    const int roomBelow = screen.bottom() - anchor.bottom();
    const int roomAbove = anchor.top() - screen.top();
    const bool below = popup.height() <= roomBelow || (popup.height() > roomAbove && roomBelow >= roomAbove);
    const int y = below ? anchor.bottom() + 1 : anchor.top() - popup.height();
    const auto within = [](int at, int start, int end, int length) {
        // QRect's end is inclusive, hence the + 1: on a screen from 0 to 99, a length of 30 starts
        // at 70 at the latest. One longer than the screen starts at `start`.
        return std::clamp(at, start, std::max(start, end + 1 - length));
    };
    return {within(anchor.left(), screen.left(), screen.right(), popup.width()),
            within(y, screen.top(), screen.bottom(), popup.height())};
}

} // namespace ula::views
