/*
 * Builds the header above the search results and the popup that its sort button opens. The
 * header's refresh works out a mode from the search text, the minimum length and the query
 * message, then shows the empty prompt, the view asking for more characters, or the result row.
 * Signals of the global state, the search model and the filter model all lead to that refresh. The
 * popup writes a chosen order into the shared search parameters, whose change signal redraws both
 * widgets, and starts the search itself after a short delay.
 */
#include "Trovix/ui/list/ListSearchHeaderView.hpp"

#include "Platform/SettingsStore.hpp"
#include "Trovix/models/search/ListSearchViewModel.hpp"
#include "Trovix/models/search/SearchFilterViewModel.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"
#include "Trovix/ui/chrome/HoverableButton.hpp"
#include "Trovix/ui/chrome/PimViewModifiers.hpp"
#include "Trovix/ui/list/NeedMoreCharactersView.hpp"
#include "Trovix/ui/list/SearchHeaderTexts.hpp"
#include "Trovix/ui/list/filter/PimFilterButton.hpp"
#include "Trovix/ui/list/internal/Texts.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "TrovixStyle/PimStyle.hpp"
#include "UlaTools/Log.hpp"
#include "UlaViews/StylePalette.hpp"
#include "UlaViews/SymbolIcons.hpp"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <array>
#include <cstdlib>
#include <string>

namespace trovix::ui::list {

namespace {

struct SortRow {
    SortOrders order;
    const char* title;
};

// The rows of the popup from top to bottom. The macro only marks the titles for translation and
// leaves them as they are; headerText receives them when the rows are built.
constexpr std::array<SortRow, 6> sortRows{{{SortOrders::a2z, QT_TRANSLATE_NOOP("ListSearchHeaderView", "A - Z")},
                                            {SortOrders::z2a, QT_TRANSLATE_NOOP("ListSearchHeaderView", "Z - A")},
                                            {SortOrders::new2Old, QT_TRANSLATE_NOOP("ListSearchHeaderView", "New - Old")},
                                            {SortOrders::old2New, QT_TRANSLATE_NOOP("ListSearchHeaderView", "Old - New")},
                                            {SortOrders::relevance, QT_TRANSLATE_NOOP("ListSearchHeaderView", "Relevance")},
                                            {SortOrders::recentlyAdded,
                                             QT_TRANSLATE_NOOP("ListSearchHeaderView", "Recently Added")}}};

// The object name that links a popup row to its order. The raw value is read up to its terminating
// zero, so it has to be zero-terminated text.
QString nameOf(SortOrders order) { return QString::fromUtf8(rawValue(order).data()); }

QFrame* divider(QWidget* parent, const style::PimStyle& style) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    QPalette palette = line->palette();
    // A plain frame line is drawn in the WindowText colour, so that is the role to set.
    palette.setColor(QPalette::WindowText, ula::views::toQColor(style.secondaryDisabled()));
    line->setPalette(palette);
    return line;
}

// The name is the key by which row() finds the button again, so it must be unique within the
// popup.
QPushButton* popupRow(QWidget* parent, const QString& name, const QString& title) {
    auto* button = new QPushButton(title, parent);
    button->setObjectName(name);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("text-align: left; padding: 2px 4px;"));
    return button;
}

// Replaces the row's icon as well as its colour, so a different icon has to be set after this
// call. rowColor reads back the same palette role.
void colourRow(QAbstractButton* row, const char* symbol, const QColor& color) {
    row->setIcon(ula::views::symbolIcon(symbol, color));
    QPalette palette = row->palette();
    palette.setColor(QPalette::ButtonText, color);
    row->setPalette(palette);
}

} // namespace

// --- Sort popup --------------------------------------------------------------

