/*
 * Turns the indexer's published state into a strip with an icon and one line of text. States enter
 * through showState, called directly or by the callback that follow registers, and showState
 * settles whether the done window is open before refresh picks the row from the stored state and
 * that flag. Delayed callbacks hold only a weak pointer to a shared cell with the widget's
 * address, so once the bar is gone they find nothing and return.
 */
#include "Trovix/ui/mail/MailIndexProgressBar.hpp"

#include "UlaTools/Dispatch.hpp"
#include "UlaViews/StylePalette.hpp"
#include "UlaViews/SymbolIcons.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>

namespace trovix::ui::mail {

namespace {

// How long the done row stays after a pass.
constexpr double mailDoneSeconds = 4;

} // namespace

MailIndexProgressBar::MailIndexProgressBar(const style::PimStyle& style, double fontSize, QWidget* parent)
    : QWidget(parent), lifetime(std::make_shared<MailIndexProgressBar*>(this)) {
    setObjectName("mailIndexProgressBar");
    // The list column shows or hides the bar itself; the strip inside takes no room without a row.
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    strip = new QWidget;
    strip->setObjectName("mailIndexProgressStrip");
    outer->addWidget(strip);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(10, 4, 10, 4);
    row->setSpacing(6);
    indicator = new QLabel;
    indicator->setObjectName("mailIndexProgressIndicator");
    indicator->setFixedSize(12, 12);
    label = new QLabel;
    label->setObjectName("mailIndexProgressText");
    QFont font = label->font();
    font.setPixelSize(static_cast<int>(fontSize - 2));
    label->setFont(font);
    QColor secondary = ula::views::toQColor(style.secondary());
    secondary.setAlphaF(secondary.alphaF() * 0.7f);
    label->setStyleSheet(QString("color: %1").arg(secondary.name(QColor::HexArgb)));
    // Kept on the indicator so that refresh can draw the symbol again without the style; the
    // colour stays the one taken at construction.
    indicator->setProperty("symbolColor", secondary);
    row->addWidget(indicator);
    row->addWidget(label);
    row->addStretch(1);
    refresh();
}

MailIndexProgressBar::~MailIndexProgressBar() = default;

void MailIndexProgressBar::follow(trovix::mail::AppleMailIndexer& indexer) {
    std::weak_ptr<MailIndexProgressBar*> alive = lifetime;
    // The weak pointer is locked before the indexer is touched, so a queued call that runs after
    // the bar's end reads neither. The state is read when the call runs, not when the change was
    // made.
    subscription = indexer.observe([alive, &indexer] {
        ula::runOnMainQueue([alive, &indexer] {
            if (const auto self = alive.lock()) (*self)->showState(indexer.state());
        });
    });
    // Subscribing comes first, so a change made just before this call is not lost.
    showState(indexer.state());
}

// Compares the new state with the stored one, so the stored one is replaced only at the end. A
// further idle state during the done window takes neither branch and leaves the window open.
void MailIndexProgressBar::showState(const trovix::mail::AppleMailIndexerState& next) {
    // Only a change of isIndexing to false opens the done window, never the first state.
    if (state && state->isIndexing && !next.isIndexing && next.lastCoverageEnvelope > 0) {
        doneWindowOpen = true;
        // The timer keeps its own number: if window 1 is open and a new pass raises the count to
        // 2, the timer of window 1 sees the difference and leaves the row alone.
        const auto window = ++doneWindow;
        std::weak_ptr<MailIndexProgressBar*> alive = lifetime;
        ula::runOnMainQueue(mailDoneSeconds, false, [alive, window] {
            const auto self = alive.lock();
            if (!self || (*self)->doneWindow != window) return;
            (*self)->doneWindowOpen = false;
            (*self)->refresh();
        });
    } else if (next.isIndexing) {
        doneWindowOpen = false;
        ++doneWindow;
    }
    state = next;
    refresh();
}

QString MailIndexProgressBar::text() const {
    return label->text();
}

void MailIndexProgressBar::refresh() {
    const QLocale locale;
    const QColor color = indicator->property("symbolColor").value<QColor>();
    row_ = Row::none;
    if (state) {
        const auto envelope = state->lastCoverageEnvelope;
        // Clamped at both ends together with the min below: 1,200 mails with 1,500 missing give 0,
        // and a negative missing count cannot show more than the envelope.
        const auto done = std::max<std::int64_t>(0, envelope - state->lastCoverageMissing);
        if (state->isScanningMailFiles) {
            row_ = Row::scanning;
            label->setText(tr("Scanning mail files…"));
        } else if (state->isIndexing && envelope > 0) {
            row_ = Row::indexing;
            label->setText(tr("Indexing %1 of %2 mails…")
                               .arg(locale.toString(static_cast<qlonglong>(std::min(envelope, done))),
                                    locale.toString(static_cast<qlonglong>(envelope))));
        } else if (doneWindowOpen && envelope > 0) {
            row_ = Row::done;
            label->setText(tr("All %1 mails indexed").arg(locale.toString(static_cast<qlonglong>(envelope))));
        }
    }
    const char* symbol = row_ == Row::done ? "checkmark.circle" : "arrow.triangle.2.circlepath";
    indicator->setPixmap(ula::views::symbolIcon(symbol, color).pixmap(12, 12));
    // Without a row the label keeps its last text, so row() and not text() tells whether something
    // is shown.
    strip->setVisible(row_ != Row::none);
}

} // namespace trovix::ui::mail
