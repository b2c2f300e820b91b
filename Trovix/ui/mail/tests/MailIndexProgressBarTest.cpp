// The mail indexer's strip: scanning, indexing with its two numbers, the done
// row for 4 s after a pass on the manual clock, and nothing otherwise.
#include "Trovix/ui/mail/MailIndexProgressBar.hpp"

#include "TestSupport/QtManualTime.hpp"
#include "TestSupport/StyleInTempHome.hpp"

#include <QApplication>
#include <QLocale>

#include <gtest/gtest.h>

namespace trovix::ui::mail {
namespace {

using Row = MailIndexProgressBar::Row;

// Builds a state with just the four fields the strip reads; the rest keep their defaults.
trovix::mail::AppleMailIndexerState progressState(bool indexing, bool scanning, std::int64_t envelope,
                                                  std::int64_t missing) {
    trovix::mail::AppleMailIndexerState state;
    state.isIndexing = indexing;
    state.isScanningMailFiles = scanning;
    state.lastCoverageEnvelope = envelope;
    state.lastCoverageMissing = missing;
    return state;
}

// The steps share one bar and build on each other, because showState compares each state with the
// one before. Changing their order changes which rows are due.
TEST(MailIndexProgressBarTest, rowsFollowTheIndexerAndTheDoneRowLastsFourSeconds) {
    testsupport::QtManualTime<QApplication> time;
    testsupport::StyleInTempHome theme;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); // numbers are grouped by the locale
    MailIndexProgressBar bar(theme.style, 13);
    EXPECT_EQ(bar.row(), Row::none);
    // Idle with 1,200 mails covered would look like a finished pass, but there is no earlier
    // indexing state to compare with.
    bar.showState(progressState(false, false, 1200, 0));
    EXPECT_EQ(bar.row(), Row::none) << "the first state opens no done window";

    bar.showState(progressState(true, true, 1200, 200));
    EXPECT_EQ(bar.row(), Row::scanning) << "scanning wins";
    EXPECT_EQ(bar.text(), "Scanning mail files…");
    bar.showState(progressState(true, false, 1200, 200));
    EXPECT_EQ(bar.row(), Row::indexing);
    EXPECT_EQ(bar.text(), "Indexing 1,000 of 1,200 mails…");
    // More missing than known mails: 1,200 minus 1,500 is clamped to 0.
    bar.showState(progressState(true, false, 1200, 1500));
    EXPECT_EQ(bar.text(), "Indexing 0 of 1,200 mails…");
    bar.showState(progressState(true, false, 0, 0));
    EXPECT_EQ(bar.row(), Row::none) << "no coverage yet";

    // The indexing state is needed first, as only the step from indexing to idle opens the done
    // window.
    bar.showState(progressState(true, false, 1200, 0));
    bar.showState(progressState(false, false, 1200, 0));
    EXPECT_EQ(bar.row(), Row::done);
    EXPECT_EQ(bar.text(), "All 1,200 mails indexed");
    time.advance(3.9);
    EXPECT_EQ(bar.row(), Row::done);
    // 3.9 and 0.2 make 4.1 seconds, just past the window's 4.
    time.advance(0.2);
    EXPECT_EQ(bar.row(), Row::none);

    // The same step from indexing to idle, but an envelope of 0 opens no window.
    bar.showState(progressState(true, false, 0, 0));
    bar.showState(progressState(false, false, 0, 0));
    EXPECT_EQ(bar.row(), Row::none) << "a pass without coverage has no done row";
}

} // namespace
} // namespace trovix::ui::mail
