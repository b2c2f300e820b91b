#pragma once
// The seven sections of the search filter panel. Each reads what the
// current (unfiltered) results offer from the filter model's metadata,
// writes its criterion into the model's filter state and then has the search
// model filter its results again; none keeps a criterion of its own.
//
//   section                  shown when             control           writes
//   FileTypeFilterSection    always                 chips             selectedFileTypes (each press)
//   FinderTagsFilterSection  some result has a tag  chips with dots   selectedFinderTags (each press)
//   FileSizeFilterSection    size span >= 1 byte    range slider      fileSizeMin/Max (release)
//   DateRangeFilterSection   date span > 0 s        range slider      dateRangeMin/Max (release)
//   PageCountFilterSection   page span >= 1         range slider      pageCountMin/Max (release)
//   FolderFilterSection      >= 2 root folders      toggle rows       selectedRootFolders (each press)
//   MatchCountFilterSection  match span >= 1        slider            minimumMatchCount (release)
//
// The three range sections are one class, RangeFilterSection, told apart by
// their kind (their object names are the names above). A range section's
// thumbs go to the ends whenever it turns from hidden to shown, and a thumb
// goes to its end when its bound is cleared in the filter state (a reset);
// other changes of the state leave the thumbs where they are. Main thread.

#include "Trovix/search/FileTypeCategory.hpp"

#include <QAbstractButton>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QHBoxLayout;
class QSlider;
class QVBoxLayout;

namespace trovix::style {
class PimStyle;
}
namespace trovix::search {
struct SearchFilterState;
} // namespace trovix::search
namespace trovix::models::search {
class ListSearchViewModel;
class SearchFilterViewModel;
} // namespace trovix::models::search

namespace trovix::ui::list {

class RangeSliderView;

struct FilterModels {
    models::search::SearchFilterViewModel& filter;
    models::search::ListSearchViewModel& search;
    const style::PimStyle& style;
    double fontSize = 13;
};

/// A toggle chip: a title (after a symbol or a colour dot) in a rounded frame.
class FilterChip : public QAbstractButton {
    Q_OBJECT
public:
    FilterChip(const FilterModels& models, const QString& title, std::string symbol, std::optional<QColor> dot,
               QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    const style::PimStyle& style;
    double fontSize;
    std::string symbol;
    std::optional<QColor> dot;
};

class FilterSection : public QWidget {
    Q_OBJECT
public:
    FilterSection(const FilterModels& models, const char* objectName, QWidget* parent);
    /// Shows what the model holds now.
    virtual void refresh() = 0;

protected:
    QLabel* heading(const QString& text);
    /// Writes `change` into the filter state, then filters again.
    void changeCriteria(const std::function<void(search::SearchFilterState&)>& change);

    FilterModels models;
};

/// A heading over a row of chips, one per offered value.
class ChipFilterSection : public FilterSection {
    Q_OBJECT
public:
    std::vector<FilterChip*> chips() const { return chips_; }

protected:
    ChipFilterSection(const FilterModels& models, const char* objectName, const QString& heading, int spacing,
                      QMargins margins, QWidget* parent);
    /// Drops the chips when the offered values are no longer `values`; true
    /// when the caller is to add the new ones (addChip).
    bool offerChanged(const std::vector<std::string>& values);
    void addChip(FilterChip* chip);

private:
    QHBoxLayout* row;
    std::vector<FilterChip*> chips_;
    std::vector<std::string> offered;
};

class FileTypeFilterSection : public ChipFilterSection {
    Q_OBJECT
public:
    FileTypeFilterSection(const FilterModels& models, QWidget* parent = nullptr);
    void refresh() override;

private:
    std::vector<search::FileTypeCategory> chipCategories;
};

class FinderTagsFilterSection : public ChipFilterSection {
    Q_OBJECT
public:
    FinderTagsFilterSection(const FilterModels& models, QWidget* parent = nullptr);
    void refresh() override;
};

class RangeFilterSection : public FilterSection {
    Q_OBJECT
public:
    enum class Kind { fileSize, date, pageCount };
    RangeFilterSection(const FilterModels& models, Kind kind, QWidget* parent = nullptr);
    void refresh() override;
    RangeSliderView& slider() { return *slider_; }

private:
    bool offered() const;
    QString label(double fraction) const;
    void writeBounds();
    /// Whether the lower and upper bound of this section are set in the state.
    std::pair<bool, bool> boundsSet() const;

    Kind kind;
    RangeSliderView* slider_;
    std::pair<bool, bool> lastBoundsSet{false, false};
};

class FolderFilterSection : public FilterSection {
    Q_OBJECT
public:
    FolderFilterSection(const FilterModels& models, QWidget* parent = nullptr);
    void refresh() override;
    /// The rows' buttons, in their order; each button's objectName is its path.
    std::vector<QAbstractButton*> rows() const { return rows_; }

private:
    QVBoxLayout* list;
    std::vector<QAbstractButton*> rows_;
    std::vector<std::pair<std::string, std::int64_t>> shown;
};

class MatchCountFilterSection : public FilterSection {
    Q_OBJECT
public:
    MatchCountFilterSection(const FilterModels& models, QWidget* parent = nullptr);
    void refresh() override;
    QSlider& slider() { return *slider_; }
    QString minimumText() const;

private:
    double sliderValue() const;
    void writeMinimum();

    QLabel* minimum;
    QSlider* slider_;
    std::int64_t lastMinimum = 0;
};

} // namespace trovix::ui::list
