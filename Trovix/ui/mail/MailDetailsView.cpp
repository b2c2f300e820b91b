/*
 * Shows one mail as a header, a body and a row of actions, stacked in one layout. reload() shows
 * what the item itself knows and loads the rest on a background queue; apply() then fills the
 * header fields and hands the indexed content to the navigator, whose signals lead back to
 * rebuildBody(). The attachments come from a separate job that rebuilds the action row. The three
 * parts are replaced by new widgets when their data changes, except that the hit text view is
 * updated in place while its key stays the same. Load results are dropped when the view is gone or
 * loadGeneration has moved on.
 */
#include "Trovix/ui/mail/MailDetailsView.hpp"

#include "Trovix/models/mail/MailAttachmentFiles.hpp"
#include "Trovix/ui/mail/MailAttachmentPageView.hpp"
#include "Trovix/ui/mail/MailHitBar.hpp"
#include "Trovix/ui/mail/MailHitTextView.hpp"

#include "Trovix/mail/MailReveal.hpp"
#include "Trovix/mail/MailRootBookmark.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"
#include "Trovix/ui/chrome/PimButton.hpp"
#include "UlaTools/Dispatch.hpp"
#include "UlaTools/UrlHelpers.hpp"
#include "UlaViews/AlertBox.hpp"
#include "UlaViews/ColorHelpers.hpp"
#include "UlaViews/FlowLayout.hpp"
#include "UlaViews/FollowLook.hpp"
#include "UlaViews/OpenWithView.hpp"
#include "UlaViews/OutsideText.hpp"
#include "UlaViews/PopupPlacement.hpp"
#include "UlaViews/StylePalette.hpp"
#include "UlaViews/SymbolIcons.hpp"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScreen>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

namespace trovix::ui::mail {

namespace fs = std::filesystem;
using trovix::mail::MailAttachmentItem;
using trovix::mail::MailAttachmentRef;

namespace {

// The form #AARRGGBB keeps the alpha value, and Qt style sheets read it.
QString detailColor(const ula::viewmodels::Color& color) {
    return ula::views::toQColor(color).name(QColor::HexArgb);
}

/// A label of outside text in `color()`, read again at each change of look.
QLabel* detailLabel(const QString& text, int pixelSize, std::function<ula::viewmodels::Color()> color,
                    QFont::Weight weight = QFont::Normal) {
    auto* label = new QLabel(ula::views::withBreakPoints(text));
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    label->setFont(font);
    // The colour comes as a function and not as a value, so the style sheet can be built again
    // with the colour of the new look.
    ula::views::followStyleSheet(label,
                                 [color = std::move(color)] { return QString("color: %1").arg(detailColor(color())); });
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// A message identifier has no spaces, so a label would never wrap it and a
// narrow pane would cut it off: a zero-width space after each separator
// gives the line places to break. Only for showing; Copy copies the id.
QString breakableIdentifier(QString text) {
    // Static, so the pattern is compiled once. The hyphen stands last in the brackets and is
    // therefore a literal and not a range; \1 puts the separator back in front of the break.
    static const QRegularExpression separators(QStringLiteral("([/<>@._-])"));
    return text.replace(separators, QStringLiteral("\\1\u200B"));
}

// A symbol and a text, for the body's notices.
QWidget* detailNotice(const char* symbol, const QString& text, std::function<QColor()> color,
                      const QString& objectName) {
    auto* row = new QWidget;
    row->setObjectName(objectName);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel;
    // The lambda keeps the symbol pointer and not a copy of its text, so callers must pass a
    // string that lasts, such as the literals used below.
    ula::views::followLook(
        icon, [icon, symbol, color] { icon->setPixmap(ula::views::symbolIcon(symbol, color()).pixmap(16, 16)); });
    auto* label = new QLabel(text);
    label->setObjectName(objectName + "Text");
    label->setWordWrap(true);
    ula::views::followStyleSheet(label, [color] { return QString("color: %1").arg(color().name(QColor::HexArgb)); });
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addWidget(label, 1);
    return row;
}

} // namespace

// The view reaches Apple Mail, the file dialog and the mail folder through these functions, so a
// caller can pass others to the constructor. listAttachments is called on a background queue and
// must not touch widgets; the others are called directly by the view.
MailDetailsView::Actions MailDetailsView::defaultActions() {
    return {
        .openMail = [](const std::string& id) { trovix::mail::openMailInAppleMail(id); },
        .revealMail = [](const std::string& id) { trovix::mail::revealMailInFinder(id); },
        .listAttachments = [](const std::string& id) { return trovix::mail::listMailAttachments(id, true); },
        .chooseFolder = [](QWidget* parent) -> std::optional<fs::path> {
            const auto folder = QFileDialog::getExistingDirectory(parent, QString(), QString(),
                                                                  QFileDialog::ShowDirsOnly);
            // A cancelled dialog gives an empty path, which is passed on as no folder.
            if (folder.isEmpty()) return std::nullopt;
            return fs::path(folder.toStdString());
        },
        .mailRoot = [] { return trovix::mail::MailRootBookmark::shared().mailRoot(); },
    };
}

// Sets up the look, the shortcuts and the signal connections first, then starts the two loads.
MailDetailsView::MailDetailsView(const PimItem& item, const style::PimStyle& style, state::GlobalStateViewModel& gs,
                                 models::mail::MailHitNavigator& navigator, Actions actions, QWidget* parent)
    : QWidget(parent), pimItem(item), style(style), gs(gs), navigator(navigator), actions(std::move(actions)),
      lifetime(std::make_shared<MailDetailsView*>(this)) {
    setObjectName("mailDetails");
    // Without this the window colour set in the palette below would not be painted for a child
    // widget.
    setAutoFillBackground(true);
    ula::views::followLook(this, [this] {
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, ula::views::toQColor(this->style.background()));
        setPalette(palette);
        // The body's texts in the colours of the look now (the hit text
        // view keeps its colours until it is given new ones).
        rebuildBody();
    });
    layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);

