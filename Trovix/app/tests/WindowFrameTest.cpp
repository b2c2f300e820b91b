#include "Trovix/app/WindowFrame.hpp"

#include <gtest/gtest.h>

using trovix::shell::openingMainWindowFrame;

TEST(WindowFrameTest, AStoredFrameIsUsedOnlyWhenItReadsAndLiesOnAScreenThatExists) {
    const QRect primary(0, 0, 1920, 1080);
    const QRect second(1920, 0, 2560, 1440);
    const QRect centred(360, 140, 1200, 800);
    struct Case {
        const char* name;
        std::optional<QString> stored;
        QList<QRect> screens;
        QRect expected;
    };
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
        {"small primary screen keeps the title bar on it",
         std::nullopt,
         {QRect(0, 0, 1024, 768)},
         QRect(0, 0, 1200, 800)},
        {"no screen at all", "{{0, 0}, {1200, 800}}", {}, QRect(0, 0, 1200, 800)},
    };
    for (const auto& c : cases) EXPECT_EQ(openingMainWindowFrame(c.stored, c.screens), c.expected) << c.name;
}

TEST(WindowFrameTest, TheStoredTextReadsBackAsTheSameFrame) {
    for (const QRect frame : {QRect(0, 0, 1200, 800), QRect(-1920, -40, 1600, 900)}) {
        const QString text = trovix::shell::frameToString(frame);
        EXPECT_EQ(trovix::shell::frameFromString(text), frame) << text.toStdString();
    }
    EXPECT_EQ(trovix::shell::frameToString(QRect(1, 2, 3, 4)), "{{1, 2}, {3, 4}}");
}
