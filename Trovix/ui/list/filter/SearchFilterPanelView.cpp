/*
 * Stacks the panel's parts from top to bottom: the header, a line, the scrolling column of
 * sections and a second line. Each section gets the same models and does its own reading and
 * writing, so the view passes no criteria between them. It listens to the filter model's
 * filterStateChanged only to bring the header up to date, whichever control caused the change.
 */
#include "Trovix/ui/list/filter/SearchFilterPanelView.hpp"

#include "Trovix/models/search/ListSearchViewModel.hpp"
#include "Trovix/models/search/SearchFilterViewModel.hpp"
#include "TrovixStyle/PimStyle.hpp"
#include "UlaViews/StylePalette.hpp"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace trovix::ui::list {

namespace {

/// The number of criterion kinds the filter has.
constexpr int filterKinds = 7;

// The parent owns the returned line; the caller still has to add it to a layout.
QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    return line;
}

} // namespace

SearchFilterPanelView::SearchFilterPanelView(const FilterModels& models, QWidget* parent)
    : QWidget(parent), models(models), reset(new QPushButton(this)), title(new QLabel(this)) {
    setObjectName("SearchFilterPanelView");
    // Without this, a widget that has a parent would not paint the window colour set below.
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, ula::views::toQColor(models.style.background()));
    setPalette(background);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(10, 6, 10, 6);
    reset->setObjectName("generalReset");
    reset->setText(QCoreApplication::translate("SearchFilterPanelView", "Reset"));
    reset->setFlat(true);
    reset->setCursor(Qt::PointingHandCursor);
    // One font serves both header texts: setFont takes a copy, so the medium weight set after the
    // button's call reaches only the title. A font size of 13 gives 12 pixels.
    QFont small = font();
    small.setPixelSize(static_cast<int>(models.fontSize - 1));
    reset->setFont(small);
    small.setWeight(QFont::Medium);
    title->setObjectName("searchFilterTitle");
    title->setFont(small);
    QPalette secondary = title->palette();
    secondary.setColor(QPalette::WindowText, ula::views::toQColor(models.style.secondary()));
    title->setPalette(secondary);
    header->addWidget(reset);
    header->addStretch();
    header->addWidget(title);
    layout->addLayout(header);
    layout->addWidget(divider(this));

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName("filterSections");
    // Tab goes to the sections' controls, and the area scrolls to the one
    // that has the focus; the area itself is no stop of its own.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The column is fitted to the viewport's width, and a section that needs more has no bar to
    // bring its hidden part into view.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* column = new QWidget(scroll);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(10, 6, 10, 6);
    stack->setSpacing(8);
    // This order is both the order on screen and that of sections(). The column owns the sections,
    // and the vector only points to them. A section for a new kind of criterion also needs
    // filterKinds raised, or the title counts against the old total.
    sections_ = {new FileTypeFilterSection(models, column),
                 new FinderTagsFilterSection(models, column),
                 new RangeFilterSection(models, RangeFilterSection::Kind::fileSize, column),
                 new RangeFilterSection(models, RangeFilterSection::Kind::date, column),
                 new RangeFilterSection(models, RangeFilterSection::Kind::pageCount, column),
                 new FolderFilterSection(models, column),
                 new MatchCountFilterSection(models, column)};
    for (auto* section : sections_) stack->addWidget(section);
    // Takes up the spare height, so the visible sections stay together at the top when others are
    // hidden.
    stack->addStretch();
    // The column gets its layout before it is handed over, as QScrollArea requires; from here on
    // the area owns it.
    scroll->setWidget(column);
    layout->addWidget(scroll, 1);
    layout->addWidget(divider(this));

    connect(reset, &QPushButton::clicked, this, [this] {
        // Written with this-> to reach the member: the constructor's parameter of the same name
        // hides it and is not captured. The state is cleared before the results are filtered
        // again.
        this->models.filter.reset();
        this->models.search.applyFilter();
    });
    connect(&models.filter, &models::search::SearchFilterViewModel::filterStateChanged, this,
            &SearchFilterPanelView::refreshHeader);
    refreshHeader();
}

QString SearchFilterPanelView::titleText() const { return title->text(); }

// Works out the whole header from the count: with 2 active criteria the button is enabled and the
// title reads "2 of 7 filters active"; with 0 the button is disabled.
void SearchFilterPanelView::refreshHeader() {
    const int active = models.filter.filterState().activeFilterCount();
    reset->setEnabled(active >= 1);
    QPalette palette = reset->palette();
    // Qt draws a disabled button in the colours of its disabled group: the
    // others keep the colour of an enabled one.
    palette.setColor(QPalette::ButtonText, ula::views::toQColor(models.style.primaryOrLabel()));
    // Must follow the call above, which sets the colour for every group, the disabled one
    // included, and would overwrite this one.
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, ula::views::toQColor(models.style.secondaryDisabled()));
    reset->setPalette(palette);
    title->setText(QCoreApplication::translate("SearchFilterPanelView", "%1 of %2 filters active")
                       .arg(active)
                       .arg(filterKinds));
}

} // namespace trovix::ui::list
