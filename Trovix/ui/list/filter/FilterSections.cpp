/*
 * Builds the filter sections and keeps them in step with the filter model. Changes in the model
 * reach a section through refresh(), which reads the metadata and the state afresh; the user's
 * changes go the other way through changeCriteria(), which edits a copy of the state, hands it to
 * the model and applies the search's filter. Chips and folder rows take their marks from the model
 * at each refresh, while sliders keep their own positions and go back to an end when their
 * criterion is cleared. Each concrete section calls refresh() at the end of its constructor, once
 * the widgets it touches exist.
 */
#include "Trovix/ui/list/filter/FilterSections.hpp"

#include "Trovix/models/search/ListSearchViewModel.hpp"
#include "Trovix/models/search/SearchFilterViewModel.hpp"
#include "Trovix/ui/list/filter/FilterSectionValues.hpp"
#include "Trovix/ui/list/filter/RangeSliderView.hpp"
#include "TrovixStyle/PimStyle.hpp"
#include "UlaViews/StylePalette.hpp"
#include "UlaViews/SymbolIcons.hpp"

#include <QCoreApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>

#include <filesystem>

namespace trovix::ui::list {

namespace {

// QSlider counts in whole steps, so its position is held in thousandths. One step equals
// filterEndTolerance, so step 1 still means no minimum and step 2 is the first that can write one.
constexpr int matchSliderSteps = 1000;

// Every text passed here is looked up under this one context, whichever section shows it, so its
// translation must be filed there.
QString localized(const char* text) {
    return QCoreApplication::translate("SearchFilterPanelView", text);
}

QFont sized(QFont font, double pixels, QFont::Weight weight = QFont::Normal) {
    // Qt refuses a pixel size of 0 or less, so a very small font size ends at 1; fractions are
    // cut, 11.5 to 11.
    font.setPixelSize(std::max(1, static_cast<int>(pixels)));
    font.setWeight(weight);
    return font;
}

// Labels draw their text with WindowText and buttons with ButtonText, so both roles are set and
// either kind of widget can be passed.
void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

QColor primaryOf(const style::PimStyle& style) {
    return ula::views::toQColor(style.primaryOrLabel());
}

/// A row of chips that scrolls sideways without scroll bars, as high as a chip.
QHBoxLayout* chipRow(QWidget* section, QVBoxLayout* layout, int spacing, QMargins margins, double fontSize) {
    auto* scroll = new QScrollArea(section);
    // The 8 must agree with FilterChip::sizeHint(): a chip without a dot adds 2 * 3 of padding and
    // 2 for the border. A chip with a dot adds only 6 and fits as well.
    const int chipHeight = QFontMetrics(sized(section->font(), fontSize - 2)).height() + 8;
    scroll->setFixedHeight(chipHeight + margins.top() + margins.bottom());
    scroll->setFrameShape(QFrame::NoFrame);
    // The chips take the focus, and the row scrolls to the one that has it.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the content grow to the width of the viewport, which gives the stretch below room to
    // hold the chips at the left.
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(margins);
    row->setSpacing(spacing);
    // This stretch stays the last item of the row; addChip() counts on it.
    row->addStretch();
    // The content has its layout by now, as QScrollArea requires of a widget handed to it.
    scroll->setWidget(content);
    layout->addWidget(scroll);
    return row;
}

} // namespace

// --- FilterChip --------------------------------------------------------------

FilterChip::FilterChip(const FilterModels& models, const QString& title, std::string symbol, std::optional<QColor> dot,
                       QWidget* parent)
    : QAbstractButton(parent), style(models.style), fontSize(models.fontSize), symbol(std::move(symbol)), dot(dot) {
    setText(title);
    // A click flips the check mark before clicked is sent, but the mark is only provisional:
    // refresh() sets it again from the filter state.
    setCheckable(true);
    setFont(sized(font(), fontSize - 2));
    setCursor(Qt::PointingHandCursor);
    // The Tab key reaches the chip, but a mouse click does not move the focus to it.
    setFocusPolicy(Qt::TabFocus);
}

// The lead and the padding must match the offsets in paintEvent(), or the text is cut off. With a
// font size of 13, a symbol and a text 40 wide, the width is 13 + 40 + 16 + 2 = 71.
QSize FilterChip::sizeHint() const {
    const QFontMetrics metrics(font());
    const int lead = dot ? 10 + 3 : symbol.empty() ? 0 : static_cast<int>(fontSize - 3) + 3;
    const int horizontal = dot ? 6 : 8;
    const int vertical = dot ? 2 : 3;
    return {lead + metrics.horizontalAdvance(text()) + 2 * horizontal + 2, metrics.height() + 2 * vertical + 2};
}

void FilterChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool selected = isChecked();
    const QColor accent = ula::views::toQColor(style.tint());
    const QColor frameColor = dot ? *dot : accent;
    QPainterPath frame;
    // A pen one pixel wide is centred on its path, so the inset of half a pixel keeps the border
    // sharp and inside the widget.
    frame.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    if (selected) {
        QColor fill = frameColor;
        fill.setAlphaF(dot ? 0.15f : 0.2f);
        p.fillPath(frame, fill);
    }
    // When not selected, a chip with a dot has no visible border and is marked by its dot alone,
    // while other chips keep a muted outline.
    const QColor border = selected ? frameColor
                          : dot    ? QColor(Qt::transparent)
                                   : ula::views::toQColor(style.secondaryDisabled());
    p.setPen(QPen(border, 1));
    p.drawPath(frame);
    // Drawn last on the same path, so the focus ring covers the border; it has the accent colour
    // even on a chip with a dot.
    if (hasFocus()) {
        p.setPen(QPen(accent, 2));
        p.drawPath(frame);
    }

