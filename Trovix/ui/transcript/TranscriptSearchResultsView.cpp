/*
 * Shows the search hits of the current document as clickable rows, or one of three other pages
 * when there are no hits to show. Changes in the results, the mark-box setting or the style
 * rebuild all rows; a change of page only recolours them; and a new item or busy state only picks
 * the page again. Clicks and shortcuts do not touch the rows directly: they set the page index in
 * the details model, whose change signal brings the recolouring. Marks are held in a local set
 * that the row colours and mark boxes read, and toggling one updates both that set and the marks
 * manager before the rows are rebuilt.
 */
#include "Trovix/ui/transcript/TranscriptSearchResultsView.hpp"

#include "Platform/SettingsStore.hpp"
#include "Trovix/models/transcript/TranscriptPaneRules.hpp"
#include "Trovix/ui/chrome/PimImageButton.hpp"
#include "Trovix/ui/transcript/internal/Texts.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaTools/Utf8.hpp"
#include "UlaViews/Accessibility.hpp"
#include "UlaViews/BusyIndicatorView.hpp"
#include "UlaViews/FollowLook.hpp"
#include "UlaViews/StylePalette.hpp"
#include "UlaViews/SymbolIcons.hpp"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <memory>

namespace trovix::ui::transcript {

namespace {

QWidget* centredSymbol(const style::PimStyle& style, const char* symbol, const QString& toolTip, const char* name) {
    auto* label = new QLabel;
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    // The colour is given as a function that reads the style when called. It holds the style by
    // reference, so the style must outlive the label.
    ula::views::followSymbol(label, symbol, 60, [&style] { return ula::views::toQColor(style.secondary()); });
    label->setToolTip(toolTip);
    return label;
}

} // namespace

// --- TranscriptHitRow ---------------------------------------------------------------

TranscriptHitRow::TranscriptHitRow(storage::TranscriptSearchItem item, bool placeholder, QWidget* parent)
    : QWidget(parent), hit(std::move(item)), placeholder(placeholder) {
    setObjectName("TranscriptHitRow");
}

void TranscriptHitRow::setBackground(const QColor& color) {
    // refreshRows calls this for every row on each page change; only rows whose colour really
    // differs are repainted.
    if (color == background) return;
    background = color;
    update();
}

void TranscriptHitRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(rect(), 4, 4);
    painter.fillPath(path, background);
}

void TranscriptHitRow::mousePressEvent(QMouseEvent* event) {
    // Presses on the header label arrive here because a plain label does not accept them. The
    // selectable text and the buttons keep theirs, so the text needs the event filter below.
    if (event->button() == Qt::LeftButton) Q_EMIT clicked();
    QWidget::mousePressEvent(event);
}

void TranscriptHitRow::setSelectableText(QLabel* label) {
    // Only one label is remembered, and the filter reacts to that one alone.
    text = label;
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->installEventFilter(this);
}

bool TranscriptHitRow::eventFilter(QObject* watched, QEvent* event) {
    // The label takes the press for its selection; the release tells whether
    // the user selected text or only clicked.
    if (watched == text && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && !text->hasSelectedText())
        Q_EMIT clicked();
    // The event is passed on even after a click was reported, so the label can still finish its
    // own handling of the release.
    return QWidget::eventFilter(watched, event);
}

// --- TranscriptSearchResultsView -------------------------------------------------------