ListSearchHeaderPopupOptionsView::ListSearchHeaderPopupOptionsView(const SearchHeaderModels& models, QWidget* parent)
    : QFrame(parent, Qt::Popup), models(models) {
    // As a Qt::Popup this is a window of its own that closes on a click outside it, although the
    // header is its parent and owns it.
    setObjectName("ListSearchHeaderPopupOptionsView");
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget(scroll);
    auto* stack = new QVBoxLayout(content);
    stack->setSpacing(0);
    for (const auto& [order, title] : sortRows) {
        auto* row = popupRow(content, nameOf(order), internal::headerText(title));
        // The init capture copies the order into the lambda: a structured binding can't be
        // captured by its plain name in C++17, and a reference would not outlive the loop.
        connect(row, &QPushButton::clicked, this, [this, order = order] { chooseSortOrder(order); });
        stack->addWidget(row);
    }
    stack->addWidget(divider(content, models.filter.style));
    auto* cancel = popupRow(content, "cancelSearch", internal::headerText("Cancel Search"));
    connect(cancel, &QPushButton::clicked, this, [this] {
        // Closes the popup first, so it is not left standing over a list whose search has ended.
        // Here `this->models` names the member, because the constructor's parameter hides it and
        // is not captured.
        hide();
        this->models.gs.cancelSearch();
    });
    stack->addWidget(cancel);
    stack->addWidget(divider(content, models.filter.style));
    auto* settings = popupRow(content, "settings", internal::headerText("Settings"));
    connect(settings, &QPushButton::clicked, this, [this] {
        hide();
        // The delay lets the popup disappear before the preferences open. The tab is chosen before
        // showPreferences is called, so the window can open on the search tab, and it is set only
        // when it differs. Without a showPreferences callback the tab is still chosen.
        delayed.start(0.1, [this] {
            if (this->models.gs.selectedSettingsViewTab() != models::sheets::SettingsViewTabs::search)
                this->models.gs.setSelectedSettingsViewTab(models::sheets::SettingsViewTabs::search);
            if (this->models.showPreferences) this->models.showPreferences();
        });
    });
    stack->addWidget(settings);
    scroll->setWidget(content);
    outer->addWidget(scroll);
    connect(&models.gs, &state::GlobalStateViewModel::searchParametersChanged, this,
            &ListSearchHeaderPopupOptionsView::refresh);
    // A new look recolours the rows and the ground they stand on together.
    connect(&models.filter.style, &ula::viewmodels::UlaStyle::styleChanged, this,
            &ListSearchHeaderPopupOptionsView::refresh);
    // Runs only once all rows exist, since refresh looks each of them up by name and uses the
    // result without a null check.
    refresh();
    // Measured after refresh, because the icons set there add to the width of the rows. The 4
    // extra pixels each way make room for the frame: content of 120 x 200 gives a popup of 124 x
    // 204.
    resize(content->sizeHint() + QSize(4, 4));
}

// Null for an unknown name. rowColor and isRowMarked use the result directly, so they may be asked
// only about orders listed in sortRows.
QAbstractButton* ListSearchHeaderPopupOptionsView::row(const QString& name) const {
    return findChild<QAbstractButton*>(name);
}

QColor ListSearchHeaderPopupOptionsView::rowColor(SortOrders order) const {
    return row(nameOf(order))->palette().color(QPalette::ButtonText);
}

// Reads the property that refresh writes, as the icon itself can't tell a check mark from a blank.
bool ListSearchHeaderPopupOptionsView::isRowMarked(SortOrders order) const {
    return row(nameOf(order))->property("marked").toBool();
}

void ListSearchHeaderPopupOptionsView::refresh() {
    const auto& style = models.filter.style;
    // Child widgets inherit this palette except for the roles they set themselves, so the rows
    // keep their own ButtonText.
    QPalette ground = ula::views::paletteFor(style);
    ground.setColor(QPalette::Window, ula::views::toQColor(style.background()));
    ground.setColor(QPalette::Base, ula::views::toQColor(style.background()));
    setPalette(ground);
    const SortOrders current = models.gs.currentSearchParameters().sortOrder;
    const QColor primary = ula::views::toQColor(style.primaryOrLabel());
    // Every order can be chosen: all titles in the text colour, the current
    // one alone with its check mark (the others keep its room, so the titles
    // line up).
    for (const auto& sortRow : sortRows) {
        QAbstractButton* button = row(nameOf(sortRow.order));
        const bool marked = sortRow.order == current;
        colourRow(button, "checkmark", primary);
        if (!marked) {
            // The pixmap is sized in device pixels and then told its ratio, so it takes the same
            // room as the check mark: an icon size of 16 x 16 at ratio 2 makes 32 x 32 pixels
            // drawn as 16 x 16. The fill is needed because a new pixmap's contents are undefined.
            QPixmap blank(button->iconSize() * button->devicePixelRatioF());
            blank.setDevicePixelRatio(button->devicePixelRatioF());
            blank.fill(Qt::transparent);
            button->setIcon(QIcon(blank));
        }
        button->setProperty("marked", marked);
    }
    colourRow(row("cancelSearch"), "x.circle", primary);
    colourRow(row("settings"), "gearshape", primary);
}

