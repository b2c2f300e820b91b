/*
 * Checks the window geometry helpers against tables of rectangles: choosing the opening frame from
 * a stored text and the screens, fitting a frame inside the window manager's decoration, the
 * minimum size, and the text form of a frame. Rectangles are given as x, y, width and height, in
 * the code and in the stored text alike. The tables name the primary screen first, and a stored
 * frame that can't be used gives way to the default centred there.
 */
#include "Trovix/app/WindowFrame.hpp"

#include <gtest/gtest.h>

using trovix::app::openingMainWindowFrame;

TEST(WindowFrameTest, AStoredFrameIsUsedOnlyWhenItReadsAndLiesOnAScreenThatExists) {
    const QRect primary(0, 0, 1920, 1080);
    const QRect second(1920, 0, 2560, 1440);
    // The default of 1200 × 800 in the middle of the primary screen: (1920 - 1200) / 2 = 360 and
    // (1080 - 800) / 2 = 140.
    const QRect centred(360, 140, 1200, 800);
    struct Case {
        const char* name;
        // No value means that nothing was stored; an empty text is a case of its own with the same
        // outcome.
        std::optional<QString> stored;
        QList<QRect> screens;
        QRect expected;
    };
    // "Barely visible" leaves 70 × 80 pixels on the screen, too little to keep the frame. A frame
    // reaching below is moved up before it is shortened: 1080 - 900 = 180. At 150 % the default
    // keeps its width, (1280 - 1200) / 2 = 40, and loses height to 699.
    const Case cases[] = {
        {"first launch", std::nullopt, {primary, second}, centred},
        {"stored frame", "{{100, 50}, {1300, 900}}", {primary}, QRect(100, 50, 1300, 900)},
        {"on the second screen", "{{2000, 100}, {1400, 900}}", {primary, second}, QRect(2000, 100, 1400, 900)},
        {"its screen is gone", "{{2000, 100}, {1400, 900}}", {primary}, centred},
        {"barely visible", "{{1850, 1000}, {1400, 900}}", {primary}, centred},
        {"fractions round", "{{10.4, 20.6}, {1200.5, 800}}", {primary}, QRect(10, 21, 1201, 800)},
        {"unreadable", "{{a, b}, {c, d}}", {primary}, centred},
        {"empty", "", {primary}, centred},
        {"zero size", "{{0, 0}, {0, 0}}", {primary}, centred},
        {"negative size", "{{0, 0}, {-1200, 800}}", {primary}, centred},
        {"absurd numbers", "{{0, 0}, {1e12, 800}}", {primary}, centred},
        {"trailing text", "{{0, 0}, {1200, 800}} x", {primary}, centred},
        {"a small primary screen holds the whole window", std::nullopt, {QRect(0, 0, 1024, 768)},
         QRect(0, 0, 1024, 768)},
        // 1920 × 1080 at 150 % and at 200 %, 1366 × 768 at 125 %, less a panel of 32 pixels at the top.
        {"150 %", std::nullopt, {QRect(0, 21, 1280, 699)}, QRect(40, 21, 1200, 699)},
        {"200 %", std::nullopt, {QRect(0, 16, 960, 524)}, QRect(0, 16, 960, 524)},
        {"125 %", std::nullopt, {QRect(0, 26, 1093, 588)}, QRect(0, 26, 1093, 588)},
        {"a stored frame larger than its screen", "{{-50, 100}, {2000, 900}}", {primary}, QRect(0, 100, 1920, 900)},
        {"a stored frame reaching below its screen", "{{100, 600}, {1300, 900}}", {primary},
         QRect(100, 180, 1300, 900)},
        {"no screen at all", "{{0, 0}, {1200, 800}}", {}, QRect(0, 0, 1200, 800)},
    };
    for (const auto& c : cases) EXPECT_EQ(openingMainWindowFrame(c.stored, c.screens), c.expected) << c.name;
}

TEST(WindowFrameTest, AFrameIsFittedIntoTheScreenWithTheWindowManagersFrameAround) {
    using trovix::app::fittedFrame;
    const QRect area(0, 32, 1280, 688); // 1920 × 1080 at 150 %, under a panel
    // Left, top, right, bottom. Inside the area this leaves x from 1, y from 54, a width of 1278
    // and a height of 688 - 22 - 1 = 665. The frame off to the right ends up at 1280 - 1 - 800 =
    // 479.
    const QMargins titleBar(1, 22, 1, 1);
    struct Case {
        const char* name;
        QRect frame;
        QRect expected;
    };
    const Case cases[] = {
        {"fits already", QRect(100, 100, 800, 500), QRect(100, 100, 800, 500)},
        {"title bar above the top", QRect(100, 32, 800, 500), QRect(100, 54, 800, 500)},
        {"bottom below the screen", QRect(40, 100, 1200, 800), QRect(40, 54, 1200, 665)},
        {"wider than the screen", QRect(0, 100, 1800, 500), QRect(1, 100, 1278, 500)},
        {"off to the right", QRect(1000, 100, 800, 500), QRect(479, 100, 800, 500)},
    };
    for (const auto& c : cases) EXPECT_EQ(fittedFrame(c.frame, titleBar, area), c.expected) << c.name;
    // Taking the margins from a 1 × 1 area would give -1 × -22, so the size is held at one pixel
    // each way.
    EXPECT_EQ(fittedFrame(QRect(0, 0, 500, 500), titleBar, QRect(0, 0, 1, 1)).size(), QSize(1, 1)) << "never empty";
}

TEST(WindowFrameTest, TheMinimumSizeGivesWayOnASmallScreen) {
    using trovix::app::minimumMainWindowSize;
    // The full minimum is 1200 × 400. Width and height give way separately, each to the screen's
    // own measure, as the cases below show.
    EXPECT_EQ(minimumMainWindowSize(QRect(0, 0, 1920, 1080)), QSize(1200, 400));
    EXPECT_EQ(minimumMainWindowSize(QRect(0, 0, 1280, 720)), QSize(1200, 400)) << "150 %";
    EXPECT_EQ(minimumMainWindowSize(QRect(0, 0, 960, 540)), QSize(960, 400)) << "200 %";
    EXPECT_EQ(minimumMainWindowSize(QRect(0, 0, 1093, 614)), QSize(1093, 400)) << "125 % of 1366 × 768";
    EXPECT_EQ(minimumMainWindowSize(QRect(0, 0, 800, 300)), QSize(800, 300));
}

TEST(WindowFrameTest, TheStoredTextReadsBackAsTheSameFrame) {
    // The second frame starts at negative coordinates, as on a screen left of the primary one.
    for (const QRect frame : {QRect(0, 0, 1200, 800), QRect(-1920, -40, 1600, 900)}) {
        const QString text = trovix::app::frameToString(frame);
        EXPECT_EQ(trovix::app::frameFromString(text), frame) << text.toStdString();
    }
    EXPECT_EQ(trovix::app::frameToString(QRect(1, 2, 3, 4)), "{{1, 2}, {3, 4}}");
}