    const QColor content = selected ? primaryOf(style) : ula::views::toQColor(style.secondary());
    // x is the left edge of the next thing to draw. With a dot the text starts at 6 + 13 = 19;
    // with a symbol and a font size of 13 it starts at 8 + 10 + 3 = 21.
    int x = dot ? 6 : 8;
    if (dot) {
        p.setPen(Qt::NoPen);
        p.setBrush(*dot);
        p.drawEllipse(QRectF(x, (height() - 10) / 2.0, 10, 10));
        x += 13;
    } else if (!symbol.empty()) {
        const int side = static_cast<int>(fontSize - 3);
        p.drawPixmap(x, (height() - side) / 2, ula::views::symbolPixmap(symbol, side, content, devicePixelRatioF()));
        x += side + 3;
    }
    p.setPen(content);
    p.drawText(QRect(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

// --- FilterSection -----------------------------------------------------------

FilterSection::FilterSection(const FilterModels& models, const char* objectName, QWidget* parent)
    : QWidget(parent), models(models) {
    setObjectName(objectName);
    // Both signals run the section's own refresh(). It is not called directly here, because the
    // derived part of the object does not exist yet while this constructor runs.
    connect(&models.filter, &models::search::SearchFilterViewModel::metadataChanged, this, [this] { refresh(); });
    connect(&models.filter, &models::search::SearchFilterViewModel::filterStateChanged, this, [this] { refresh(); });
}

QLabel* FilterSection::heading(const QString& text) {
    auto* label = new QLabel(text, this);
    label->setObjectName("sectionHeading");
    label->setFont(sized(font(), models.fontSize - 2, QFont::Medium));
    setTextColor(label, ula::views::toQColor(models.style.secondary()));
    return label;
}

// The change works on a copy, so the model gets all edited fields in one call, such as both bounds
// of a range. The filter is applied after that, when the model already holds the new state.
// `change` runs before this returns, so callers may capture locals by reference.
void FilterSection::changeCriteria(const std::function<void(search::SearchFilterState&)>& change) {
    search::SearchFilterState state = models.filter.filterState();
    change(state);
    models.filter.setFilterState(state);
    models.search.applyFilter();
}

// --- Chip sections -----------------------------------------------------------

ChipFilterSection::ChipFilterSection(const FilterModels& models, const char* objectName, const QString& heading,
                                     int spacing, QMargins margins, QWidget* parent)
    : FilterSection(models, objectName, parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    // The parameter hides the method of the same name, hence this->.
    layout->addWidget(this->heading(heading));
    row = chipRow(this, layout, spacing, margins, models.fontSize);
}

// True tells the caller that the old chips are gone and new ones must be added. Equal values,
// order included, leave the chips alone, so a refresh that only changes the selection keeps the
// focus and the scroll position.
bool ChipFilterSection::offerChanged(const std::vector<std::string>& values) {
    if (values == offered) return false;
    // A chip's own click can lead here through the model's signals, so deleting it at once could
    // destroy the sender while it is still handling the click.
    for (auto* chip : chips_) chip->deleteLater();
    chips_.clear();
    offered = values;
    return true;
}

void ChipFilterSection::addChip(FilterChip* chip) {
    // Inserts before the closing stretch: with two chips the row counts 3 items and the new chip
    // goes to index 2. The layout also gives the chip its parent, since the chips are made without
    // one.
    row->insertWidget(row->count() - 1, chip);
    chips_.push_back(chip);
}

FileTypeFilterSection::FileTypeFilterSection(const FilterModels& models, QWidget* parent)
    : ChipFilterSection(models, "FileTypeFilterSection", localized("File Type"), 4, {2, 2, 0, 2}, parent) {
    refresh();
}

void FileTypeFilterSection::refresh() {
    // Each category that can be offered needs an entry here, because at() below throws for a
    // missing one.
    static const std::map<search::FileTypeCategory, std::string> symbols = {
        {search::FileTypeCategory::pdf, "doc.richtext"},  {search::FileTypeCategory::images, "photo"},
        {search::FileTypeCategory::text, "doc.plaintext"}, {search::FileTypeCategory::documents, "doc.text"},
        {search::FileTypeCategory::spreadsheets, "tablecells"},
        {search::FileTypeCategory::presentations, "play.rectangle"}};
    const auto& available = models.filter.metadata().availableFileTypes;
    std::vector<search::FileTypeCategory> categories;
    std::vector<std::string> names;
    // Walking the full list rather than the available set fixes the order of the chips, whatever
    // order the set has.
    for (const auto category : search::allFileTypeCategories()) {
        if (!available.contains(category)) continue;
        categories.push_back(category);
        names.emplace_back(search::rawValue(category));
    }
    if (offerChanged(names)) {
        // Replaced only together with the chips and in the same order, so index i means the same
        // category in both lists when the marks are set below.
        chipCategories = categories;
        for (const auto category : categories) {
            const QString title = category == search::FileTypeCategory::pdf
                                      ? QStringLiteral("PDF")
                                      : QCoreApplication::translate("FileTypeCategory",
                                                                    std::string(search::title(category)).c_str());
            auto* chip = new FilterChip(models, title, symbols.at(category), std::nullopt);
            chip->setObjectName(QString::fromUtf8(search::rawValue(category).data()));
            connect(chip, &QAbstractButton::clicked, this, [this, category] {
                changeCriteria([category](search::SearchFilterState& state) {
                    // erase() returns how many elements it removed, so this one line toggles: 1
                    // means the category was selected and is now off, 0 means it was not and is
                    // added.
                    if (!state.selectedFileTypes.erase(category)) state.selectedFileTypes.insert(category);
                });
            });
            addChip(chip);
        }
    }
    const auto& selected = models.filter.filterState().selectedFileTypes;
    const auto shown = chips();
    // setChecked() does not send clicked, so setting the marks from the state never writes
    // criteria back.
    for (std::size_t i = 0; i < shown.size(); ++i) shown[i]->setChecked(selected.contains(chipCategories[i]));
}

FinderTagsFilterSection::FinderTagsFilterSection(const FilterModels& models, QWidget* parent)
    : ChipFilterSection(models, "FinderTagsFilterSection", localized("Tags"), 6, {0, 0, 0, 0}, parent) {
    refresh();
}

void FinderTagsFilterSection::refresh() {
    const auto& tags = models.filter.metadata().availableFinderTags;
    setVisible(!tags.empty());
    if (offerChanged(tags)) {
        for (const auto& tag : tags) {
            auto* chip = new FilterChip(models, QString::fromStdString(tag), {}, ula::views::toQColor(tagColor(tag)));
            // The object name carries the tag itself; the loop at the end of this method reads it
            // back to find out whether the chip is selected.
            chip->setObjectName(QString::fromStdString(tag));
            // The tag is copied into the handler, which outlives this loop and the metadata it
            // came from.
            connect(chip, &QAbstractButton::clicked, this, [this, tag] {
                changeCriteria([&tag](search::SearchFilterState& state) {
                    if (!state.selectedFinderTags.erase(tag)) state.selectedFinderTags.insert(tag);
                });
            });
            addChip(chip);
        }
    }
    const auto& selected = models.filter.filterState().selectedFinderTags;
    for (auto* chip : chips()) chip->setChecked(selected.contains(chip->objectName().toStdString()));
}

// --- Range sections ----------------------------------------------------------

namespace {

// A free function, because the base class constructor needs the name before the section's own
// `kind` is initialised.
const char* rangeObjectName(RangeFilterSection::Kind kind) {
    switch (kind) {
    case RangeFilterSection::Kind::fileSize:
        return "FileSizeFilterSection";
    case RangeFilterSection::Kind::date:
        return "DateRangeFilterSection";
    case RangeFilterSection::Kind::pageCount:
        return "PageCountFilterSection";
    }
    return "";
}

QString rangeTitle(RangeFilterSection::Kind kind) {
    switch (kind) {
    case RangeFilterSection::Kind::fileSize:
        return localized("File Size");
    case RangeFilterSection::Kind::date:
        return localized("Date");
    case RangeFilterSection::Kind::pageCount:
        return localized("Pages");
    }
    return {};
}

} // namespace

// The slider knows only fractions and gets its texts from label(), which looks up the current
// metadata on each call, so the same thumb position can read differently after a new result set.
RangeFilterSection::RangeFilterSection(const FilterModels& models, Kind kind, QWidget* parent)
    : FilterSection(models, rangeObjectName(kind), parent), kind(kind),
      slider_(new RangeSliderView(models.style, rangeTitle(kind), [this](double x) { return label(x); },
                                  models.fontSize, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(slider_);
    // Bounds are written when an edit ends, so the filter is not applied again for each step of a
    // drag.
    connect(slider_, &RangeSliderView::editingFinished, this, &RangeFilterSection::writeBounds);
    // Taken before the first refresh(), so that call does not mistake a bound for one that has
    // just been cleared.
    lastBoundsSet = boundsSet();
    // Starting hidden makes the first refresh() that offers the section treat it as coming into
    // view.
    setVisible(false);
    refresh();
}

bool RangeFilterSection::offered() const {
    const auto& metadata = models.filter.metadata();
    switch (kind) {
    case Kind::fileSize:
        return fileSizeSectionShown(metadata.fileSizeRange);
    case Kind::date:
        return dateSectionShown(metadata.dateRange);
    case Kind::pageCount:
        return pageCountSectionShown(metadata.pageCountRange);
    }
    return false;
}

QString RangeFilterSection::label(double fraction) const {
    const auto& metadata = models.filter.metadata();
    const QLocale locale;
    switch (kind) {
    case Kind::fileSize:
        // One decimal and units in steps of 1000, so 1500000 bytes read as 1.5 MB in an English
        // locale.
        return locale.formattedDataSize(integerAt(metadata.fileSizeRange, fraction), 1, QLocale::DataSizeSIFormat);
    case Kind::date: {
        const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
            dateAt(metadata.dateRange, fraction).time_since_epoch());
        // Shows the calendar day in local time; the time of day under the thumb is dropped from
        // the text but stays in the bound that is written.
        return locale.toString(QDateTime::fromMSecsSinceEpoch(millis.count()).date(), QLocale::ShortFormat);
    }
    case Kind::pageCount:
        return QString::number(integerAt(metadata.pageCountRange, fraction));
    }
    return {};
}

// Whether a bound is present is enough here, since refresh() only looks for bounds that have gone
// away.
std::pair<bool, bool> RangeFilterSection::boundsSet() const {
    const auto& state = models.filter.filterState();
    switch (kind) {
    case Kind::fileSize:
        return {state.fileSizeMin.has_value(), state.fileSizeMax.has_value()};
    case Kind::date:
        return {state.dateRangeMin.has_value(), state.dateRangeMax.has_value()};
    case Kind::pageCount:
        return {state.pageCountMin.has_value(), state.pageCountMax.has_value()};
    }
    return {false, false};
}

void RangeFilterSection::refresh() {
    const bool show = offered();
    // isHidden() tells whether the section itself is hidden, not whether it is on the screen, so a
    // refresh while the whole panel is closed leaves the thumbs where they are. The test must come
    // before setVisible().
    if (show && isHidden()) slider_->setValues(0, 1); // comes into view with its thumbs at the ends
    setVisible(show);
    const auto [lowerSet, upperSet] = boundsSet();
    // Only a step from set to unset moves a thumb: with thumbs at 0.3 and 0.8, a cleared minimum
    // gives 0 and 0.8. A bound that was unset before and still is moves nothing, so a refresh
    // during a first drag does not pull the thumb away.
    if (lastBoundsSet.first && !lowerSet) slider_->setValues(0, slider_->upperValue());
    if (lastBoundsSet.second && !upperSet) slider_->setValues(slider_->lowerValue(), 1);
    lastBoundsSet = {lowerSet, upperSet};
    // Needed even if no thumb moved, because the range behind the fractions may have changed.
    slider_->refreshCaption();
}

void RangeFilterSection::writeBounds() {
    const double lower = slider_->lowerValue();
    const double upper = slider_->upperValue();
    const auto& metadata = models.filter.metadata();
    // Both bounds are assigned, empty ones too, so a thumb taken back to its end clears its old
    // limit. For sizes of 0...1000 and thumbs at 0.25 and 1, the minimum becomes 250 and the
    // maximum is removed.
    changeCriteria([&](search::SearchFilterState& state) {
        switch (kind) {
        case Kind::fileSize: {
            const auto bounds = integerBounds(metadata.fileSizeRange, lower, upper);
            state.fileSizeMin = bounds.min;
            state.fileSizeMax = bounds.max;
            break;
        }
        case Kind::date: {
            const auto bounds = dateBounds(metadata.dateRange, lower, upper);
            state.dateRangeMin = bounds.min;
            state.dateRangeMax = bounds.max;
            break;
        }
        case Kind::pageCount: {
            const auto bounds = integerBounds(metadata.pageCountRange, lower, upper);
            state.pageCountMin = bounds.min;
            state.pageCountMax = bounds.max;
            break;
        }
        }
    });
}

// --- Folder rows -------------------------------------------------------------

FolderFilterSection::FolderFilterSection(const FilterModels& models, QWidget* parent)
    : FilterSection(models, "FolderFilterSection", parent) {
    list = new QVBoxLayout(this);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(4);
    // The heading stays the first item of the layout; refresh() replaces only the rows after it.
    list->addWidget(heading(localized("Folders")));
    refresh();
}

void FolderFilterSection::refresh() {
    const auto& counts = models.filter.metadata().rootFolderCounts;
    setVisible(folderSectionShown(counts));
    const auto now = folderRows(counts);
    const double pixels = models.fontSize - 2;
    // The comparison covers paths, counts and order, so a changed count alone rebuilds the rows; a
    // changed selection does not.
    if (now != shown) {
        // Deferred for the same reason as with the chips: the row being clicked may be among
        // these.
        for (auto* row : rows_) row->deleteLater();
        rows_.clear();
        shown = now;
        for (const auto& [path, count] : now) {
            auto* row = new QPushButton(this);
            // The full path identifies the row when the marks are set below, while its label shows
            // only the last component, such as Docs for /data/Docs.
            row->setObjectName(QString::fromStdString(path));
            row->setFlat(true);
            row->setCursor(Qt::PointingHandCursor);
            // The labels lie on top of the button, but plain labels leave mouse presses unhandled,
            // so a click on one still reaches the row.
            auto* rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(0, 0, 0, 0);
            rowLayout->setSpacing(4);
            auto* mark = new QLabel(row);
            mark->setObjectName("mark");
            auto* name = new QLabel(QString::fromStdString(std::filesystem::path(path).filename().string()), row);
            name->setFont(sized(font(), pixels));
            setTextColor(name, primaryOf(models.style));
            auto* number = new QLabel(QLocale().toString(static_cast<qlonglong>(count)), row);
            number->setObjectName("count");
            number->setFont(sized(font(), pixels));
            setTextColor(number, ula::views::toQColor(models.style.secondary()));
            rowLayout->addWidget(mark);
            rowLayout->addWidget(name);
            rowLayout->addStretch();
            rowLayout->addWidget(number);
            // QPushButton works out its size from its own text, which is empty here, and not from
            // the layout inside it, so the height is set by hand: 19 for a font size of 13.
            row->setMinimumHeight(static_cast<int>(pixels) + 8);
            connect(row, &QAbstractButton::clicked, this, [this, path] {
                changeCriteria([&path](search::SearchFilterState& state) {
                    if (!state.selectedRootFolders.erase(path)) state.selectedRootFolders.insert(path);
                });
            });
            list->addWidget(row);
            rows_.push_back(row);
        }
    }
    const auto& selected = models.filter.filterState().selectedRootFolders;
    const int side = static_cast<int>(pixels);
    // Runs for kept rows too, since the selection can change while the folders and their counts
    // stay the same.
    for (auto* row : rows_) {
        const bool on = selected.contains(row->objectName().toStdString());
        row->findChild<QLabel*>("mark")->setPixmap(ula::views::symbolPixmap(
            on ? "checkmark.circle.fill" : "circle", side,
            ula::views::toQColor(on ? models.style.tint() : models.style.secondaryDisabled()), devicePixelRatioF()));
    }
}

// --- Match count -------------------------------------------------------------

MatchCountFilterSection::MatchCountFilterSection(const FilterModels& models, QWidget* parent)
    : FilterSection(models, "MatchCountFilterSection", parent), minimum(new QLabel(this)),
      slider_(new QSlider(Qt::Horizontal, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto* row = new QHBoxLayout;
    row->addWidget(heading(localized("Minimum Matches")));
    row->addStretch();
    minimum->setObjectName("minimumMatches");
    minimum->setFont(sized(font(), models.fontSize - 2));
    setTextColor(minimum, ula::views::toQColor(models.style.secondary()));
    row->addWidget(minimum);
    layout->addLayout(row);
    slider_->setRange(0, matchSliderSteps);
    layout->addWidget(slider_);
    // During a drag only the text follows the thumb; the criterion waits for sliderReleased below.
    connect(slider_, &QSlider::valueChanged, this, [this] {
        minimum->setText(minimumText());
        if (!slider_->isSliderDown()) writeMinimum(); // a key or a click on the groove ends at once
    });
    connect(slider_, &QSlider::sliderReleased, this, &MatchCountFilterSection::writeMinimum);
    setVisible(false);
    refresh();
}

double MatchCountFilterSection::sliderValue() const {
    return static_cast<double>(slider_->value()) / matchSliderSteps;
}

// At the left end this shows the lower end of the range, such as 1 for 1...9, although
// writeMinimum() then stores 0.
QString MatchCountFilterSection::minimumText() const {
    return QStringLiteral("\u2265") + QString::number(integerAt(models.filter.metadata().matchCountRange, sliderValue()));
}

void MatchCountFilterSection::refresh() {
    const bool show = matchCountSectionShown(models.filter.metadata().matchCountRange);
    const std::int64_t current = models.filter.filterState().minimumMatchCount;
    // Without the blocker, setValue() would run the valueChanged handler and write a criterion
    // from inside a refresh. The handler's other task, the text, is therefore done by hand at the
    // end.
    const QSignalBlocker quiet(slider_);
    if (show && isHidden()) slider_->setValue(0);
    // Acts only when a minimum has just gone away. A state that stays at 0 leaves the slider
    // alone, so a refresh during a first drag does not reset it.
    if (current == 0 && lastMinimum != 0) slider_->setValue(0);
    lastMinimum = current;
    setVisible(show);
    // Comes after the slider is settled, and runs each time because new metadata changes the
    // number under an unmoved thumb.
    minimum->setText(minimumText());
}

void MatchCountFilterSection::writeMinimum() {
    // With a range of 1...21 and the slider at step 500, the fraction is 0.5 and the minimum 1 +
    // 10 = 11.
    const std::int64_t value = minimumMatchCount(models.filter.metadata().matchCountRange, sliderValue());
    changeCriteria([value](search::SearchFilterState& state) { state.minimumMatchCount = value; });
}

} // namespace trovix::ui::list