    nextHit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_G), this, [this] { this->navigator.step(+1); });
    previousHit = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_G), this,
                                [this] { this->navigator.step(-1); });
    // The window context lets the keys work wherever the focus is in the window, not just inside
    // this view.
    for (auto* shortcut : {nextHit, previousHit}) shortcut->setContext(Qt::WindowShortcut);

    // A new search changes the hits but not the mail, so the indexed content is searched again
    // without another load.
    connect(&gs, &state::GlobalStateViewModel::searchParametersSubject, this, [this] { reloadHits(); });
    // The four signals share one slot. rebuildBody() compares its key to decide whether the change
    // needs new widgets.
    for (auto signal : {&models::mail::MailHitNavigator::externalIdChanged, &models::mail::MailHitNavigator::modelChanged,
                        &models::mail::MailHitNavigator::modeChanged, &models::mail::MailHitNavigator::currentIndexChanged})
        connect(&navigator, signal, this, [this] {
            rebuildBody();
            updateShortcuts();
        });

    // The order matters: reload() raises loadGeneration and loadAttachments() captures it. The
    // other way round, the attachment result would carry the old number and be dropped.
    reload();
    loadAttachments();
}

MailDetailsView::~MailDetailsView() = default;

// Puts the view back into the loading state. Until the result arrives, the file name serves as
// subject and the file's modification date as date received.
void MailDetailsView::reload() {
    // Numbers the runs: if a second reload() sets it to 2 while the first is still loading, the
    // first result arrives with 1 and is ignored.
    ++loadGeneration;
    loading = true;
    loadError.reset();
    foundInIndex = false;
    headerSubject = QString::fromStdString(pimItem.fileName());
    headerDateReceived = pimItem.fileModifiedDate();
    headerRecipient.clear();
    // On the first run the order counts: rebuildBody() returns without a header and inserts at
    // index 1, and rebuildActions() appends at the end.
    rebuildHeader();
    rebuildBody();
    rebuildActions();
    updateShortcuts();

    std::weak_ptr<MailDetailsView*> alive = lifetime;
    const auto generation = loadGeneration;
    // The identifier and the mail root are read while the job is being created, so the work itself
    // uses no member of the view.
    ula::runOnBackgroundQueue(
        ula::QualityOfService::userInitiated, 0, true,
        [id = pimItem.urlString(), root = actions.mailRoot()] { return models::mail::loadMailDetail(id, root); },
        [alive, generation](models::mail::MailDetailLoad load) {
            const auto self = alive.lock();
            // The lifetime check has to come first, because the generation is read through the
            // view.
            if (!self || (*self)->loadGeneration != generation) return;
            (*self)->apply(load);
        });
}

