// Outside text: where the break points go (after 64 characters of a run,
// never inside a surrogate pair or before a combining mark, white space and
// an earlier break point ending a run), that taking them out gives the text
// (a zero-width space it held goes too), and the view that shows a text with
// them and copies it without them.
#include "UlaViews/OutsideText.hpp"

#include "TestSupport/QtApplication.hpp"

#include <QApplication>
#include <QClipboard>
#include <QTest>

#include <gtest/gtest.h>

namespace ula::views {
namespace {

TEST(OutsideTextTest, breakPointsEndEveryRunAfter64Characters) {
    const QString run64(64, QChar('a'));
    const QString pair = QString::fromUtf16(u"\U0001F600");
    const QString combined = QString::fromUtf16(u"e\u0301");
    struct Case {
        const char* label;
        QString text;
        std::vector<int> positions;
    };
    const std::vector<Case> cases{
        {"a run of 64", run64, {}},
        {"a run of 65", run64 + "b", {64}},
        {"three runs' worth", QString(200, QChar('x')), {64, 128, 192}},
        {"white space ends a run", run64 + " " + run64 + "\n" + run64, {}},
        {"a break point ends a run", run64 + QChar(0x200B) + run64, {}},
        {"not inside a surrogate pair", QString(63, QChar('a')) + pair + "b", {65}},
        {"not before a combining mark", QString(63, QChar('a')) + combined + "b", {65}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(breakPointPositions(c.text), c.positions) << c.label;
        const QString shown = withBreakPoints(c.text);
        EXPECT_EQ(shown.size(), c.text.size() + static_cast<qsizetype>(c.positions.size())) << c.label;
        EXPECT_TRUE(breakPointPositions(shown).empty()) << c.label << ": no run left to break";
        EXPECT_EQ(withoutBreakPoints(shown), QString(c.text).remove(QChar(0x200B))) << c.label << ": as it came";
    }
}

TEST(OutsideTextTest, theViewShowsBreakPointsAndCopiesTheTextWithoutThem) {
    testsupport::qtApplication<QApplication>();
    const QString text = "Betreff\n" + QString(300, QChar(0xE4)) + " Ende";
    OutsideTextView view;
    view.setOutsideText(text);
    EXPECT_TRUE(view.isReadOnly());
    EXPECT_NE(view.toPlainText(), text);
    EXPECT_TRUE(breakPointPositions(view.toPlainText()).empty());
    EXPECT_EQ(view.outsideText(), text);
    view.selectAll();
    view.copy();
    EXPECT_EQ(QApplication::clipboard()->text(), text);
}

} // namespace
} // namespace ula::views