TranscriptSearchResultsView::TranscriptSearchResultsView(
    const style::PimStyle& style, platform::SettingsStore& settings, state::GlobalStateViewModel& gs,
    models::detail::DetailsViewModel& details, models::detail::TranscriptSearchResultsViewModel& results,
    models::transcript::SearchResultsModifiedManager& marks, QWidget* mailHitList, QWidget* parent)
    : QWidget(parent), style(style), settings(settings), gs(gs), details(details), results(results), marks(marks),
      stack(new QStackedLayout(this)), hitsPage(new QScrollArea), rowList(new QVBoxLayout) {
    setObjectName("TranscriptSearchResultsView");
    mailPage = mailHitList ? mailHitList : new QWidget;
    mailPage->setObjectName(mailHitList ? mailHitList->objectName() : QString("mailHitListMissing"));

    busyPage = new QWidget;
    busyPage->setObjectName("transcriptBusy");
    auto* busyLayout = new QVBoxLayout(busyPage);
    busyLayout->addStretch();
    busyLayout->addWidget(new ula::views::BusyIndicatorView(style.tint(), 0.5), 0, Qt::AlignCenter);
    busyLayout->addStretch();

    auto* content = new QWidget;
    content->setLayout(rowList);
    rowList->setContentsMargins(4, 4, 4, 4);
    // The stretch stays the last item in the list and keeps a few rows together at the top instead
    // of spreading them over the free height.
    rowList->addStretch();
    hitsPage->setObjectName("transcriptHitList");
    hitsPage->setWidget(content);
    // The content follows the width of the scroll area, so the hit texts wrap; there is no
    // horizontal scroll bar to reach anything wider.
    hitsPage->setWidgetResizable(true);
    hitsPage->setFrameShape(QFrame::NoFrame);
    hitsPage->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    emptyPage = centredSymbol(style, "text.magnifyingglass",
                              localized("Details for the search results will be displayed here."), "transcriptEmpty");
    for (QWidget* page : {mailPage, busyPage, static_cast<QWidget*>(hitsPage), emptyPage}) stack->addWidget(page);

    nextShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_G), this, [this] { selectNextHitPage(); });
    previousShortcut =
        new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_G), this, [this] { selectPreviousHitPage(); });
    // The shortcuts work wherever the focus is in the window. updateState therefore switches them
    // off unless hits are showing.
    for (QShortcut* shortcut : {nextShortcut, previousShortcut}) shortcut->setContext(Qt::WindowShortcut);

    connect(&details, &models::detail::DetailsViewModel::itemChanged, this, &TranscriptSearchResultsView::updateState);
    connect(&details, &models::detail::DetailsViewModel::pageIndexChanged, this, &TranscriptSearchResultsView::refreshRows);
    connect(&results, &models::detail::TranscriptSearchResultsViewModel::itemsChanged, this,
            &TranscriptSearchResultsView::rebuildRows);
    connect(&results, &models::detail::TranscriptSearchResultsViewModel::isLoadTranscriptResultsBusyChanged, this,
            &TranscriptSearchResultsView::updateState);
    connect(&gs, &state::GlobalStateViewModel::checkBoxFuerBearbeitetEinblendenChanged, this,
            &TranscriptSearchResultsView::rebuildRows);
    // The rows are drawn in the colours of a look: built again once after a
    // new look has changed its colours one after another.
    auto restylePending = std::make_shared<bool>(false);
    // The first signal queues one rebuild and sets the flag; those that follow before it runs
    // return at once. Three colour changes in a row thus cost one rebuild. Both lambdas share the
    // flag through the pointer, and the queued call is dropped if the view is destroyed first.
    connect(&style, &ula::viewmodels::UlaStyle::styleChanged, this, [this, restylePending] {
        if (*restylePending) return;
        *restylePending = true;
        QMetaObject::invokeMethod(
            this,
            [this, restylePending] {
                *restylePending = false;
                // The flag is already cleared here, so a style change arriving during the rebuild
                // queues another one.
                rebuildRows();
            },
            Qt::QueuedConnection);
    });
    // This comes last because it ends in updateState, which needs the pages and both shortcuts to
    // exist.
    rebuildRows();
}

QString TranscriptSearchResultsView::placeholderText() {
    return localized(models::detail::TranscriptSearchResultsViewModel::placeholderKey);
}

void TranscriptSearchResultsView::updateState() {
    const auto& item = details.item();
    // A mail wins over a running search and over existing hits, but only if a mail list was given.
    // Otherwise the mail is treated like any other item and falls through to the tests below.
    if (item && item->type() == PimItemTypes::emailMessage && mailPage->objectName() != "mailHitListMissing")
        state_ = State::mail;
    else if (results.isLoadTranscriptResultsBusy())
        state_ = State::busy;
    else if (!results.items().empty())
        state_ = State::hits;
    else
        state_ = State::empty;
    // The state's number is the index into this array, so its order must match the State enum:
    // mail 0, busy 1, hits 2, empty 3.
    const QWidget* pages[] = {mailPage, busyPage, hitsPage, emptyPage};
    stack->setCurrentWidget(const_cast<QWidget*>(pages[static_cast<int>(state_)]));
    nextShortcut->setEnabled(state_ == State::hits);
    previousShortcut->setEnabled(state_ == State::hits);
}

