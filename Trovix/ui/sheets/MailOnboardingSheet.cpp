/*
 * Walks the user through three pages that end with the Apple Mail source being turned on: an
 * introduction, the choice of the Mail folder and the choice of mailboxes. The constructor builds
 * the pages once; afterwards the refresh methods bring the widgets in line with the state, and
 * showStep() switches between pages. The chosen folder goes into the shared bookmark, from which
 * the mailbox list is then loaded, and the mailbox choice goes into the settings. State has to be
 * changed before the matching refresh is called, since the refresh methods read it and nothing
 * watches it.
 */
#include "Trovix/ui/sheets/MailOnboardingSheet.hpp"

#include "Trovix/ui/sheets/SheetParts.hpp"

#include "Platform/SettingsStore.hpp"
#include "Trovix/mail/EnvelopeIndexReader.hpp"
#include "Trovix/mail/MailRootBookmark.hpp"
#include "Trovix/mail/MailRootChoice.hpp"
#include "Trovix/mail/indexer/AppleMailIndexer.hpp"
#include "Trovix/models/mail/MailDetailLoad.hpp"
#include "Trovix/ui/chrome/PimButton.hpp"
#include "UlaTools/Dispatch.hpp"
#include "UlaTools/Log.hpp"
#include "UlaViews/FollowLook.hpp"
#include "UlaViews/LabelText.hpp"
#include "UlaViews/StylePalette.hpp"

#include <QCheckBox>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QStyle>
#include <QVBoxLayout>


namespace trovix::ui {

namespace fs = std::filesystem;

namespace {

// How long after the sheet closed the mail source is turned on.
constexpr double onboardingEnableDelay = 0.2;

fs::path onboardingEnvelopeIndex(const fs::path& mailRoot) {
    return mailRoot / "V10" / "MailData" / "Envelope Index";
}

/// A colour of the style, read again at each change of look.
using StyleColour = std::function<ula::viewmodels::Color()>;

/// `widget`'s style sheet: `sheet` with the colour of `color()` as its
/// "%1", now and after every change of look.
void followColourSheet(QWidget* widget, QString sheet, StyleColour color) {
    // `sheet` must contain the marker %1 for the colour. HexArgb writes the alpha as well, which
    // the nearly transparent background of the grant box depends on.
    ula::views::followStyleSheet(widget, [sheet = std::move(sheet), color = std::move(color)] {
        return sheet.arg(ula::views::toQColor(color()).name(QColor::HexArgb));
    });
}

// The style sheet sets the colour alone, so size and weight stay with the font and callers may
// still adjust the font afterwards, as the step caption does.
QLabel* onboardingText(const QString& text, int pixelSize, StyleColour color, QFont::Weight weight = QFont::Normal) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    label->setFont(font);
    followColourSheet(label, QStringLiteral("color: %1"), std::move(color));
    return label;
}

// `column` is an output: it is pointed at the new page's layout so that the caller can add its own
// rows below the heading and body. The page has no parent yet and gets one when it is added to the
// stack.
QWidget* onboardingPage(const style::PimStyle& style, int step, const QString& title, const QString& body,
                        QVBoxLayout*& column, int spacing) {
    auto* page = new QWidget;
    column = new QVBoxLayout(page);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(spacing);
    auto* header = new QVBoxLayout;
    header->setSpacing(6);
    auto* caption =
        onboardingText(QObject::tr("STEP %1 / 3").arg(step), 11, [&style] { return style.tint(); }, QFont::DemiBold);
    caption->setObjectName(QString("mailOnboardingStep%1").arg(step));
    QFont captionFont = caption->font();
    captionFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    caption->setFont(captionFont);
    header->addWidget(caption);
    auto* heading = onboardingText(title, 22, [&style] { return style.primaryOrLabel(); }, QFont::DemiBold);
    heading->setObjectName("mailOnboardingTitle");
    header->addWidget(heading);
    column->addLayout(header);
    column->addWidget(onboardingText(body, 13, [&style] { return style.secondary(); }));
    return page;
}

// The height of the mailbox list: its rows, at most 220 pixels; past that it scrolls.
constexpr int mailboxListMaxHeight = 220;

// The mailbox list is as high as its rows, up to its limit: the height is
// asked of the rows' layout at every layout pass, never fixed from a hint
// taken before the rows were laid out.
class MailboxScrollArea : public QScrollArea {
public:
    QSize sizeHint() const override {
        // Rows of 80 pixels without a frame give a height of 80, and rows of 300 give 220 and a
        // scroll bar. Before a widget with a layout is set, the rows count as 0.
        const int rows = widget() && widget()->layout() ? widget()->layout()->sizeHint().height() : 0;
        return {QScrollArea::sizeHint().width(), std::min(mailboxListMaxHeight, rows + 2 * frameWidth())};
    }
    // With the minimum equal to the hint, the page's layout cannot squeeze the list below the
    // height of its rows or the limit.
    QSize minimumSizeHint() const override { return sizeHint(); }
};

// One mailbox: the label on one line, shortened in the middle to the row's
// width, the whole label as tool tip when shortened.
class MailboxCheckBox : public QCheckBox {
public:
    // The full label is kept as a member because the check box text is replaced by a shortened
    // form; shortening always starts again from the full one, so a wider row gets its text back.
    explicit MailboxCheckBox(QString label) : label(std::move(label)) {
        // The row's width comes from the list, never from its label.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setText(ula::views::plainLabel(this->label));
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QCheckBox::resizeEvent(event);
        // What is left for the text after the indicator, the gap beside it and 4 spare pixels: a
        // row of 300 with an indicator of 16 and a gap of 6 leaves 274. A very narrow row can make
        // this negative, hence the lower bound of 0 below.
        const int room = width() - style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this) -
                         style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, this) - 4;
        const QString shown = fontMetrics().elidedText(label, Qt::ElideMiddle, std::max(room, 0));
        setText(ula::views::plainLabel(shown));
        setToolTip(shown == label ? QString() : label);
    }

