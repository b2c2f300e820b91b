/*
 * Builds the mail settings pane and keeps it in step with a model that holds the state. The
 * constructor creates the rows once; the handlers then pass the user's choices to the model, while
 * the model's changed signal or a style change runs showState(), which writes the current state
 * into the existing widgets. Small helper widgets draw the tinted boxes, the spinner and the
 * icon-and-text lines, and a line shows whatever row data it is handed or hides itself when given
 * null. Showing the pane starts the model and hiding it stops it. Clearing the index goes through
 * a confirmation first.
 */
#include "Trovix/preferences/MailPreferencesView.hpp"

#include "Trovix/mail/attachments/MailIndexSettings.hpp"
#include "Trovix/preferences/CloudServiceLicenceAgreementView.hpp"
#include "Trovix/state/PreferencesPaneStates.hpp"
#include "Trovix/ui/chrome/PimButton.hpp"
#include "Trovix/ui/chrome/PimViewModifiers.hpp"
#include "UlaTools/Alerts.hpp"
#include "UlaViews/ColorHelpers.hpp"
#include "UlaViews/StylePalette.hpp"
#include "UlaViews/SymbolIcons.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVariantAnimation>
#include <QVBoxLayout>

namespace trovix::preferences {

namespace {

// Shared by the icon and the spinner, so the text of a line stays in place when one replaces the
// other.
constexpr int mailIconSize = 14;

// Maps the tint names used in the model's rows to colours. Null, "secondary" and any name not
// listed end in the style's secondary colour. The null check has to come first, because building a
// string_view from a null pointer is undefined.
QColor mailTint(const style::PimStyle& style, const char* tint) {
    const std::string_view name = tint ? tint : "secondary";
    if (name == "green") return ula::views::statusColor(ula::views::StatusColor::green);
    if (name == "orange") return ula::views::statusColor(ula::views::StatusColor::orange);
    if (name == "red") return ula::views::statusColor(ula::views::StatusColor::red);
    return ula::views::toQColor(style.secondary());
}

// Returns a label without a parent; it gets its owner when the caller adds it to a layout. The
// size is in pixels, not points, so it does not follow the point size of the default font.
QLabel* mailSmallText(const style::PimStyle& style, int pixelSize, bool wraps) {
    auto* label = new QLabel;
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    label->setWordWrap(wraps);
    ui::applyPimSecondary(label, style);
    return label;
}

/// A rounded box filled with `fill`.
class MailTintedBox : public QWidget {
public:
    // Takes the finished colour including its alpha. The box keeps this copy, so the caller works
    // out the tint before construction.
    MailTintedBox(QColor fill, qreal radius) : fill(fill), radius(radius) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Without this the default pen would draw a dark outline around the fill.
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), radius, radius);
    }

private:
    QColor fill;
    qreal radius;
};

/// An indeterminate progress indicator for a 14-point line: a three-quarter
/// ring that turns once a second while shown.
class MailSpinner : public QWidget {
public:
    // Keeps a reference to the style and reads it at each paint, so the style must outlive the
    // widget.
    explicit MailSpinner(const style::PimStyle& style) : style(style) {
        setFixedSize(mailIconSize, mailIconSize);
        turning.setStartValue(0.0);
        turning.setEndValue(360.0);
        turning.setDuration(1000);
        // -1 repeats without end; the stop comes from hideEvent().
        turning.setLoopCount(-1);
        // The animation changes no property of the widget. Each step only schedules a repaint, and
        // paintEvent() reads the current angle itself.
        connect(&turning, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }

protected:
    // Tied to visibility, so hidden lines cause no repaints. MailDetailLine::show() therefore
    // controls the animation just by showing or hiding the spinner.
    void showEvent(QShowEvent*) override { turning.start(); }
    void hideEvent(QHideEvent*) override { turning.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The pen is 2 wide and centred on the arc, so 1 pixel lies outside it on each side. That
        // is why the side is reduced by 2: 14 * 0.8 - 2 = 9.2, which with the pen gives 11.2, or
        // 0.8 of 14.
        QPen pen(ula::views::toQColor(style.secondary()), 2);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        // Scaled to 0.8 of the frame, as the spinner of a small control.
        const qreal side = mailIconSize * 0.8 - 2;
        // Centres the ring: (14 - 9.2) / 2 leaves 2.4 on each side.
        const QRectF ring((width() - side) / 2, (height() - side) / 2, side, side);
        // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock. The
        // minus makes the ring turn clockwise: at 90 degrees the start is -1440, which is six
        // o'clock. The span stays 270 * 16 = 4320, three quarters of a circle.
        painter.drawArc(ring, static_cast<int>(-turning.currentValue().toDouble() * 16), 270 * 16);
    }

private:
    const style::PimStyle& style;
    QVariantAnimation turning;
};

} // namespace

