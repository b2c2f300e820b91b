#include "UlaViews/PopupPlacement.hpp"

#include <gtest/gtest.h>

namespace {

TEST(PopupPlacementTest, BelowWhereItFitsElseAboveElseOnTheRoomierSideAndMovedInAcross) {
    const QRect screen(0, 0, 1600, 1000);
    struct Case {
        const char* name;
        QRect anchor;
        QSize popup;
        QPoint expected;
    };
    const Case cases[] = {
        {"room below", QRect(100, 100, 80, 20), QSize(280, 200), QPoint(100, 120)},
        // A button near the bottom edge: the list opens above it, so its footer stays on the screen.
        {"no room below", QRect(720, 830, 110, 24), QSize(290, 260), QPoint(720, 570)},
        {"room on neither side", QRect(0, 700, 80, 20), QSize(200, 900), QPoint(0, 0)},
        {"at the right edge", QRect(1500, 100, 80, 20), QSize(280, 200), QPoint(1320, 120)},
        {"wider than the screen", QRect(1500, 100, 80, 20), QSize(2000, 200), QPoint(0, 120)},
    };
    for (const auto& c : cases) EXPECT_EQ(ula::views::popupOrigin(c.anchor, c.popup, screen), c.expected) << c.name;
}

} // namespace