void ListSearchHeaderPopupOptionsView::chooseSortOrder(SortOrders order) {
    // Works on a copy, so the search text and the other parameters are written back unchanged with
    // the new order. Choosing the current order returns at once: nothing is stored or searched,
    // and the popup stays open.
    SearchParameters parameters = models.gs.currentSearchParameters();
    if (parameters.sortOrder == order) return;
    parameters.sortOrder = order;
    models.gs.setSearchParameters(parameters);
    // A failure to store is only logged; the order still applies to the current search parameters.
    try {
        models.settings.set(SettingsKeys::sortOrderKey, std::string(rawValue(order)));
    } catch (const platform::SettingsError& error) {
        ula::logMessage(std::string("[ListSearchHeaderView] sort order not stored: ") + error.what());
    }
    // The pause leaves the check mark visible on its new row for a moment before the search runs
    // and the popup closes.
    delayed.start(0.25, [this] {
        models.gs.runSearch();
        hide();
    });
}

// --- Header ------------------------------------------------------------------

ListSearchHeaderView::ListSearchHeaderView(const SearchHeaderModels& models, FilterPanelController& filterPanel,
                                           QWidget* parent)
    : QWidget(parent), models(models), pages(new QStackedWidget(this)), emptyPage(new QWidget(pages)),
      needMore(new NeedMoreCharactersView(models.filter.style, models.gs, models.filter.search, models.showPreferences,
                                          models.filter.fontSize, pages)),
      resultRow(new QWidget(pages)), count(new QLabel(resultRow)),
      filter(new PimFilterButton(models.filter, filterPanel)), badge(new QLabel), sort(new HoverableButton),
      popup_(new ListSearchHeaderPopupOptionsView(models, this)) {
    // The filter button, the badge and the sort button were created without a parent; each gets
    // its owner further down through setParent.
    setObjectName("ListSearchHeaderView");
    const auto& style = models.filter.style;
    const double fontSize = models.filter.fontSize;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pages);

    // The prompt of an empty query.
    auto* emptyLayout = new QHBoxLayout(emptyPage);
    auto* prompt = new QLabel(tr("Enter some text to start the search ..."), emptyPage);
    prompt->setObjectName("emptySearchPrompt");
    prompt->setContentsMargins(4, 4, 4, 4);
    QFont promptFont = prompt->font();
    promptFont.setPixelSize(static_cast<int>(fontSize + 1));
    promptFont.setWeight(QFont::DemiBold);
    prompt->setFont(promptFont);
    applyPimSecondary(prompt, style);
    // The texts of the header wrap in a narrow list rather than lose their end.
    prompt->setWordWrap(true);
    emptyLayout->addWidget(prompt, 1);
    emptyLayout->setContentsMargins(10, 10, 10, 0);
    needMore->setContentsMargins(10, 10, 10, 0);

    // The result row: summary, filter button with its badge, sort button.
    auto* row = new QHBoxLayout(resultRow);
    row->setContentsMargins(10, 10, 10, 0);
    row->setSpacing(0);
    auto* summary = new QWidget(resultRow);
    summary->setObjectName("resultSummary");
    summary->setToolTip(tr("You can change the limit for search results in the preferences."));
    auto* summaryLayout = new QVBoxLayout(summary);
    summaryLayout->setContentsMargins(4, 4, 4, 4);
    summaryLayout->setSpacing(4);
    count->setObjectName("resultCount");
    QFont countFont = count->font();
    countFont.setPixelSize(static_cast<int>(fontSize - 1));
    count->setFont(countFont);
    count->setWordWrap(true);
    applyPimSecondary(count, style);
    summaryLayout->addWidget(count);
    indexHint = hintRow(tr("The search index is currently being built."), "indexHint");
    ignoredHint = hintRow(tr("Emojis and special characters are ignored in the search."), "ignoredTermsHint");
    // Starts without text because the folders change; refresh fills in the label and the tooltip.
    openingFoldersHint = hintRow({}, "openingFoldersHint");
    summaryLayout->addWidget(indexHint);
    summaryLayout->addWidget(ignoredHint);
    summaryLayout->addWidget(openingFoldersHint);
    row->addWidget(summary, 1);

    // The box is larger than the button to leave room for the badge. A font size of 13 gives a
    // button of 21 placed at (4, 8) in a box of 37 x 37.
    const int side = static_cast<int>(fontSize + 8);
    auto* filterBox = new QWidget(resultRow);
    filterBox->setObjectName("filterButtonBox");
    filterBox->setFixedSize(side + 16, side + 16);
    filter->setParent(filterBox);
    filter->setGeometry(4, 8, side, side);
    badge->setParent(filterBox);
    badge->setObjectName("filterBadge");
    // The badge overlaps the filter button, so clicks on it have to pass through to the button.
    badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    badge->setAlignment(Qt::AlignCenter);
    badge->setFixedSize(14, 14);
    // Needs the button's geometry set above. right() is the last pixel inside, hence the + 1. With
    // a button of 21 at (4, 8) the badge goes to x = 24 + 1 - 7 + 4 = 22 and y = 8 - 7 = 1, so its
    // middle lies on the button's top edge, 4 pixels past its right side.
    badge->move(filter->geometry().right() + 1 - 7 + 4, filter->geometry().top() - 7);
    QFont badgeFont = badge->font();
    badgeFont.setPixelSize(8);
    badgeFont.setBold(true);
    badge->setFont(badgeFont);
    row->addWidget(filterBox, 0, Qt::AlignVCenter);

    sort->setParent(resultRow);
    sort->setObjectName("PimSortButton");
    sort->setAccessibleName(QStringLiteral("Sort"));
    sort->setSymbol("line.3.horizontal.decrease.circle", static_cast<int>(fontSize));
    sort->setIdleTintColor(ula::views::toQColor(ula::viewmodels::systemColors::secondaryLabel));
    sort->setHoverTintColor(ula::views::toQColor(style.primaryOrLabel()));
    sort->setFixedSize(side, side);
    row->addSpacing(4);
    row->addWidget(sort, 0, Qt::AlignVCenter);
    row->addSpacing(4);
    connect(sort, &QPushButton::clicked, this, &ListSearchHeaderView::openPopup);

    // The cast gives the braced list a single element type, without which the loop would not
    // compile.
    for (QWidget* page : {emptyPage, static_cast<QWidget*>(needMore), resultRow}) pages->addWidget(page);

    auto& gs = models.gs;
    connect(&gs, &state::GlobalStateViewModel::searchParametersChanged, this, &ListSearchHeaderView::refresh);
    connect(&gs, &state::GlobalStateViewModel::searchResultsCountChanged, this, &ListSearchHeaderView::refresh);
    connect(&gs, &state::GlobalStateViewModel::processingBusyChanged, this, &ListSearchHeaderView::refresh);
    connect(&models.filter.search, &models::search::ListSearchViewModel::allItemsChanged, this,
            &ListSearchHeaderView::refresh);
    connect(&models.filter.search, &models::search::ListSearchViewModel::searchResultTotalChanged, this,
            &ListSearchHeaderView::refresh);
    connect(&models.filter.search, &models::search::ListSearchViewModel::queryMessageChanged, this,
            &ListSearchHeaderView::refresh);
    connect(&models.filter.search, &models::search::ListSearchViewModel::openingFoldersChanged, this,
            &ListSearchHeaderView::refresh);
    connect(&models.filter.filter, &models::search::SearchFilterViewModel::filterStateChanged, this,
            &ListSearchHeaderView::refresh);
    refresh();
}

