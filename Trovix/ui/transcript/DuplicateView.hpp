#pragma once
// The duplicates view, shown in the result list's column while the window is
// in duplicate-scan mode: a bar with a progress indicator (while scanning) or
// the rescan button, the count ("Duplicates found (3)") and a close button;
// below it the groups of identical documents, each a run of document rows
// closed by a divider row, or the scan's status text ("No duplicates found").
//
// Showing the view clears the detail pane and starts a scan; hiding it stops
// the scan and empties the list; the close button also returns the window to
// folder mode. Selecting a row shows its document in the detail pane. A
// document row's "…" button and context menu offer "Trash Item" (to the
// freedesktop Trash) and showing the file in the file manager (and "Open
// with" in the context menu).
//
// Main thread.

#include "Trovix/models/duplicates/DuplicatesScanViewModel.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"
#include "TrovixStyle/PimStyle.hpp"

#include <QWidget>

#include <memory>

class QLabel;
class QListWidget;
class QProgressBar;
class QStackedLayout;

namespace trovix::ui::transcript {

/// One document row.
class DuplicateItemView : public QWidget {
    Q_OBJECT
public:
    DuplicateItemView(const style::PimStyle& style, std::optional<PimItem> pimItem,
                      models::duplicates::DuplicatesScanViewModel& model, QWidget* parent = nullptr);

    /// The row's actions, as the popover and the context menu offer them.
    void trashItem();
    void showInFileManager();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    const std::optional<PimItem> pimItem;
    models::duplicates::DuplicatesScanViewModel& model;
};

class DuplicateView : public QWidget {
    Q_OBJECT
public:
    /// Takes over `model`; `style` and `gs` must outlive the view.
    DuplicateView(const style::PimStyle& style, state::GlobalStateViewModel& gs,
                  std::unique_ptr<models::duplicates::DuplicatesScanViewModel> model, QWidget* parent = nullptr);
    ~DuplicateView() override;

    models::duplicates::DuplicatesScanViewModel& duplicatesScanViewModel() { return *model; }
    /// The close button's action.
    void close();
    /// The text of the count label for `count`.
    static QString countLabel(qint64 count);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void rebuildList();
    void updateBar();

    const style::PimStyle& style;
    state::GlobalStateViewModel& gs;
    std::unique_ptr<models::duplicates::DuplicatesScanViewModel> model;
    QProgressBar* progress;
    QWidget* rescan;
    QLabel* barCount;
    QLabel* busyCount;
    QStackedLayout* body;
    QListWidget* list;
    QLabel* status;
    bool rebuilding = false;
};

} // namespace trovix::ui::transcript