void TranscriptSearchResultsView::rebuildRows() {
    // A rebuild can be started by a mark box inside one of these rows, so a row must not be
    // deleted while its button is still handling the click. deleteLater waits for the event loop,
    // and hiding keeps the old row from showing until then.
    for (auto* row : rowViews) {
        rowList->removeWidget(row);
        row->hide();
        row->deleteLater();
    }
    rowViews.clear();

    const double fontSize = settings.doubleValue(SettingsKeys::listFontSizeKey, 13);
    const QString placeholder = placeholderText();
    const auto rootFolder = gs.selectedListItemRootFolderUrl();
    const bool boxes = gs.checkBoxFuerBearbeitetEinblenden() && rootFolder.has_value();
    // The marks must be loaded before the loop, which chooses each box's symbol from them, and
    // before refreshRows, which chooses the colours.
    if (boxes) loadMarks();
    const QColor text = ula::views::toQColor(style.primaryOrLabel());

    int position = 0;
    for (const auto& hit : results.items()) {
        // A placeholder is recognised by its text alone. Its row gets no buttons, but a click on
        // it still jumps to the page.
        const bool isPlaceholder = QString::fromStdString(hit.stringContent) == placeholder;
        auto* row = new TranscriptHitRow(hit, isPlaceholder);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(4, 4, 4, 4);
        layout->setSpacing(0);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        QFont font = row->font();
        // The default size of 13 gives 11.05, cut to 11 pixels.
        font.setPixelSize(static_cast<int>(fontSize * 0.85));
        // Page indexes start at 0: index 1 with 3 results reads "Page 2, Found 3". The markers are
        // replaced by name, so a translation may put them in another order.
        auto* header = new QLabel(localized("Page __pagenumber_placeholder__, Found __item_count_placeholder__")
                                      .replace("__pagenumber_placeholder__", QString::number(hit.pageIndex + 1))
                                      .replace("__item_count_placeholder__", QString::number(hit.resultsCountPerPage)));
        header->setObjectName("hitHeader");
        auto* body = new QLabel(QString::fromStdString(hit.stringContent));
        body->setObjectName("hitText");
        body->setWordWrap(true);
        row->setSelectableText(body);
        for (QLabel* label : {header, body}) {
            label->setFont(font);
            label->setStyleSheet(QString("color: %1;").arg(text.name(QColor::HexArgb)));
            texts->addWidget(label);
        }
        // The text shows at most 20 lines, which is 280 pixels at a line spacing of 14; anything
        // beyond that is cut off.
        body->setMaximumHeight(QFontMetrics(font).lineSpacing() * 20);
        layout->addLayout(texts, 1);

        if (!isPlaceholder) {
            auto* buttons = new QVBoxLayout;
            // The actions capture a copy of the hit, since the model may replace its items while
            // the row still exists.
            auto* jump = new PimImageButton(style, "arrow.up.doc", true, style.primaryOrLabel(), false,
                                            [this, hit] { jumpToPage(hit); }, fontSize, row);
            jump->setObjectName("jumpButton");
            ula::views::setHelp(jump, localized("Jump to this page"));
            buttons->addWidget(jump);
            if (boxes) {
                // Marks are looked up by the text that composedIfUtf8 returns. rowBackground and
                // toggleMark must use the same form, or a stored mark would not be found.
                const bool isMarked = marked.contains(ula::composedIfUtf8(hit.stringContent));
                // Symbol and action are fixed to the mark's state at this moment, which is why
                // each toggle has to build the rows again. Reading *rootFolder is valid because
                // `boxes` is only true when there is a folder.
                auto* box = new PimImageButton(
                    style, isMarked ? "checkmark.square" : "square", true, std::nullopt, false,
                    [this, hit, root = *rootFolder, isMarked] { toggleMark(hit, root, isMarked); }, fontSize, row);
                box->setObjectName("markBox");
                row->setMarkBox(box);
                buttons->addWidget(box);
            }
            // Top-aligned without a stretch: a stretch would let the row grow
            // with the list's free height and push its header from its text.
            buttons->setAlignment(Qt::AlignTop);
            layout->addLayout(buttons);
        }
        connect(row, &TranscriptHitRow::clicked, this, [this, hit] { jumpToPage(hit); });
        // Inserting by position keeps the rows in the order of the results and ahead of the
        // trailing stretch.
        rowList->insertWidget(position++, row);
        rowViews.push_back(row);
    }
    refreshRows();
    updateState();
}

