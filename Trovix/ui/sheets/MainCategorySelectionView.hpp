#pragma once
// The category picker: one tile, "Searchable Folder", centred in at most 400
// pixels of width. A tap on the tile hides the host's sheet 0.25 s later and
// then reports searchableFolder. Folders dropped on the picker are added as
// searchable folders at once, one by one (files and packages are ignored);
// a drop neither hides the host nor reports a category. While a drag with
// files hovers over it, the picker is outlined in the style's tint.
// Main thread.

#include "Trovix/models/sheets/FolderDropSelection.hpp"
#include "TrovixStyle/PimStyle.hpp"

#include <QWidget>

#include <functional>

namespace trovix::ui {

class MainCategoryItemView;

class MainCategorySelectionView : public QWidget {
    Q_OBJECT
public:
    static constexpr double tileActionDelaySeconds = 0.25;
    static constexpr int maximumWidth = 400;

    /// `hideHost` hides the sheet that shows the picker; `host` outlives the picker.
    MainCategorySelectionView(const style::PimStyle& style, models::sheets::SheetHost& host,
                              std::function<void()> hideHost,
                              std::function<void(models::sheets::MainCategorySelectionTypes)> callback,
                              QWidget* parent = nullptr);

    bool isDropTargeted() const { return dropTargeted; }
    MainCategoryItemView* tile() const { return searchableFolderTile; }
    /// Shows `intro` (the picker owns it) above the tile, inside the picker's
    /// area, so a folder dropped on it is taken like one dropped on the tile.
    void setIntro(QWidget* intro);

protected:
    void paintEvent(QPaintEvent*) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void setDropTargeted(bool targeted);

    const style::PimStyle& style;
    models::sheets::SheetHost& host;
    const std::function<void()> hideHost;
    const std::function<void(models::sheets::MainCategorySelectionTypes)> callback;
    MainCategoryItemView* searchableFolderTile;
    QWidget* intro = nullptr;
    bool dropTargeted = false;
};

} // namespace trovix::ui
