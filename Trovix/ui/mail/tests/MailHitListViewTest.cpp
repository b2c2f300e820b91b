// The transcript's hit list in a pane as narrow as a real one: headers and
// rows wrap to the pane's width, at most four lines, the rest elided with
// the whole text as tool tip, and nothing reaches past the pane's edge; a
// click on a row's text picks its section. Screenshots go to
// $TROVIX_SCREENSHOT_DIR when set.
#include "Trovix/ui/mail/MailHitListView.hpp"

#include "TestSupport/QtManualTime.hpp"
#include "TestSupport/StyleInTempHome.hpp"
#include "UlaViews/ClampedLabel.hpp"
#include "UlaViews/StylePalette.hpp"

#include <QApplication>
#include <QScrollArea>
#include <QStyleFactory>
#include <QTest>

#include <gtest/gtest.h>

namespace trovix::ui::mail {
namespace {

using trovix::mail::MailHit;
using trovix::mail::MailHitModel;
using trovix::mail::MailHitOrigin;
using trovix::mail::MailHitSection;

constexpr const char* shownMail = "<invoice@example.org>";
const std::string attachmentName = "Rechnung-123455-Zahlungserinnerung-Kundennummer-2024-0815-final.pdf";

MailHitModel invoiceHits() {
    MailHitModel model;
    MailHitOrigin attachment;
    attachment.partId = "2";
    attachment.name = attachmentName;
    attachment.page = 2;
    model.sections = {{0, MailHitOrigin::bodyText(), "body"}, {1, attachment, "page text"}};
    const std::string longSnippet =
        "\u2026 die Rechnung Nummer 123455 vom 3. März über 1.234,56 € ist seit vierzehn Tagen fällig, bitte "
        "überweisen Sie den Betrag bis zum Monatsende auf das unten genannte Konto, sonst berechnen wir "
        "Mahngebühren und übergeben die Forderung an unser Inkassobüro, das sich dann bei Ihnen meldet \u2026";
    model.hits = {{0, 0, {0, 4}, "Ihre Rechnung"},
                  {1, 1, {0, 4}, "Rechnung-123455-Zahlungserinnerung-Kundennummer-2024-0815-final-Kopie.pdf"},
                  {2, 1, {5, 9}, longSnippet}};
    return model;
}

TEST(MailHitListViewTest, headersAndRowsWrapToTheNarrowPaneAndARowClickPicksItsSection) {
    testsupport::QtManualTime<QApplication> time;
    testsupport::StyleInTempHome theme;
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QApplication::setPalette(ula::views::paletteFor(theme.style));
    models::mail::MailHitNavigator navigator([] { return std::optional<std::string>(shownMail); },
                               [](const std::string&, const std::string&, const trovix::mail::MailSearchTerms&) {
                                   return invoiceHits();
                               });
    MailHitListView list(theme.style, navigator);
    list.resize(260, 600);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    navigator.load(shownMail, "content", "rechnung");
    ASSERT_TRUE(QTest::qWaitFor([&] { return list.groups().size() == 2; }));
    auto* scroll = list.findChild<QScrollArea*>();
    const auto texts = [&](const char* name) {
        QList<ula::views::ClampedLabel*> found;
        for (const auto& [id, group] : list.groups()) found << group->findChildren<ula::views::ClampedLabel*>(name);
        return found;
    };
    // Laid out: the rows of the attachment group stand below its header.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const auto rows = texts("mailHitRow");
        return rows.size() == 3 && rows.back()->isVisible() && rows.back()->width() > 100 &&
               rows.back()->height() >= 4 * rows.back()->fontMetrics().height();
    }));

    const auto headers = texts("mailHitGroupHeader");
    ASSERT_EQ(headers.size(), 2);
    EXPECT_EQ(headers[0]->text(), "Message text (1)");
    EXPECT_EQ(headers[1]->fullText().toStdString(),
              "Attachment \u201C" + attachmentName + "\u201D \u00B7 Page 2 (2)");
    EXPECT_GE(headers[1]->text().count('\n'), 1) << "wrapped, not cut: " << headers[1]->text().toStdString();
    EXPECT_LE(headers[1]->text().count('\n'), 3);

    const auto rows = texts("mailHitRow");
    EXPECT_FALSE(rows[1]->isElided()) << "a long file name breaks inside itself";
    EXPECT_GE(rows[1]->text().count('\n'), 1);
    EXPECT_TRUE(rows[2]->isElided());
    EXPECT_EQ(rows[2]->text().count('\n'), 3) << "four lines";
    EXPECT_TRUE(rows[2]->text().endsWith(QChar(0x2026)));
    EXPECT_EQ(rows[2]->toolTip(), rows[2]->fullText());
    EXPECT_TRUE(rows[0]->toolTip().isEmpty());

    // Nothing reaches past the pane's edge, and every line fits its label.
    const QRect visible = scroll->viewport()->rect();
    for (auto* label : headers + rows) {
        const QRect placed(label->mapTo(scroll->viewport(), QPoint(0, 0)), label->size());
        EXPECT_LE(placed.right(), visible.right()) << label->fullText().toStdString();
        for (const auto& line : label->text().split('\n'))
            EXPECT_LE(label->fontMetrics().horizontalAdvance(line), label->contentsRect().width())
                << line.toStdString();
    }
    if (const char* dir = std::getenv("TROVIX_SCREENSHOT_DIR"))
        list.grab().save(QString::fromUtf8(dir) + "/mail-hit-list-narrow.png");

    // A click on a row's text picks its section's first hit.
    navigator.select(0);
    QTest::mouseClick(rows[2], Qt::LeftButton, {}, QPoint(10, 5));
    ASSERT_TRUE(navigator.currentSection());
    EXPECT_EQ(navigator.currentSection()->id, 1);
    EXPECT_EQ(navigator.currentIndex(), 1);
}

} // namespace
} // namespace trovix::ui::mail