// Makes a row of symbol and wrapping text, 2 pixels smaller than the font size. The label is named
// after the row with "Text" added, so "openingFoldersHint" holds "openingFoldersHintText", the
// name refresh searches for. The header is only the first parent; the summary's layout takes the
// row over.
QWidget* ListSearchHeaderView::hintRow(const QString& text, const char* name) {
    const auto& style = models.filter.style;
    const double pixels = models.filter.fontSize - 2;
    auto* hint = new QWidget(this);
    hint->setObjectName(name);
    hint->setToolTip(text);
    auto* layout = new QHBoxLayout(hint);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    QColor faded = ula::views::toQColor(style.secondary());
    faded.setAlphaF(0.6f);
    auto* symbol = new QLabel(hint);
    symbol->setPixmap(ula::views::symbolPixmap("info.circle", static_cast<int>(pixels), faded, devicePixelRatioF()));
    auto* label = new QLabel(text, hint);
    label->setObjectName(QString::fromLatin1(name) + QStringLiteral("Text"));
    QFont font = label->font();
    font.setPixelSize(static_cast<int>(pixels));
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, faded);
    label->setPalette(palette);
    label->setWordWrap(true);
    // Top alignment keeps the symbol beside the first line when the text wraps.
    layout->addWidget(symbol, 0, Qt::AlignTop);
    layout->addWidget(label, 1);
    return hint;
}