// Takes over the result of the load. After a failure just the subject, if there is one, is used
// and loadError decides what the body shows.
void MailDetailsView::apply(const models::mail::MailDetailLoad& load) {
    loading = false;
    if (load.subject) headerSubject = QString::fromStdString(*load.subject);
    switch (load.failure) {
    case models::mail::MailDetailLoad::Failure::envelopeUnreadable:
        loadError = tr("Apple Mail database not readable.");
        break;
    case models::mail::MailDetailLoad::Failure::noMetadata:
        loadError = tr("No metadata for ") + QString::fromStdString(pimItem.urlString());
        break;
    case models::mail::MailDetailLoad::Failure::none:
        headerSender = QString::fromStdString(load.sender);
        headerRecipient = QString::fromStdString(load.recipient);
        headerMailboxLabel = QString::fromStdString(load.mailboxLabel);
        // Without a date in the result, the file's modification date from reload() stays.
        if (load.dateReceived) headerDateReceived = load.dateReceived;
        foundInIndex = load.foundInIndex;
        // Only the shown text of an indexed mail is shortened. indexedContent is stored as it
        // came, so hits are looked up in the untruncated content.
        headerSummary = QString::fromStdString(
            load.foundInIndex ? models::mail::truncatedForDisplay(load.summary, models::mail::mailDisplayLimit,
                                                    tr("[… truncated — the full text remains searchable]").toStdString())
                              : load.summary);
        if (load.indexedContent) indexedContent = load.indexedContent;
        break;
    }
    rebuildHeader();
    rebuildBody();
    // Runs after rebuildBody(), so the text is already visible; a signal from the navigator then
    // rebuilds the body with the hits.
    if (load.foundInIndex) reloadHits();
    Q_EMIT loaded();
}

// Gives an empty query outside the search state or when there are no parameters, so a mail opened
// in another way is loaded without search words.
std::string MailDetailsView::hitQuery() const {
    if (gs.userinterfaceState() != models::search::UserinterfaceStates::search) return {};
    const auto parameters = gs.searchParameters();
    return parameters ? parameters->searchText : std::string();
}

void MailDetailsView::reloadHits() {
    // Before the content has arrived there is nothing to search. A query changed in the meantime
    // isn't lost, as apply() comes back here and hitQuery() reads the current one.
    if (!indexedContent) return;
    navigator.load(pimItem.urlString(), *indexedContent, hitQuery());
}

// The navigator is handed in from outside and can still hold another mail, so its identifier is
// compared before its model is used. Sections may exist without a single hit; the body then shows
// the hit text view without the bar.
bool MailDetailsView::hitsAreForThisMail() const {
    return navigator.externalId() == pimItem.urlString() && !navigator.model().sections.empty();
}

// Stepping needs at least one hit of this mail. Otherwise the key combinations are switched off
// and stay free for other uses in the window.
void MailDetailsView::updateShortcuts() {
    const bool enabled = hitsAreForThisMail() && !navigator.model().hits.empty();
    nextHit->setEnabled(enabled);
    previousHit->setEnabled(enabled);
}