private:
    QString label;
};

// Empties `layout`. A widget may be the button whose click runs this: it
// leaves the sheet at once and is deleted later.
void clearOnboardingLayout(QLayout* layout) {
    // takeAt() hands over the item, so it is deleted here, while its widget is a separate object
    // that needs its own removal. Nested layouts are not descended into; the two layouts emptied
    // this way hold just widgets and stretches.
    while (auto* item = layout->takeAt(0)) {
        if (auto* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
}

} // namespace

// Builds the three pages and the button bar, then fills in the parts that depend on state. An
// empty `chooser` selects the built-in dialog; passing another one replaces the dialog without
// touching the rest of the sheet.
MailOnboardingSheet::MailOnboardingSheet(const style::PimStyle& style, models::sheets::SheetHost& host,
                                         platform::SettingsStore& settings, FolderChooser chooser, QWidget* parent)
    : QWidget(parent), style(style), host(host), settings(settings), chooser(std::move(chooser)) {
    // The parameter of the same name has been moved from, so the member has to be tested and set
    // through `this`.
    if (!this->chooser)
        this->chooser = [](QWidget* owner) -> std::optional<fs::path> {
            QFileDialog dialog(owner, tr("Select the Mail folder copied or mounted from your Mac (the one holding V10)."));
            dialog.setFileMode(QFileDialog::Directory);
            // Native dialogs may ignore the directory filter, so Qt's own dialog is used, where
            // the filter below can list hidden folders too.
            dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
            dialog.setFilter(QDir::AllDirs | QDir::Hidden | QDir::NoDotAndDotDot);
            dialog.setLabelText(QFileDialog::Accept, tr("Grant Access"));
            dialog.setDirectory(QDir::homePath());
            // An empty result means that nothing was picked; chooseMailFolder() then leaves the
            // access state as it was.
            if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
            return fs::path(dialog.selectedFiles().front().toStdString());
        };
    setFixedSize(640, 520);
    useSheetBackground(this, style);
    // Escape is the sheet's Cancel, on every page.
    addCloseKey(this, style, host, CloseTiming::atOnce, QString());
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // The order in which the pages are added below matters: showStep() uses step minus 1 as the
    // index.
    pages = new QStackedLayout;
    outer->addLayout(pages, 1);

    // Page 1: what happens to the mail.
    QVBoxLayout* column = nullptr;
    auto* intro = onboardingPage(style, 1, tr("Add Apple Mail to search"),
                                 tr("Trovix reads your local Apple Mail database to make messages and attachments "
                                    "searchable. Indexing, text recognition and search run locally on this computer."),
                                 column, 20);
    auto* bullets = new QVBoxLayout;
    bullets->setSpacing(12);
    const std::pair<const char*, QString> rows[] = {
        {"lock.shield", tr("The search index for your emails is stored on this computer.")},
        {"icloud.slash", tr("The text, sender and subject of your emails stay on this computer.")},
        {"doc.text.magnifyingglass", tr("PDF and image attachments are OCRed alongside the body.")},
        {"cloud.fill", tr("Office attachments (DOCX/XLSX/PPTX/…) are only searched if you turn on the conversion on "
                          "our server in the settings and accept its terms.")},
        {"checkmark.shield", tr("GDPR-compliant by design — you can disable Apple Mail anytime.")},
    };
    for (const auto& [symbol, text] : rows) {
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        auto* icon = symbolLabel(symbol, 16, ula::views::toQColor(style.tint()), nullptr);
        icon->setFixedWidth(22);
        icon->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        row->addWidget(icon, 0, Qt::AlignTop);
        row->addWidget(onboardingText(text, 13, [&style] { return style.primaryOrLabel(); }), 1);
        bullets->addLayout(row);
    }
    column->addLayout(bullets);
    column->addStretch(1);
    pages->addWidget(intro);

    // Page 2: the Mail folder.
    auto* grant = onboardingPage(style, 2, tr("Grant access to your Mail folder"),
                                 tr("Pick the Mail folder you copied or mounted from your Mac (the folder holding V10) "
                                    "in the next dialog. The choice is remembered across restarts."),
                                 column, 20);
    auto* box = new QFrame;
    box->setObjectName("mailOnboardingGrantBox");
    // The selector names the box, so the background and the rounding do not spread to the labels
    // inside it.
    followColourSheet(box, QStringLiteral("#mailOnboardingGrantBox { background: %1; border-radius: 8px; }"),
                      [&style] { return style.secondary().withAlpha(0.08); });
    auto* boxRow = new QHBoxLayout(box);
    boxRow->setContentsMargins(12, 12, 12, 12);
    boxRow->setSpacing(10);
    // The symbol, the status text and the error text start empty; refreshGrant() fills them at the
    // end of the constructor.
    grantSymbol = new QLabel;
    boxRow->addWidget(grantSymbol, 0, Qt::AlignTop);
    auto* boxText = new QVBoxLayout;
    boxText->setSpacing(2);
    grantText = onboardingText({}, 13, [&style] { return style.primaryOrLabel(); }, QFont::Medium);
    grantText->setObjectName("mailOnboardingStatus");
    grantPath = onboardingText("~/Library/Mail", 11, [&style] { return style.secondary(); });
    QFont mono = grantPath->font();
    mono.setFamily("monospace");
    grantPath->setFont(mono);
    boxText->addWidget(grantText);
    boxText->addWidget(grantPath);
    boxRow->addLayout(boxText, 1);
    column->addWidget(box);
    errorRow = new QWidget;
    auto* errorLayout = new QHBoxLayout(errorRow);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    errorLayout->setSpacing(8);
    errorLayout->addWidget(symbolLabel("exclamationmark.triangle.fill", 14,
                                       ula::views::statusColor(ula::views::StatusColor::orange), nullptr),
                           0, Qt::AlignTop);
    errorText = onboardingText({}, 12, [&style] { return style.secondary(); });
    errorText->setObjectName("mailOnboardingError");
    errorLayout->addWidget(errorText, 1);
    column->addWidget(errorRow);
    column->addStretch(1);
    pages->addWidget(grant);

    // Page 3: the mailboxes.
    auto* picker = onboardingPage(style, 3, tr("Pick accounts to index"),
                                  tr("By default all accounts are indexed. Uncheck 'All accounts' if you want to limit "
                                     "indexing to specific mailboxes."),
                                  column, 16);
    allAccounts = new QCheckBox(tr("All accounts"));
    allAccounts->setObjectName("mailOnboardingAllAccounts");
    // Checked before the signal is connected: the handler rebuilds the mailbox list and the button
    // bar, which do not exist yet at this point.
    allAccounts->setChecked(true);
    connect(allAccounts, &QCheckBox::toggled, this, [this](bool on) {
        allAccountsSelected = on;
        // Turning the switch on forgets the individual ticks, so turning it off again starts with
        // no mailbox selected and the Enable button disabled.
        if (on) selectedMailboxIds.clear();
        refreshMailboxes();
        refreshButtons();
    });
    column->addWidget(allAccounts);
    // While the switch is off: a divider, 4 pixels clear above and below, then the list.
    mailboxDivider = new QWidget;
    auto* dividerSpace = new QVBoxLayout(mailboxDivider);
    dividerSpace->setContentsMargins(0, 4, 0, 4);
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    dividerSpace->addWidget(line);
    mailboxDivider->setVisible(false);
    column->addWidget(mailboxDivider);
    mailboxArea = new QWidget;
    mailboxList = new QVBoxLayout(mailboxArea);
    mailboxList->setContentsMargins(0, 4, 8, 4);
    mailboxList->setSpacing(6);
    mailboxScroll = new MailboxScrollArea;
    mailboxScroll->setObjectName("mailOnboardingMailboxes");
    // The rows take the width of the visible area instead of their own, which together with the
    // missing horizontal scroll bar makes long labels shorten rather than run out of sight.
    mailboxScroll->setWidgetResizable(true);
    mailboxScroll->setFrameShape(QFrame::NoFrame);
    mailboxScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mailboxScroll->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    mailboxScroll->setWidget(mailboxArea);
    column->addWidget(mailboxScroll);
    column->addStretch(1);
    pages->addWidget(picker);

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    outer->addWidget(divider);
    auto* bar = new QWidget;
    buttonBar = new QHBoxLayout(bar);
    buttonBar->setContentsMargins(28, 16, 28, 16);
    buttonBar->setSpacing(8);
    outer->addWidget(bar);
    // These two calls come last because they use the grant widgets, the page stack and the button
    // bar created above.
    refreshGrant();
    showStep(1);
}

// Reads the mailboxes from the index below `mailRoot` and returns them in the reader's order. A
// failure is logged and gives an empty list, even if some rows had already been read, so callers
// cannot tell it from an index without mailboxes.
std::vector<MailOnboardingSheet::MailboxOption> MailOnboardingSheet::loadMailboxes(const fs::path& mailRoot) {
    std::vector<MailboxOption> result;
    try {
        trovix::mail::EnvelopeIndexReader reader(onboardingEnvelopeIndex(mailRoot));
        for (const auto& row : reader.mailboxes()) {
            std::string label = models::mail::mailboxLabel(row.url);
            // A known count is appended after a middle dot, as in " · 42"; a known count of zero
            // is shown too, and a missing one leaves the label alone.
            if (row.totalCount) label += " \u00B7 " + std::to_string(*row.totalCount);
            result.push_back({row.rowid, std::move(label)});
        }
    } catch (const std::exception& failure) {
        ula::logMessage(std::string("MailOnboardingSheet: failed to load mailboxes: ") + failure.what());
        return {};
    }
    return result;
}

// The step is stored before the buttons are rebuilt, because refreshButtons() picks them by step_.
// The page index is clamped to 0 to 2, so step 3 shows index 2.
void MailOnboardingSheet::showStep(int step) {
    step_ = step;
    pages->setCurrentIndex(std::clamp(step, 1, 3) - 1);
    refreshButtons();
}

// Runs the folder choice and records the outcome. An earlier error is cleared and the page
// refreshed first, so the old message is gone while the dialog is open and stays gone if the user
// cancels.
void MailOnboardingSheet::chooseMailFolder() {
    error.reset();
    refreshGrant();
    const auto folder = chooser(this);
    if (!folder) return;
    // The same rule as the API's mail setup: a Mail folder by its real path.
    const auto choice = trovix::mail::MailRootChoice::of(*folder);
    using Verdict = trovix::mail::MailRootChoice::Verdict;
    if (choice.verdict == Verdict::notAMailFolder)
        error = tr("Please pick the Mail folder copied or mounted from your Mac: the folder that holds V10.");
    else if (choice.verdict == Verdict::notAFolder)
        error = tr("The selected folder is not readable. Try again or grant Full Disk Access in System Settings.");
    // The folder is saved only past this point, so a rejected one leaves the bookmark and
    // `granted` untouched and the refresh merely shows the message.
    if (!choice.accepted()) {
        refreshGrant();
        return;
    }
    // continueToMailboxes() later takes the mail root from this same shared bookmark, so the
    // folder has to be active before the Next button appears.
    trovix::mail::MailRootBookmark::shared().saveAndActivate(choice.folder);
    granted = true;
    refreshGrant();
    // With `granted` set, this swaps the Choose button for Next. That removes the very button
    // whose click led here, which is why clearing the bar defers the deletion.
    refreshButtons();
}

// Loads the list anew each time the user moves on from page 2, then shows it. Ticks made earlier
// survive a trip back, since they are kept by id in selectedMailboxIds and not in the check boxes.
void MailOnboardingSheet::continueToMailboxes() {
    options = loadMailboxes(trovix::mail::MailRootBookmark::shared().mailRoot());
    // Without mailboxes there is nothing to pick from, so the choice falls back to all accounts.
    // Checking the box runs its toggled handler, which also clears old ticks; the next line sets
    // the flag for the case where the box was already checked and no signal is sent.
    if (options.empty() && !allAccounts->isChecked()) allAccounts->setChecked(true);
    if (options.empty()) allAccountsSelected = true;
    refreshMailboxes();
    showStep(3);
}

// Stores the choice, closes the sheet and turns the source on after a short delay. The choice has
// to be stored before the source is turned on, and a failed store ends the method early.
void MailOnboardingSheet::enableAppleMail() {
    // An empty array stands for all accounts. Otherwise the ids are stored as strings: mailboxes 3
    // and 17 become "3" and "17".
    nlohmann::json accounts = nlohmann::json::array();
    if (!allAccountsSelected)
        for (const auto id : selectedMailboxIds) accounts.push_back(std::to_string(id));
    try {
        settings.set(trovix::mail::AppleMailIndexer::selectionKey, accounts);
    } catch (const platform::SettingsError& error) {
        // Without the choice stored the indexer would read other mailboxes:
        // the sheet stays, with the choice, and nothing is turned on.
        ula::logMessage(std::string("[MailOnboarding] the mailbox choice was not stored: ") + error.what());
        return;
    }
    host.closeSheet();
    // The callback captures the host and not the sheet, because the sheet may be gone when the
    // delay ends; the host has to live at least that long.
    ula::runOnMainQueue(onboardingEnableDelay, false, [&host = host] { host.enableAppleMailSource(); });
}

// Brings the grant box and the error row of page 2 in line with `granted` and `error`. It leaves
// the button bar alone, so a change of `granted` needs refreshButtons() as well.
void MailOnboardingSheet::refreshGrant() {
    const QColor tint = ula::views::toQColor(style.tint());
    grantSymbol->setPixmap(symbolLabel(granted ? "checkmark.circle.fill" : "lock.shield", 18,
                                       granted ? ula::views::statusColor(ula::views::StatusColor::green) : tint,
                                       nullptr)
                               ->pixmap(Qt::ReturnByValue));
    grantText->setText(granted ? tr("Access granted.") : tr("Waiting for folder access."));
    grantPath->setVisible(!granted);
    errorRow->setVisible(error.has_value());
    errorText->setText(error.value_or(QString()));
}

// Rebuilds the rows from `options` and selectedMailboxIds. While all accounts are selected, the
// list is left empty and hidden.
void MailOnboardingSheet::refreshMailboxes() {
    clearOnboardingLayout(mailboxList);
    mailboxDivider->setVisible(!allAccountsSelected);
    mailboxScroll->setVisible(!allAccountsSelected);
    if (allAccountsSelected) return;
    // Reached when the user unchecks the switch although no mailbox was found: the note takes the
    // place of the rows, and the loop below adds nothing.
    if (options.empty()) {
        auto* none = onboardingText(tr("No mailboxes detected. Indexing will start across all accounts once Apple "
                                       "Mail finishes its first sync."),
                                    12, [this] { return style.secondary(); });
        none->setObjectName("mailOnboardingNoMailboxes");
        mailboxList->addWidget(none);
    }
    for (const auto& option : options) {
        auto* box = new MailboxCheckBox(QString::fromStdString(option.label));
        box->setObjectName("mailOnboardingMailbox");
        box->setProperty("mailboxId", static_cast<qlonglong>(option.id));
        QFont font = box->font();
        font.setPixelSize(12);
        box->setFont(font);
        ula::views::followTextColor(box, [this] { return ula::views::toQColor(style.secondary()); });
        // The tick is restored before the signal is connected, so rebuilding the list does not run
        // the handler and rebuild the buttons for each ticked row.
        box->setChecked(selectedMailboxIds.contains(option.id));
        // The id is copied into the handler because `option` refers to an element of `options`,
        // which is replaced when the list is loaded again.
        connect(box, &QCheckBox::toggled, this, [this, id = option.id](bool on) {
            if (on)
                selectedMailboxIds.insert(id);
            else
                selectedMailboxIds.erase(id);
            refreshButtons();
        });
        mailboxList->addWidget(box);
    }
    mailboxList->addStretch(1);
    // Shown at once (not on a later turn of the event loop), so the list's
    // height counts them from the first layout on.
    for (int i = 0; i < mailboxList->count(); ++i)
        if (auto* row = mailboxList->itemAt(i)->widget()) row->show();
    // The height hint depends on the rows just added, so the surrounding layout is told to ask for
    // it again.
    mailboxScroll->updateGeometry();
}

// Rebuilds the whole bar for the current step: Back from page 2 on, then Cancel, and at the right
// end the step's main button. It has to run after a change of step_, `granted` or the mailbox
// choice.
void MailOnboardingSheet::refreshButtons() {
    clearOnboardingLayout(buttonBar);
    const auto link = [this](const QString& text, const char* name, std::function<void()> action) {
        auto* button = new QPushButton(text);
        button->setObjectName(name);
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        followColourSheet(button, QStringLiteral("color: %1; border: none"), [this] { return style.secondary(); });
        connect(button, &QPushButton::clicked, this, std::move(action));
        buttonBar->addWidget(button);
    };
    const auto last = [this](const QString& text, int width, const char* name, std::function<void()> action) {
        // The stretch pushes the main button to the right edge, so this has to be called after the
        // links on the left have been added.
        buttonBar->addStretch(1);
        auto* button = new PimButton(style, text, width, std::move(action));
        button->setObjectName(name);
        buttonBar->addWidget(button);
        return button;
    };
    if (step_ == 2 || step_ >= 3) {
        auto* back = new QPushButton(symbolLabel("chevron.left", 12, ula::views::toQColor(style.secondary()), nullptr)
                                         ->pixmap(Qt::ReturnByValue),
                                     tr("Back"));
        back->setObjectName("mailOnboardingBack");
        back->setFlat(true);
        followColourSheet(back, QStringLiteral("color: %1; border: none"), [this] { return style.secondary(); });
        // Back leads from page 2 to page 1 and from page 3 to page 2.
        const int previous = step_ == 2 ? 1 : 2;
        connect(back, &QPushButton::clicked, this, [this, previous] { showStep(previous); });
        buttonBar->addWidget(back);
    }
    link(tr("Cancel"), "mailOnboardingCancel", [this] { host.closeSheet(); });
    if (step_ == 1) {
        last(tr("Next"), 140, "mailOnboardingNext", [this] { showStep(2); });
    } else if (step_ == 2) {
        // Next appears only once a folder was accepted, so page 3 is not reached without one;
        // coming back to page 2 later shows Next straight away.
        if (granted)
            last(tr("Next"), 140, "mailOnboardingNext", [this] { continueToMailboxes(); });
        else
            last(tr("Choose Mail folder…"), 200, "mailOnboardingChoose", [this] { chooseMailFolder(); });
    } else {
        auto* enable = last(tr("Enable Apple Mail"), 200, "mailOnboardingEnable", [this] { enableAppleMail(); });
        // With the switch off, at least one mailbox must be ticked. Otherwise enableAppleMail()
        // would store an empty array, the same value as for all accounts.
        enable->setEnabled(allAccountsSelected || !selectedMailboxIds.empty());
    }
}

} // namespace trovix::ui