// Reports the mode of the last refresh rather than the page, since needMoreCharacters and
// queryMessage share one page. A value outside the enum aborts.
QString ListSearchHeaderView::currentMode() const {
    switch (mode) {
    case SearchHeaderMode::emptyPrompt:
        return "empty";
    case SearchHeaderMode::needMoreCharacters:
        return "needMoreCharacters";
    case SearchHeaderMode::queryMessage:
        return "queryMessage";
    case SearchHeaderMode::results:
        return "results";
    }
    std::abort();
}

QString ListSearchHeaderView::countLine() const { return count->text(); }
// isHidden looks at the badge's own flag alone, whereas isVisible would also be false while the
// header is not on screen. With no active filter the label holds "0" but is hidden, so the result
// is empty.
QString ListSearchHeaderView::badgeText() const { return badge->isHidden() ? QString() : badge->text(); }

void ListSearchHeaderView::openPopup() {
    popup_->refresh();
    // Centres the popup under the button with a gap of 2 pixels, in screen coordinates because the
    // popup is a window. A button 21 wide and a popup 121 wide give an offset of 10 - 60 = -50.
    popup_->move(sort->mapToGlobal(QPoint(sort->width() / 2 - popup_->width() / 2, sort->height() + 2)));
    popup_->show();
}

void ListSearchHeaderView::refresh() {
    auto& gs = models.gs;
    const SearchParameters& parameters = gs.currentSearchParameters();
    // Decided first, because the modes other than results return early and leave the count, hints
    // and badge as they were; these are brought up to date when results are shown again.
    mode = searchHeaderMode(parameters.searchText, gs.startSearchCharacterCount(), models.filter.search.queryMessage());
    switch (mode) {
    case SearchHeaderMode::emptyPrompt:
        pages->setCurrentWidget(emptyPage);
        return;
    case SearchHeaderMode::needMoreCharacters:
    case SearchHeaderMode::queryMessage:
        needMore->refresh();
        pages->setCurrentWidget(needMore);
        return;
    case SearchHeaderMode::results:
        break;
    }
    const int active = models.filter.filter.filterState().activeFilterCount();
    count->setText(resultCountLine(active, gs.searchResultsCount(),
                                   static_cast<std::int64_t>(models.filter.search.allItems().size()),
                                   models.filter.search.searchResultTotal()));
    indexHint->setVisible(gs.processingBusy());
    ignoredHint->setVisible(hasIgnoredTerms(parameters));
    const QStringList& opening = models.filter.search.openingFolders();
    // The lookup relies on the label name formed in hintRow and is not checked for null, so the
    // two names must change together.
    openingFoldersHint->findChild<QLabel*>("openingFoldersHintText")->setText(openingFoldersText(opening));
    openingFoldersHint->setToolTip(opening.join(QLatin1Char('\n')));
    openingFoldersHint->setVisible(!opening.isEmpty());
    badge->setVisible(active >= 1);
    badge->setText(QString::number(active));
    const QColor accent = ula::views::toQColor(models.filter.style.tint());
    // A radius of 7 is half the badge's fixed side of 14, which makes it a circle. The tint is
    // read anew on each pass through here.
    badge->setStyleSheet(QStringLiteral("background-color: %1; color: white; border-radius: 7px;").arg(accent.name()));
    pages->setCurrentWidget(resultRow);
}

} // namespace trovix::ui::list