// Builds the header anew from the header fields. An empty sender, recipient or date line gets no
// label, so no gap is left for it.
void MailDetailsView::rebuildHeader() {
    auto* fresh = new QWidget;
    fresh->setObjectName("mailDetailsHeader");
    auto* column = new QVBoxLayout(fresh);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    auto* envelope = new QLabel;
    ula::views::followLook(envelope, [this, envelope] {
        envelope->setPixmap(ula::views::symbolIcon("envelope.fill", ula::views::toQColor(style.tint())).pixmap(28, 28));
    });
    top->addWidget(envelope, 0, Qt::AlignTop);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(4);
    // A mail can have a subject that is present but empty; the file name then takes its place.
    auto* subject = detailLabel(headerSubject.isEmpty() ? QString::fromStdString(pimItem.fileName()) : headerSubject,
                                18, [this] { return style.primaryOrLabel(); }, QFont::DemiBold);
    subject->setObjectName("mailSubject");
    subject->setWordWrap(true);
    lines->addWidget(subject);
    if (!headerSender.isEmpty()) {
        auto* from = detailLabel(tr("From: ") + headerSender, 13, [this] { return style.secondary(); });
        from->setObjectName("mailFrom");
        from->setWordWrap(true);
        lines->addWidget(from);
    }
    if (!headerRecipient.isEmpty()) {
        auto* to = detailLabel(tr("To: ") + headerRecipient, 13, [this] { return style.secondary(); });
        to->setObjectName("mailTo");
        to->setWordWrap(true);
        lines->addWidget(to);
    }
    // The parts are collected first and joined later, so the dot appears only when both the date
    // and the mailbox are known.
    QStringList dateLine;
    if (headerDateReceived) {
        // The time point is converted to milliseconds since the epoch, which QDateTime shows in
        // local time.
        const auto shown = QDateTime::fromMSecsSinceEpoch(
            std::chrono::duration_cast<std::chrono::milliseconds>(headerDateReceived->time_since_epoch()).count());
        const QLocale locale;
        dateLine << locale.toString(shown.date(), QLocale::ShortFormat) + " " +
                        locale.toString(shown.time(), QLocale::ShortFormat);
    }
    if (!headerMailboxLabel.isEmpty()) dateLine << headerMailboxLabel;
    if (!dateLine.isEmpty()) {
        auto* date = detailLabel(dateLine.join(QString::fromUtf8("  \u00B7  ")), 12,
                                 [this] { return style.secondary(); });
        date->setObjectName("mailDate");
        date->setWordWrap(true);
        lines->addWidget(date);
    }
    top->addLayout(lines, 1);
    column->addLayout(top);
    auto* id = detailLabel(breakableIdentifier(QString::fromStdString(pimItem.urlString())), 11,
                           [this] { return style.secondary(); });
    id->setObjectName("mailExternalId");
    id->setWordWrap(true);
    id->setMinimumWidth(1); // a wrapped label would otherwise ask for a third of its text's width
    // With the horizontal size hint ignored, a long identifier can't push the pane wider; it wraps
    // to the width it is given.
    id->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QFont mono = id->font();
    mono.setFamily("monospace");
    id->setFont(mono);
    column->addWidget(id);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    ula::views::followStyleSheet(divider, [this] { return QString("color: %1").arg(detailColor(style.secondary())); });
    column->addWidget(divider);

    if (header) {
        layout->replaceWidget(header, fresh);
        // deleteLater() frees the old header only once control is back in the event loop, so it is
        // hidden at once and doesn't show beside the new one.
        header->hide();
        header->deleteLater();
    } else {
        layout->insertWidget(0, fresh);
    }
    header = fresh;
    header->show();
}