/// One line of the details box: an icon or a spinner, a text, then space.
class MailDetailLine : public QWidget {
public:
    // A `textSize` above 0 gives a small label of that pixel size; 0 or less keeps the default
    // font, as the status line does. Both ways end with the secondary colour, which
    // mailSmallText() already applies in the first case.
    MailDetailLine(const style::PimStyle& style, int spacing, int textSize) : style(style) {
        row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(spacing);
        icon = new QLabel;
        icon->setFixedSize(mailIconSize, mailIconSize);
        spinner = new MailSpinner(style);
        text = textSize > 0 ? mailSmallText(style, textSize, false) : new QLabel;
        if (textSize <= 0) ui::applyPimSecondary(text, style);
        text->setObjectName("text");
        row->addWidget(icon);
        row->addWidget(spinner);
        row->addWidget(text);
        // This stretch must stay the last item: append() inserts at count() - 1, directly before
        // it. With the four items made here, the first appended widget gets index 3, right after
        // the text.
        row->addStretch(1);
    }

    /// Shows `shown`, or hides the line without one.
    void show(const models::preferences::MailDetailRow* shown) {
        // A null row returns early and leaves the old icon and text in the hidden line, so
        // shownText() can still return the text shown last.
        setVisible(shown != nullptr);
        if (!shown) return;
        // Exactly one of icon and spinner is visible: a row without a symbol means work in
        // progress and gets the spinner.
        icon->setVisible(shown->symbol != nullptr);
        spinner->setVisible(shown->symbol == nullptr);
        if (shown->symbol)
            icon->setPixmap(ula::views::symbolPixmap(shown->symbol, mailIconSize, mailTint(style, shown->tint),
                                                     devicePixelRatioF()));
        text->setText(shown->text);
    }

    /// Puts `widget` at the end of the line.
    void append(QWidget* widget) { row->insertWidget(row->count() - 1, widget); }
    QString shownText() const { return text->text(); }

private:
    const style::PimStyle& style;
    QHBoxLayout* row;
    QLabel* icon;
    MailSpinner* spinner;
    QLabel* text;
};

