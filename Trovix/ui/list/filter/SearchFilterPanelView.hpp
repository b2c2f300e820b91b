#pragma once
// SearchFilterPanelView — the content of the filter panel window: a header
// with the reset button (enabled while a criterion is set; it clears them
// all and filters again) and the count of active criteria of the seven
// kinds, then the seven filter sections in a scrolling column (file type,
// tags, file size, date, pages, folders, match count; hidden sections leave
// no gap). It holds no criteria itself. Main thread.

#include "Trovix/ui/list/filter/FilterSections.hpp"

#include <QWidget>

class QLabel;
class QPushButton;

namespace trovix::ui::list {

class SearchFilterPanelView : public QWidget {
    Q_OBJECT
public:
    explicit SearchFilterPanelView(const FilterModels& models, QWidget* parent = nullptr);

    QPushButton& resetButton() { return *reset; }
    QString titleText() const;
    std::vector<FilterSection*> sections() const { return sections_; }

private:
    void refreshHeader();

    FilterModels models;
    QPushButton* reset;
    QLabel* title;
    std::vector<FilterSection*> sections_;
};

} // namespace trovix::ui::list