// Chooses what the body shows, in this order: the load error, the progress bar, the hit views, the
// plain text, the notice for a mail without text, and the notice for missing content. An earlier
// case hides the later ones.
void MailDetailsView::rebuildBody() {
    // The look callback is registered in the constructor before the header and the layout exist,
    // so a call that early has to end here.
    if (!header) return;
    const QColor secondary = ula::views::toQColor(style.secondary());
    const auto secondaryColor = [this] { return ula::views::toQColor(style.secondary()); };
    QColor mark = ula::views::toQColor(style.markColor(style::MarkColor::ocrRectsColor));
    // Both mark colours are translucent so the text stays legible; the current hit is twice as
    // strong, 0.7 against 0.35.
    mark.setAlphaF(0.35f);
    QColor currentMark = ula::views::toQColor(style.markColor(style::MarkColor::animatedOcrRectsColor));
    currentMark.setAlphaF(0.7f);
    const MailHitTextView::Colors hitColors{secondary, ula::views::toQColor(style.primaryOrLabel()), mark, currentMark};
    const auto currentHitId = [this]() -> std::optional<int> {
        const auto hit = navigator.currentHit();
        return hit ? std::optional<int>(hit->id) : std::nullopt;
    };

    // What the body shows; the same hit text view is kept while only the current hit moves.
    QString key;
    const auto section = navigator.currentSection();
    // The hit views need a finished load, some text and a navigator that holds this mail. If one
    // is missing, the cases below show the plain text or a notice.
    const bool hitViews = !loadError && !loading && !headerSummary.isEmpty() && hitsAreForThisMail();
    // In page mode a section without a page target, or no current section, falls back to the text
    // view.
    const bool pageMode =
        hitViews && navigator.mode() == models::mail::MailHitNavigator::Mode::page && section && section->pageTarget();
    // Examples are "hits:1:text" and "hits:1:page:3:7" for hit 7 in section 3, with -1 for no
    // current hit. The first number tells whether there is a hit bar. The hit is part of the page
    // key but not of the text key, so a step builds a new page view but keeps the text view.
    if (hitViews)
        key = QString("hits:%1:%2").arg(navigator.model().hits.empty() ? 0 : 1).arg(
            pageMode ? QString("page:%1:%2").arg(section->id).arg(currentHitId().value_or(-1)) : QString("text"));
    // hitText is set only while the text view is the body, so page mode doesn't end here. A change
    // of look does in text mode, and update() hands the new colours over.
    if (!key.isEmpty() && key == bodyKey && hitText) {
        hitText->update(navigator.model(), currentHitId(), hitColors);
        return;
    }
    bodyKey = key;

    auto* fresh = new QWidget;
    fresh->setObjectName("mailBody");
    auto* column = new QVBoxLayout(fresh);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // The old text view goes away with the old body below, so the pointer must not outlive it.
    hitText = nullptr;
    if (loadError) {
        column->addWidget(detailNotice(
            "exclamationmark.triangle", *loadError,
            [] { return ula::views::statusColor(ula::views::StatusColor::orange); }, "mailLoadError"));
        column->addStretch(1);
    } else if (loading) {
        auto* progress = new QProgressBar;
        progress->setObjectName("mailLoading");
        progress->setRange(0, 0);
        progress->setMaximumWidth(120);
        column->addWidget(progress);
        column->addStretch(1);
    } else if (hitViews) {
        // Sections without hits leave nothing to step through, so the bar is left out.
        if (!navigator.model().hits.empty()) column->addWidget(new MailHitBar(style, navigator));
        if (pageMode) {
            std::optional<int> mark;
            // Counts the hits of this section with a smaller id to get the position of the current
            // one: with ids 4, 7 and 9 in the section and 7 current, the mark is 1. The canvas
            // compares this number with the position in the page's marks. Without a current hit it
            // stays empty and no mark is emphasised.
            if (const auto hit = navigator.currentHit()) {
                mark = 0;
                for (const auto& other : navigator.model().hits)
                    if (other.sectionId == section->id && other.id < hit->id) ++*mark;
            }
            // The new view starts loading in its constructor. If the navigator has the page in its
            // cache, stepping between hits on one page needs no further rendering.
            column->addWidget(new MailAttachmentPageView(style, navigator, gs, pimItem.urlString(), *section, mark),
                              1);
        } else {
            hitText = new MailHitTextView;
            hitText->update(navigator.model(), currentHitId(), hitColors);
            column->addWidget(hitText, 1);
        }
    } else if (!headerSummary.isEmpty()) {
        // Reached when there is text but the navigator has no sections for this mail, for instance
        // before reloadHits() has run.
        auto* text = new ula::views::OutsideTextView;
        text->setObjectName("mailText");
        text->setAccessibleName(tr("Mail text"));
        text->setFrameShape(QFrame::NoFrame);
        text->setOutsideText(headerSummary);
        QFont font = text->font();
        font.setPixelSize(13);
        text->setFont(font);
        ula::views::followStyleSheet(
            text, [this] { return QString("color: %1; background: transparent").arg(detailColor(style.secondary())); });
        column->addWidget(text, 1);
    } else if (foundInIndex) {
        // foundInIndex separates the two empty cases: the mail was indexed and has no text, or its
        // content is not there at all.
        column->addWidget(detailNotice("text.slash", tr("This mail has no text content."), secondaryColor, "mailNoText"));
        column->addStretch(1);
    } else {
        column->addWidget(detailNotice("arrow.down.circle.dotted",
                                       tr("Content not available — this mail was not fully downloaded by Apple "
                                          "Mail. Open it in Apple Mail to download it, then re-index."),
                                       secondaryColor, "mailNotDownloaded"));
        column->addStretch(1);
    }
    if (body) {
        layout->replaceWidget(body, fresh);
        // The rebuild may be set off by a control inside the old body, such as the hit bar
        // stepping the navigator. deleteLater() lets that control finish its handler before it is
        // destroyed.
        body->hide();
        body->deleteLater();
    } else {
        // Index 1 lies between header and actions, and the stretch gives the body the spare
        // height.
        layout->insertWidget(1, fresh, 1);
    }
    body = fresh;
    body->show();
}