// Creates the widgets from top to bottom, connects the model and ends with showState(), which
// needs all of them to exist. The style is kept by reference and must outlive the pane.
MailPreferencesView::MailPreferencesView(const style::PimStyle& style, state::GlobalStateViewModel& gs,
                                         platform::SettingsStore& settings,
                                         models::preferences::MailPaneServices services, QWidget* parent)
    : TabItemView(parent), style(style), state(state::mailPaneGlobalState(gs), settings, std::move(services)) {
    setObjectName("MailPreferencesView");
    auto* column = this->column();
    using Row = models::preferences::MailPaneModel::Row;
    // Numbers the row by its tag and records it in `rows`, which showState() walks to enable or
    // disable whole rows. A row put into the column without this helper is not covered by that
    // loop.
    const auto add = [&](QWidget* content, Row tag, const QString& help = {}) {
        auto* row = numberedRow(style, content, static_cast<int>(tag), help);
        column->addWidget(row);
        rows.emplace_back(row, tag);
    };

    // Rows 1 and 2: the source switch and its caption.
    sourceToggle = primaryCheckBox(style, models::preferences::mailPaneText("Index Apple Mail"), "sourceToggle");
    // Fires for changes made in code as well, so showState() has to block the signal while it sets
    // the box.
    connect(sourceToggle, &QCheckBox::toggled, this, [this](bool on) { state.setSourceEnabled(on); });
    add(sourceToggle, Row::sourceToggle);
    auto* caption = new QLabel(
        models::preferences::mailPaneText("Indexes locally stored Apple Mail messages and their PDF/image "
                                          "attachments for full-text search. Indexing, text recognition and search "
                                          "run locally on this computer."));
    caption->setWordWrap(true);
    QFont captionFont = caption->font();
    captionFont.setPointSizeF(captionFont.pointSizeF() * 0.85);
    caption->setFont(captionFont);
    ui::applyPimSecondary(caption, style);
    caption->setContentsMargins(0, 0, 0, 4);
    column->addWidget(caption);

    // Row 3: the status line.
    auto* status = new QWidget;
    auto* statusLayout = new QHBoxLayout(status);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(8);
    // Text size 0 keeps the normal font, unlike the 12-pixel lines of the details box.
    statusLine = new MailDetailLine(style, 8, 0);
    statusLine->setObjectName("statusLine");
    counts = new QLabel;
    counts->setObjectName("counts");
    // Digits of equal width keep the figures from shifting sideways while they change.
    counts->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    ui::applyPimSecondary(counts, style);
    statusLayout->addWidget(statusLine);
    statusLayout->addWidget(counts);
    statusLayout->addStretch(1);
    add(status, Row::statusLine);

    // Row 4: the details box.
    auto* details = new MailTintedBox(
        [&] {
            QColor fill = ula::views::toQColor(style.secondary());
            fill.setAlphaF(0.05);
            return fill;
        }(),
        6);
    details->setObjectName("detailsBox");
    // As wide as the pane, so the notice box's explanation wraps at the pane's width.
    details->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* box = new QVBoxLayout(details);
    box->setContentsMargins(8, 8, 8, 8);
    box->setSpacing(6);
    // The lines appear in the box in the order of these calls, so moving a call moves the line on
    // screen.
    const auto line = [&](const char* name) {
        auto* made = new MailDetailLine(style, 12, 12);
        made->setObjectName(name);
        box->addWidget(made);
        return made;
    };
    successRow = line("successRow");
    emptyRow = line("emptyBodyRow");
    errorRow = line("extractionErrorRow");
    // The lines are all made here, named from 1 ("attachmentRow1" is index 0). showState() only
    // fills or hides them, so it creates no widgets during a refresh.
    for (std::size_t i = 0; i < attachmentLines.size(); ++i)
        attachmentLines[i] = line(("attachmentRow" + std::to_string(i + 1)).c_str());

    QColor orange = mailTint(style, "orange");
    orange.setAlphaF(0.08);
    noticeBox = new MailTintedBox(orange, 4);
    noticeBox->setObjectName("officeNoticeBox");
    auto* notice = new QVBoxLayout(noticeBox);
    notice->setContentsMargins(6, 6, 6, 6);
    notice->setSpacing(4);
    auto* noticeHead = new QWidget;
    auto* noticeHeadLayout = new QHBoxLayout(noticeHead);
    noticeHeadLayout->setContentsMargins(0, 0, 0, 0);
    noticeHeadLayout->setSpacing(12);
    auto* slash = new QLabel;
    slash->setPixmap(ula::views::symbolPixmap("cloud.slash", mailIconSize, mailTint(style, "orange")));
    noticeLine = mailSmallText(style, 12, true);
    noticeLine->setObjectName("noticeLine");
    noticeHeadLayout->addWidget(slash);
    // The stretch of 1 gives the wrapping text the remaining width beside the icon.
    noticeHeadLayout->addWidget(noticeLine, 1);
    notice->addWidget(noticeHead);
    auto* explanation = mailSmallText(style, 11, true);
    explanation->setText(models::preferences::mailPaneText(
        "Trovix searches your emails locally on this computer. If you turn on the conversion, Office attachments go to "
        "our server Kelvane; the text, sender and subject of the email stay on this computer. Before that, we show you "
        "the terms for it."));
    explanation->setContentsMargins(24, 0, 4, 0);
    notice->addWidget(explanation);
    auto* turnOn =
        new ui::PimButton(style, models::preferences::mailPaneText("Turn on conversion …"), std::nullopt, [this] {
            // The button is looked up by its object name on the click, because `turnOn` has no
            // value yet while this lambda is being created. The name has to match the one set
            // below, otherwise the lookup returns null.
            presentLicenceAgreement(this->style, findChild<QWidget*>("turnOnConversion"), state.settings());
        });
    turnOn->setObjectName("turnOnConversion");
    auto* turnOnLine = rowLine({turnOn});
    turnOnLine->setContentsMargins(24, 0, 0, 0);
    notice->addWidget(turnOnLine);
    box->addWidget(noticeBox);

    // These lines follow the notice box in the layout. The last one is special: it carries the
    // retry button.
    for (std::size_t i = 0; i < cloudLines.size(); ++i)
        cloudLines[i] = line(("cloudRow" + std::to_string(i + 1)).c_str());
    retryCloud = new ui::PimButton(style, models::preferences::mailPaneText("Retry now"), std::nullopt,
                                   [this] { state.retryCloudJobs(); });
    retryCloud->setObjectName("retryCloudJobs");
    // The button has no visibility handling of its own; it appears and disappears with the last
    // cloud line. showState() relies on this when it moves the failed row there.
    cloudLines.back()->append(retryCloud);

    retryEmpty = new ui::PimButton(style, models::preferences::mailPaneText("Retry empty bodies"), std::nullopt,
                                   [this] { state.retryEmptyBodies(); });
    retryEmpty->setObjectName("retryEmptyBodies");
    cleanupStale = new ui::PimButton(style, models::preferences::mailPaneText("Cleanup stale"), std::nullopt,
                                     [this] { state.cleanupStale(); });
    cleanupStale->setObjectName("cleanupStale");
    auto* repairs = rowLine({retryEmpty, cleanupStale});
    repairs->layout()->setSpacing(8);
    box->addWidget(repairs);
    // This must be the latest call of `add` when the stretch is changed below, since that code
    // finds the row through rows.back().
    add(details, Row::detailsBox);
    // The numbered row gives its flexible space to the box.
    if (auto* numbered = qobject_cast<QHBoxLayout*>(rows.back().first->layout())) numbered->setStretch(1, 0);

    // Row 5: the size limit.
    sizeLimit = new QComboBox;
    sizeLimit->setObjectName("sizeLimit");
    sizeLimit->setFixedWidth(110);
    for (const auto megabytes : models::preferences::MailPaneModel::sizeLimitOptions)
        sizeLimit->addItem(models::preferences::mailPaneText((std::to_string(megabytes) + " MB").c_str()));
    // `activated` reports choices by the user only, not setCurrentIndex(). The index fits
    // sizeLimitOptions because the entries were added from it in the same order; a new entry
    // belongs in that list, not in the box alone.
    connect(sizeLimit, &QComboBox::activated, this, [this](int index) {
        state.setSizeLimitMB(models::preferences::MailPaneModel::sizeLimitOptions[static_cast<std::size_t>(index)]);
    });
    auto* sizeText = new QLabel(models::preferences::mailPaneText("OCR size limit per attachment"));
    ui::applyPimPrimary(sizeText, style);
    add(rowLine({sizeText, sizeLimit}), Row::sizeLimit,
        models::preferences::mailPaneText(
            "PDF and image attachments larger than this are skipped and cannot be found by search. The email "
            "itself is still indexed."));

    // Rows 6 to 10: the attachment switches.
    struct Switch {
        Row tag;
        const char* key;
        const char* label;
        const char* help;
    };
    using Settings = mail::MailIndexSettings;
    // One entry per switch, in display order. A null help text gives the row an empty help string.
    const Switch switches[] = {
        {Row::ocrImages, Settings::ocrAttachmentsKey, "Make OCR text from image attachments (PNG/JPG/HEIC) searchable",
         "Vision OCR on embedded screenshots. Indexing is slower but text inside images becomes findable."},
        {Row::ocrAllPages, Settings::ocrAllPagesKey, "Scan all pages of PDF attachments (instead of only the first 20)",
         "Default: the first 20 pages, text layer or OCR per page. Active: all pages — for complete PDF search."},
        {Row::plainAttachments, Settings::plainAttachmentsKey,
         "Index text attachments (RTF, TXT, CSV, HTML, JSON, XML)", nullptr},
        {Row::emlAttachments, Settings::emlAttachmentsKey, "Recursively index forwarded .eml messages",
         "Subject and body of forwarded messages (up to 3 levels deep) are included in the index."},
        {Row::officeAttachments, Settings::officeAttachmentsKey,
         "Search Office attachments (DOCX/XLSX/PPTX/Pages/Numbers) — only with conversion on our server turned on",
         "The app cannot read Office attachments by itself. They only become searchable if you turn on the "
         "conversion on our server under Settings > More and accept its terms. Then only the attachment goes to the "
         "server, never the text of the email."},
    };
    for (const auto& s : switches) {
        // The lambdas copy the key pointer, not the loop's entry, so they stay valid after this
        // local table is gone. The pointer itself comes from the settings constants. The check
        // state is bound to the model here; showState() only enables or disables these rows.
        auto* toggle = boundCheckBox(
            style, models::preferences::mailPaneText(s.label), QString::fromUtf8(s.key), &state,
            &models::preferences::MailPaneModel::changed, [this, key = s.key] { return state.attachmentSetting(key); },
            [this, key = s.key](bool on) { state.setAttachmentSetting(key, on); });
        add(toggle, s.tag, s.help ? models::preferences::mailPaneText(s.help) : QString());
    }

    // Row 11: the accounts and the clearing.
    reconfigure = new ui::PimButton(style, models::preferences::mailPaneText("Reconfigure accounts…"), std::nullopt,
                                    [this] { state.reconfigureAccounts(); });
    reconfigure->setObjectName("reconfigureAccounts");
    // Only opens the question; the model is called from the confirmation.
    auto* clear = new ui::PimButton(style, models::preferences::mailPaneText("Clear mail index"), std::nullopt,
                                    [this] { confirmClearMailIndex(); });
    clear->setObjectName("clearMailIndex");
    auto* accounts = rowLine({reconfigure, clear});
    accounts->layout()->setSpacing(8);
    // Added without `add`, so the row as a whole is not disabled with the others. showState()
    // applies the row's state to the reconfigure button alone, and the clear button stays usable.
    column->addWidget(numberedRow(
        style, accounts, static_cast<int>(Row::accountButtons),
        models::preferences::mailPaneText("Reopens the onboarding flow so you can adjust which mailboxes are "
                                          "indexed.")));
    column->addStretch(1);

    connect(&state, &models::preferences::MailPaneModel::changed, this, &MailPreferencesView::showState);
    // `this` as context ends the connection with the pane, so no alert comes from a pane that is
    // gone.
    connect(&state, &models::preferences::MailPaneModel::clearFailed, this, [] {
        ula::showAlert(models::preferences::mailPaneText("The mail index could not be cleared").toStdString(),
                       models::preferences::mailPaneText("Nothing was removed. Please try again later.").toStdString(),
                       models::preferences::mailPaneText("OK").toStdString(), ula::AlertStyle::warning);
    });
    // Icons are pixmaps already drawn in a colour, so a style change needs a full refresh to draw
    // them again.
    connect(&style, &style::PimStyle::styleChanged, this, &MailPreferencesView::showState);
    // Fills the widgets for the first time, as no signal has arrived yet.
    showState();
}

