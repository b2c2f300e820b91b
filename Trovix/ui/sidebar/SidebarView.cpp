/*
 * Builds a pane of two stacked pages, the list of places and the search page, and keeps it in step
 * with the global state and the theme. The cancel button only asks the state to end the search;
 * the page changes when the state's signals reach followInterfaceState, which picks the page and
 * the header text. The setters pass their values to the model of the list of places, which exists
 * whichever page is on show.
 */
#include "Trovix/ui/sidebar/SidebarView.hpp"

#include "Platform/SettingsStore.hpp"
#include "Trovix/models/sidebar/AiFolderIntake.hpp"
#include "Trovix/ui/chrome/PimImageButton.hpp"
#include "Trovix/ui/sidebar/SidebarListView.hpp"
#include "Trovix/ui/sidebar/SidebarSearchItemsListView.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaViews/StylePalette.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace trovix::ui {

namespace {

// A stored size of 0 or below falls back to 13 just as a missing one does, so the pixel sizes
// derived from it stay positive.
double listFontSize() {
    const double size = platform::SettingsStore::standard().doubleValue(SettingsKeys::listFontSizeKey, 13);
    return size > 0 ? size : 13;
}

} // namespace

SidebarView::SidebarView(state::GlobalStateViewModel& gs, const style::PimStyle& style, SidebarServices services,
                         QWidget* parent)
    : QWidget(parent), gs(gs), style(style), services(std::move(services)), fontSize(listFontSize()),
      aiFolderIntake(std::make_unique<models::sidebar::AiFolderIntake>()) {
    setObjectName("SidebarView");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    pages = new QStackedWidget(this);
    layout->addWidget(pages);

    // Needs `this->`: the plain name is the constructor's parameter, which the initializer list
    // has already moved from.
    list = new SidebarListView(gs, style, this->services, *aiFolderIntake, fontSize);
    pages->addWidget(list);

    auto* searchPage = new QWidget;
    auto* searchLayout = new QVBoxLayout(searchPage);
    searchLayout->setContentsMargins(0, 0, 0, 0);
    searchLayout->setSpacing(0);
    auto* headerRow = new QHBoxLayout;
    headerRow->setContentsMargins(12, 12, 12, 8);
    header = new QLabel;
    header->setObjectName("SidebarSearchHeader");
    header->setWordWrap(true);
    QFont headerFont;
    // The cast cuts off the fraction: a list size of 13 gives 14.5 and so a header of 14 pixels.
    headerFont.setPixelSize(static_cast<int>(fontSize + 1.5));
    headerFont.setWeight(QFont::DemiBold);
    header->setFont(headerFont);
    auto* cancel = new PimImageButton(style, "xmark.circle", true, std::nullopt, false, [&gs] { gs.cancelSearch(); },
                                      fontSize);
    cancel->setObjectName("SidebarCancelSearchButton");
    cancel->setAccessibleName(tr("Cancel search"));
    headerRow->addWidget(header, 1);
    // Keeps the button beside the first line when a long header wraps.
    headerRow->addWidget(cancel, 0, Qt::AlignTop);
    searchLayout->addLayout(headerRow);
    searchList = new SidebarSearchItemsListView(gs, style, fontSize);
    searchList->setAccessibleName(tr("Folders to search"));
    searchLayout->addWidget(searchList, 1);
    pages->addWidget(searchPage);

    setAutoFillBackground(true);
    applyBackground();
    connect(&style, &ula::viewmodels::UlaStyle::styleChanged, this, &SidebarView::applyBackground);
    connect(&gs, &state::GlobalStateViewModel::userinterfaceStateChanged, this, &SidebarView::followInterfaceState);
    connect(&gs, &state::GlobalStateViewModel::searchParametersChanged, this, &SidebarView::followInterfaceState);
    connect(&gs, &state::GlobalStateViewModel::sidebarItemsSearchChanged, this, &SidebarView::followInterfaceState);
    // The signals report later changes only, so this call sets the page for the state as it is
    // now, such as a search already running.
    followInterfaceState();
}

// Members are destroyed before QWidget deletes its children, so without the explicit delete the
// intake would be gone while the list that was given a reference to it still existed.
SidebarView::~SidebarView() {
    // The views go before the intake they hand copies to.
    delete pages;
}

bool SidebarView::showsSearch() const {
    // Index 1 is the search page because the constructor adds it second; followInterfaceState
    // relies on the same order.
    return pages->currentIndex() == 1;
}

void SidebarView::followInterfaceState() {
    // Works from the current state alone, so it can serve all three signals and run repeatedly
    // with the same result.
    const bool searching = gs.userinterfaceState() == models::search::UserinterfaceStates::search;
    pages->setCurrentIndex(searching ? 1 : 0);
    if (searching)
        header->setText(QString("Searching '%1'").arg(QString::fromStdString(gs.searchFoldersDisplayText())));
}

void SidebarView::applyBackground() {
    // The tint at 0.1 over the window's own colour, as one opaque colour, so
    // the lists on top need no background of their own.
    QPalette palette = this->palette();
    const QColor base = ula::views::paletteFor(style).color(QPalette::Window);
    const QColor tint = ula::views::toQColor(style.tint());
    // Nine parts base and one part tint per channel, rounded by the 0.5: a base of 200 and a tint
    // of 100 give 180 + 10 + 0.5, cut to 190.
    const auto mix = [](int a, int b) { return static_cast<int>(a * 0.9 + b * 0.1 + 0.5); };
    const QColor background(mix(base.red(), tint.red()), mix(base.green(), tint.green()), mix(base.blue(), tint.blue()));
    palette.setColor(QPalette::Window, background);
    setPalette(palette);
}

void SidebarView::setMailIndexState(const MailIndexState& state) {
    list->listModel().setMailIndexState(state);
}

void SidebarView::setUnreadScanCount(std::int64_t count) {
    list->listModel().setUnreadScanCount(count);
}

void SidebarView::setSelectedDetailUrlString(const std::optional<std::string>& urlString) {
    list->listModel().setSelectedDetailUrlString(urlString);
}

} // namespace trovix::ui