// Called once by reload() and again when the attachments have arrived, because the attachment
// button depends on their number.
void MailDetailsView::rebuildActions() {
    auto* fresh = new QWidget;
    fresh->setObjectName("mailActions");
    // The buttons wrap onto a second line in a narrow detail pane instead of
    // being cut off at its edge.
    auto* row = new ula::views::FlowLayout(10, fresh);
    // The buttons capture their own copy of the identifier.
    const auto id = pimItem.urlString();
    auto* open = new PimButton(style, tr("Open in Apple Mail"), std::nullopt, [this, id] {
        if (!id.empty()) actions.openMail(id);
    });
    open->setObjectName("mailOpen");
    auto* reveal =
        new PimButton(style, ula::views::showInFileManagerText(), std::nullopt, [this, id] { actions.revealMail(id); });
    reveal->setObjectName("mailReveal");
    auto* copy = new PimButton(style, tr("Copy"), std::nullopt,
                               [id] { QApplication::clipboard()->setText(QString::fromStdString(id)); });
    copy->setObjectName("mailCopyId");
    row->addWidget(open);
    row->addWidget(reveal);
    row->addWidget(copy);
    // Until the list has loaded, or when the mail has no attachments, the row has just the three
    // buttons above.
    if (!attachments_.empty()) {
        // The list hangs on its button, so the button's action comes once it is made.
        auto* list = new PimButton(style, tr("Attachments (%1)").arg(QLocale().toString(
                                                  static_cast<qlonglong>(attachments_.size()))),
                                   std::nullopt);
        list->setObjectName("mailAttachments");
        list->setAction([this, list] { showAttachmentPopover(list); });
        row->addWidget(list);
    }
    if (actionRow) {
        layout->replaceWidget(actionRow, fresh);
        actionRow->hide();
        actionRow->deleteLater();
    } else {
        layout->addWidget(fresh);
    }
    actionRow = fresh;
    actionRow->show();
}

