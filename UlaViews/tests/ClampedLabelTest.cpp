// Clamped texts: short ones stay whole, words wrap, a word wider than the
// line breaks inside, line breaks are kept, the fourth line ends in "…"
// when more follows, and an endless text costs no more than its limit.
#include "UlaViews/ClampedLabel.hpp"

#include "TestSupport/QtApplication.hpp"

#include <QApplication>
#include <QFontMetrics>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace ula::views {
namespace {

TEST(ClampedLabelTest, textsWrapWithinTheWidthAndTheLastAllowedLineIsElided) {
    testsupport::qtApplication<QApplication>();
    QFont font = QApplication::font();
    font.setPixelSize(13);
    const QFontMetrics metrics(font);
    const int width = 20 * metrics.averageCharWidth();
    const auto compact = [](QString text) { return text.remove(QRegularExpression("\\s")); };
    struct Case {
        QString text;
        int fewestLines;
        int mostLines;
        bool elided;
    };
    const Case cases[] = {
        {"Message text (3)", 1, 1, false},
        {QString(45, QChar('x')), 2, 4, false}, // one word, broken inside it
        {"first\nsecond", 2, 2, false},
        {QString("word ").repeated(200), 4, 4, true},
        {"a\nb\nc\nd\ne", 4, 4, true},
        {QString(2'000'000, QChar('y')), 4, 4, true},
        {"", 0, 0, false},
    };
    for (const auto& c : cases) {
        const auto fitted = clampedText(c.text, font, width, 4);
        const auto label = c.text.left(40).toStdString();
        EXPECT_GE(fitted.lines, c.fewestLines) << label;
        EXPECT_LE(fitted.lines, c.mostLines) << label;
        EXPECT_EQ(fitted.elided, c.elided) << label;
        const auto lines = fitted.shown.split('\n');
        EXPECT_EQ(fitted.shown.isEmpty() ? 0 : lines.size(), fitted.lines) << label;
        for (const auto& line : lines) EXPECT_LE(metrics.horizontalAdvance(line), width) << line.toStdString();
        if (c.elided)
            EXPECT_TRUE(lines.back().endsWith(QChar(0x2026))) << label;
        else
            EXPECT_EQ(compact(fitted.shown), compact(c.text)) << label << ": nothing lost";
    }
}

} // namespace
} // namespace ula::views