void TranscriptSearchResultsView::refreshRows() {
    for (auto* row : rowViews) row->setBackground(rowBackground(row->item()));
}

QColor TranscriptSearchResultsView::rowBackground(const storage::TranscriptSearchItem& item) const {
    // The mark is tested first, so a marked row keeps its mark colour even when its page is the
    // one shown.
    if (gs.checkBoxFuerBearbeitetEinblenden() && marked.contains(ula::composedIfUtf8(item.stringContent)))
        return ula::views::toQColor(style.markColor(style::MarkColor::transscriptCheckboxSelectionBackground));
    QColor tint = ula::views::toQColor(style.tint());
    tint.setAlphaF(item.pageIndex == details.pageIndex() ? 0.3 : 0.15);
    return tint;
}

void TranscriptSearchResultsView::jumpToPage(const storage::TranscriptSearchItem& item) {
    // The list does not scroll on a jump; only stepping with the shortcuts moves it.
    details.setPageIndex(item.pageIndex);
}

void TranscriptSearchResultsView::selectNextHitPage() {
    stepHitPage(models::transcript::nextHitPage);
}

void TranscriptSearchResultsView::selectPreviousHitPage() {
    stepHitPage(models::transcript::previousHitPage);
}

// Both directions share this; they differ only in the rule, which gets the hit pages in list order
// and the page now shown. With no result from the rule, neither the page nor the scroll position
// changes.
void TranscriptSearchResultsView::stepHitPage(const HitPageRule& rule) {
    std::vector<std::int64_t> pages;
    for (const auto& item : results.items()) pages.push_back(item.pageIndex);
    const auto page = rule(pages, details.pageIndex());
    if (!page) return;
    details.setPageIndex(*page);
    // Scrolls to the page the model reports after the change rather than to the one asked for.
    scrollTo(details.pageIndex());
}

void TranscriptSearchResultsView::scrollTo(std::int64_t pageIndex) {
    // The target is recorded even when no row has that page. If several rows do, the first one is
    // used.
    scrollTarget = pageIndex;
    for (auto* row : rowViews)
        if (row->item().pageIndex == pageIndex) {
            // The row's y within the scrolled content is the value that brings it to the top. The
            // scroll bar limits it to its maximum, so one of the last rows may end up lower.
            hitsPage->verticalScrollBar()->setValue(row->y());
            return;
        }
}

void TranscriptSearchResultsView::toggleMark(const storage::TranscriptSearchItem& item,
                                             const std::filesystem::path& rootFolderUrl, bool isMarked) {
    const std::string text = ula::composedIfUtf8(item.stringContent);
    // `isMarked` is the state before the click: true removes the mark, false adds it.
    if (isMarked) {
        marked.erase(text);
        marks.remove(text, rootFolderUrl);
    } else {
        marked.insert(text);
        marks.add(text, rootFolderUrl);
    }
    // Marks belong to a text and not to a row, so other hits with the same text change too. With
    // the boxes on, the rebuild also reads the set back from the manager, so the manager must have
    // been updated by now.
    rebuildRows();
}

void TranscriptSearchResultsView::loadMarks() {
    const auto rootFolder = gs.selectedListItemRootFolderUrl();
    // Callers from outside may come without a selected folder; the current set is then left as it
    // is.
    if (!rootFolder) return;
    marked = marks.marks(*rootFolder);
}

} // namespace trovix::ui::transcript