// Lists the attachments apart from the mail text, so a slow listing doesn't hold up the body.
// Items of another type start no job, and attachmentsLoaded() isn't emitted for them.
void MailDetailsView::loadAttachments() {
    if (pimItem.type() != PimItemTypes::emailMessage) return;
    std::weak_ptr<MailDetailsView*> alive = lifetime;
    const auto generation = loadGeneration;
    // The listing function and the identifier are copied into the job, which therefore reads no
    // member of the view.
    ula::runOnBackgroundQueue(
        ula::QualityOfService::userInitiated, 0, true,
        [id = pimItem.urlString(), list = actions.listAttachments] {
            // Entries that are not marked as being in the mail are left out here, so the count on
            // the button, the popover and Save All agree.
            std::vector<MailAttachmentItem> inMail;
            for (auto& item : list(id))
                if (item.isInMail) inMail.push_back(std::move(item));
            return inMail;
        },
        [alive, generation](std::vector<MailAttachmentItem> items) {
            const auto self = alive.lock();
            // A reload() in the meantime makes this list outdated, by the same rule as for the
            // mail itself.
            if (!self || (*self)->loadGeneration != generation) return;
            (*self)->attachments_ = std::move(items);
            (*self)->rebuildActions();
            // Emitted after the row is rebuilt, so a listener already finds the attachment button
            // in place.
            Q_EMIT(*self)->attachmentsLoaded();
        });
}

