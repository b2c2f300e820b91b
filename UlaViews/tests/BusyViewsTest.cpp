/*
 * Checks that the busy indicator turns only while shown, and that the overlay blurs and disables
 * its content only while loading. Both tests show their widgets without activating them, because
 * the application's activation state is shared with other tests.
 */
#include "UlaViews/BusyIndicatorView.hpp"
#include "UlaViews/BusyOverlay.hpp"

#include "TestSupport/QtApplication.hpp"

#include <QApplication>
#include <QGraphicsBlurEffect>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(BusyIndicatorViewTest, TakesSpaceByItsScaleAndTurnsWhileShown) {
    testsupport::qtApplication<QApplication>();
    // The side is not proportional to the scale: doubling 104 would give 208, not 216, and halving
    // it 52, not 51.
    const std::pair<double, int> sizes[] = {{1.0, 104}, {0.5, 51}, {2.0, 216}};
    for (const auto& [scale, side] : sizes)
        EXPECT_EQ(ula::views::BusyIndicatorView(ula::viewmodels::systemColors::accent, scale).sizeHint(),
                  QSize(side, side))
            << scale;

    ula::views::BusyIndicatorView indicator(ula::viewmodels::systemColors::accent, 1.0);
    // Construction alone must not start the animation; showing does.
    EXPECT_FALSE(indicator.isAnimating());
    indicator.setAttribute(Qt::WA_ShowWithoutActivating); // the workspace test needs an inactive application
    indicator.show();
    EXPECT_TRUE(indicator.isAnimating());
    indicator.hide();
    EXPECT_FALSE(indicator.isAnimating());
    indicator.setAttribute(Qt::WA_ShowWithoutActivating); // the workspace test needs an inactive application
    indicator.show(); // shown anew, it starts again
    EXPECT_TRUE(indicator.isAnimating());
}

TEST(BusyOverlayTest, WhileLoadingTheContentIsBlurredDisabledAndCovered) {
    testsupport::qtApplication<QApplication>();
    auto* button = new QPushButton("Press");
    std::unique_ptr<ula::views::BusyOverlay> overlay(
        ula::views::busy(button, ula::viewmodels::systemColors::accent, 1.0));
    overlay->resize(300, 300);
    overlay->setAttribute(Qt::WA_ShowWithoutActivating);
    overlay->show();
    // The spy's count is never reset: staying at 1 after the second click shows that the click was
    // blocked, and 2 at the end shows that clicks work again.
    QSignalSpy presses(button, &QPushButton::clicked);

    EXPECT_EQ(overlay->indicator(), nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(presses.count(), 1);

    overlay->setLoading(true);
    // Stops the test here on null, since the next line dereferences the indicator.
    ASSERT_NE(overlay->indicator(), nullptr);
    EXPECT_TRUE(overlay->indicator()->isAnimating());
    EXPECT_FALSE(button->isEnabled());
    auto* blur = qobject_cast<QGraphicsBlurEffect*>(button->graphicsEffect());
    ASSERT_NE(blur, nullptr);
    EXPECT_EQ(blur->blurRadius(), 5);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(presses.count(), 1);

    overlay->setLoading(false);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->graphicsEffect(), nullptr); // sharp at once; only the indicator fades
    // No events are processed after setLoading(false), so the accessor must give null at once, not
    // when the fade ends.
    EXPECT_EQ(overlay->indicator(), nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(presses.count(), 2);
}

} // namespace