// The model runs only while the pane is shown. Qt also sends show and hide events when the window
// is restored or minimised, so start() and stop() can run many times in the life of one pane.
void MailPreferencesView::showEvent(QShowEvent* event) {
    TabItemView::showEvent(event);
    state.start();
}

void MailPreferencesView::hideEvent(QHideEvent* event) {
    TabItemView::hideEvent(event);
    state.stop();
}

// Writes the model's whole state into the widgets and reads nothing back from them, so it may run
// at any time after construction and repeatedly.
void MailPreferencesView::showState() {
    {
        // Without the blocker, setChecked() would emit `toggled` and send the model's own value
        // back to it as if the user had clicked. The inner scope restores the signals right after.
        const QSignalBlocker quiet(sourceToggle);
        sourceToggle->setChecked(state.sourceEnabled());
    }
    // Disabling a row also disables everything inside it, whatever the state of the single
    // controls.
    for (const auto& [row, tag] : rows) row->setEnabled(state.rowEnabled(tag));
    reconfigure->setEnabled(state.rowEnabled(models::preferences::MailPaneModel::Row::accountButtons));

    const auto line = state.statusLine();
    // Indexing has no symbol and so gets the spinner; waiting for the first sync gets the
    // hourglass; other states get the check mark, green only when up to date. The row is also
    // built for `none`, but the next statement then passes null and hides the line.
    const models::preferences::MailDetailRow statusRow{
        line.state == models::preferences::MailStatusLine::State::indexing              ? nullptr
        : line.state == models::preferences::MailStatusLine::State::waitingForFirstSync ? "hourglass"
                                                                                        : "checkmark.circle.fill",
        line.state == models::preferences::MailStatusLine::State::upToDate ? "green" : "secondary", line.text};
    statusLine->show(line.state == models::preferences::MailStatusLine::State::none ? nullptr : &statusRow);
    counts->setText(line.counts);
    counts->setVisible(!line.counts.isEmpty());

    // The success line is shown in every case, while the two problem lines below appear only when
    // the model has a text for them.
    const models::preferences::MailDetailRow success{"checkmark.circle.fill", "green", state.successText()};
    successRow->show(&success);
    const models::preferences::MailDetailRow empty{"exclamationmark.circle.fill", "orange", state.emptyBodyText()};
    emptyRow->show(empty.text.isEmpty() ? nullptr : &empty);
    const models::preferences::MailDetailRow error{"xmark.circle.fill", "red", state.extractionErrorText()};
    errorRow->show(error.text.isEmpty() ? nullptr : &error);
    // The rows stay in a local variable because the lines receive pointers into it. With one row,
    // the first line shows it and the remaining lines get null and hide; rows beyond the number of
    // lines are not displayed.
    const auto attachments = state.attachmentRows();
    for (std::size_t i = 0; i < attachmentLines.size(); ++i)
        attachmentLines[i]->show(i < attachments.size() ? &attachments[i] : nullptr);

    const auto office = state.officeStatus();
    noticeBox->setVisible(office.notice);
    noticeLine->setText(office.noticeLine);
    // The failed row, when shown, is the last and goes on the line with "Retry now".
    std::array<const models::preferences::MailDetailRow*, 3> cloud{};
    // With two rows and retry shown, row 0 goes to slot 0 and row 1 to slot 2, beside the button,
    // while slot 1 stays null and its line hides. Without retry the same rows take slots 0 and 1,
    // and the button's line hides. The array has three slots, so the model must not return more
    // than three rows.
    const std::size_t shownRows = office.cloudRows.size();
    for (std::size_t i = 0; i < shownRows; ++i)
        cloud[office.retryShown && i + 1 == shownRows ? cloud.size() - 1 : i] = &office.cloudRows[i];
    for (std::size_t i = 0; i < cloudLines.size(); ++i) cloudLines[i]->show(cloud[i]);

    // Has a visible effect only while the details row is enabled, because a child of a disabled
    // widget stays disabled.
    retryEmpty->setEnabled(state.retryEmptyBodiesEnabled());
    cleanupStale->setEnabled(state.cleanupStaleEnabled());

    // Keeps signals of the box quiet until the end of the function while the stored limit is
    // selected.
    const QSignalBlocker quiet(sizeLimit);
    sizeLimit->setCurrentIndex(state.sizeLimitIndex());
}

// Returns nothing about the outcome: the clearing runs in the confirm callback, and a failure is
// reported through the `clearFailed` connection made in the constructor. The cancel callback is
// empty, so cancelling changes nothing.
void MailPreferencesView::confirmClearMailIndex() {
    ula::showConfirmationAlert(
        models::preferences::mailPaneText("Clear mail index?").toStdString(),
        models::preferences::mailPaneText(
            "All indexed mail content will be removed. The next start will re-read your Apple Mail database "
            "from scratch.")
            .toStdString(),
        ula::AlertStyle::warning, models::preferences::mailPaneText("Clear mail index").toStdString(),
        models::preferences::mailPaneText("Cancel").toStdString(), true,
        [pane = QPointer<MailPreferencesView>(this)] {
            // The QPointer becomes null when the pane is destroyed, so an answer given after that
            // does nothing instead of using a deleted object.
            if (pane) pane->state.clearMailIndex();
        },
        {});
}

} // namespace trovix::preferences