// Builds a new popover from the current list at each click. As a popup it closes on a click
// outside, and closing it also deletes it.
void MailDetailsView::showAttachmentPopover(QWidget* anchor) {
    auto* popover = new QFrame(this, Qt::Popup);
    popover->setObjectName("mailAttachmentPopover");
    popover->setAttribute(Qt::WA_DeleteOnClose);
    popover->setFrameShape(QFrame::StyledPanel);
    popover->setMinimumWidth(280);
    auto* column = new QVBoxLayout(popover);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(0);
    const QColor primary = ula::views::toQColor(style.primaryOrLabel());
    for (const auto& attachment : attachments_) {
        auto* row = new QToolButton;
        row->setObjectName("mailAttachmentRow");
        row->setAutoRaise(true);
        row->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        row->setIcon(ula::views::symbolIcon(attachment.symbolName(), primary));
        // A file that isn't available shows the reason in place of its size, and its row is
        // disabled below, so openAttachment() isn't reached from it.
        const QString detail = attachment.isAvailable()
                                   ? QLocale().formattedDataSize(attachment.sizeBytes)
                                   : tr("Not yet downloaded by Apple Mail");
        row->setText(QString::fromStdString(attachment.name) + "\n" + detail);
        row->setEnabled(attachment.isAvailable());
        row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // The attachment is captured by value, as attachments_ may be replaced while the popover
        // is open. close() deletes the popover through the event loop, so the row and its captures
        // still exist for the next call.
        connect(row, &QToolButton::clicked, this, [this, attachment, popover] {
            popover->close();
            openAttachment(attachment);
        });
        column->addWidget(row);
    }
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    column->addSpacing(4);
    column->addWidget(divider);
    column->addSpacing(4);
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(8, 0, 8, 8);
    footer->setSpacing(8);
    auto* save = new QToolButton;
    save->setObjectName("mailSaveAll");
    save->setText(tr("Save All…"));
    save->setIcon(ula::views::symbolIcon("square.and.arrow.down", primary));
    save->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    auto* reveal = new QToolButton;
    reveal->setObjectName("mailRevealAttachments");
    reveal->setText(ula::views::showInFileManagerText());
    reveal->setIcon(ula::views::symbolIcon("folder", primary));
    reveal->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // A popup holds the mouse and keyboard, so it is closed before the folder dialog opens.
    connect(save, &QToolButton::clicked, this, [this, popover] {
        popover->close();
        saveAllAttachments();
    });
    connect(reveal, &QToolButton::clicked, this, [this, popover] {
        popover->close();
        revealAllAttachments();
    });
    footer->addStretch(1);
    footer->addWidget(save);
    footer->addWidget(reveal);
    footer->addStretch(1);
    column->addLayout(footer);
    // The popover hasn't been shown yet, so its size has to be settled here before it is used for
    // the placement.
    popover->adjustSize();
    // Below the button, or above it near the screen's lower edge, so the
    // footer's buttons stay on the screen.
    const QRect button(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    // Without a screen the popover goes directly below the button: QRect's bottom is top plus
    // height minus 1, so a button at y 100 with height 30 ends at 129 and the popover starts at
    // 130.
    popover->move(anchor->screen()
                      ? ula::views::popupOrigin(button, popover->size(), anchor->screen()->availableGeometry())
                      : button.bottomLeft() + QPoint(0, 1));
    popover->show();
}

// Finds or makes the file in the background, then opens it with the default application. An
// external attachment already has a file; for the other kinds temporaryAttachmentFile() supplies
// one, and if it gives none, nothing is opened.
void MailDetailsView::openAttachment(const MailAttachmentItem& item) {
    ula::runOnBackgroundQueue(
        ula::QualityOfService::userInitiated, 0, true,
        [item] {
            std::optional<fs::path> file;
            if (item.location.kind == MailAttachmentRef::Source::Kind::external)
                file = item.location.url;
            else
                file = models::mail::temporaryAttachmentFile(item);
            if (file) ula::openWithDefaultApplication(file->string());
        },
        [] {});
}

// The part of saving that needs no dialog. It runs on the calling thread and returns the names of
// the attachments that failed.
std::vector<std::string> MailDetailsView::saveAllAttachmentsTo(const fs::path& folder) {
    return trovix::models::mail::saveAllAttachments(attachments_, folder, actions.mailRoot());
}

void MailDetailsView::saveAllAttachments() {
    const auto folder = actions.chooseFolder(this);
    // Cancelling the dialog ends the action without a message.
    if (!folder) return;
    const auto failed = saveAllAttachmentsTo(*folder);
    // An empty list means that all were saved, and no message follows.
    if (failed.empty()) return;
    QStringList names;
    for (const auto& name : failed) names << QString::fromStdString(name);
    auto* alert = new QMessageBox(QMessageBox::Information, tr("Saving failed"), tr("Saving failed"),
                                  QMessageBox::NoButton, this);
    alert->setObjectName("mailSavingFailed");
    ula::views::keepTitleWhole(alert);
    // The failed names appear one to a line below the title.
    alert->setInformativeText(names.join('\n'));
    alert->addButton(tr("Dismiss"), QMessageBox::AcceptRole);
    // open() returns at once while the box stays on screen, so it lives on the heap and deletes
    // itself when it is closed.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->open();
}

// Shows the attachments' files in the file manager, working through them one after another in the
// background.
void MailDetailsView::revealAllAttachments() {
    ula::runOnBackgroundQueue(
        ula::QualityOfService::userInitiated, 0, true,
        [items = attachments_] {
            for (const auto& item : items) {
                std::optional<fs::path> file;
                // External attachments use their own file and inline ones a temporary file.
                // Another kind is passed over here, whereas openAttachment() asks for a temporary
                // file for it too.
                if (item.location.kind == MailAttachmentRef::Source::Kind::external)
                    file = item.location.url;
                else if (item.location.kind == MailAttachmentRef::Source::Kind::inlineBody)
                    file = models::mail::temporaryAttachmentFile(item);
                if (file) ula::revealInFinder(*file);
            }
        },
        [] {});
}

} // namespace trovix::ui::mail
