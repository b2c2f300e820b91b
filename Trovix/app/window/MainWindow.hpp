#pragma once
// The main window. Its content shows the splash until the global state's
// start-up has completed, then the start screen while there is no folder
// (showTemplates), else the main split view: sidebar | result list | detail,
// with the bottom bar (path bar, keyboard shortcuts, processing bar) below.
// The three panes are slots: each shows a placeholder until a view is put in
// with setPaneWidget. The toolbar "MainToolbar" (sidebar toggle, list
// controls, detail controls, search field; order: ui::toolbarOrder) stays
// hidden until the split view is first shown (a window that opens on the
// start screen shows it only once a folder is there), and is rebuilt
// whenever the sidebar collapses or expands and when the list font size
// changes. Whenever the start screen shows, the toolbar's sidebar toggle,
// list controls and search field are hidden: a search typed there would
// leave the window in search mode behind the start screen. A secondary click
// on the toolbar shows no menu of its own. Closing the window hides it; the
// application decides what a close means. A new look (Light, Dark, from the
// settings or the local API) rebuilds the toolbar and the path bar, whose
// symbols are drawn in the colours of the look they were made in.
//
// Focus: every focus change inside the window is recorded in the global
// state's focusedField (focusPlaceOf), so the window's keys act on the place
// the user clicked or tabbed into: the search field, the sidebar, the result
// list, the duplicates list, or noFocus for anything else.
//
// Persisted in the settings store:
//   "MainWindowFrameRect"  the frame, through the delegate's frameChanged,
//                          once a move or resize has been still for 0.3 s
//   "MainSplitView"        the pane widths, a JSON array of three integers (a
//                          collapsed sidebar is 0 wide), once a divider has
//                          been still for 0.3 s, and at once on a collapse or
//                          expansion
// Main thread.

#include "Platform/SettingsStore.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"
#include "Trovix/state/ShellViews.hpp"
#include "Trovix/ui/chrome/MainToolbarItems.hpp"
#include "TrovixStyle/PimStyle.hpp"

#include <QMainWindow>
#include <QPointer>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>

#include <map>
#include <memory>
#include <vector>

class QStackedWidget;

namespace trovix::models::search {
class ListViewModel;
}
namespace trovix::ui {
class BottomPathBarView;
class BottomProgressBarView;
class KeyboardShortcutsHelper;
class MainCategorySelectionView;
class PimSearchField;
} // namespace trovix::ui

namespace trovix::models::detail {
class DetailsViewModel;
class TranscriptSearchResultsViewModel;
} // namespace trovix::models::detail
namespace trovix::state {
class GlobalStateSheetHost;
}

namespace trovix::app::window {

/// The models the window shows; all must outlive it.
struct MainWindowModels {
    state::GlobalStateViewModel* gs = nullptr;
    const style::PimStyle* style = nullptr;
    platform::SettingsStore* settings = nullptr;
    /// The detail pane's model; null: no document is ever shown.
    models::detail::DetailsViewModel* details = nullptr;
    /// The folder list's model; null: no sort menu.
    models::search::ListViewModel* folderList = nullptr;
    /// The shown document's hit pages; null: the page strip marks none.
    const models::detail::TranscriptSearchResultsViewModel* transcriptResults = nullptr;
};

/// The three panes of the split view, left to right.
enum class Pane { sidebar, list, detail };

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr const char* splitViewAutosaveName = "MainSplitView";
    static constexpr int sidebarMinimumWidth = 200;
    static constexpr int listMinimumWidth = 200;
    static constexpr int detailMinimumWidth = 700;

    /// The pane widths of a window without a stored layout, for `available`
    /// points of panes (the handles taken off): the sidebar a sixth (200 …
    /// 260), the list a third of the rest but never more than leaves the
    /// detail pane its minimum (and never less than its own), the detail pane
    /// the rest. At 1200 wide the list gets what the detail pane can spare.
    static QList<int> defaultSplitSizes(int available, int detailMinimum = detailMinimumWidth);

    MainWindow(state::MainWindowEvents events, MainWindowModels models);
    ~MainWindow() override;

    /// Puts `widget` in the pane's slot in place of what is there (the
    /// placeholder at first), which is deleted; the window owns `widget`.
    void setPaneWidget(Pane pane, QWidget* widget);
    QWidget* paneWidget(Pane pane) const;

    QSplitter* splitView() const { return splitter; }
    QToolBar* mainToolbar() const { return toolbar; }
    ui::PimSearchField* searchField() const { return search; }
    /// The start screen's category picker.
    ui::MainCategorySelectionView* startPicker() const { return picker; }
    /// The toolbar's items now, in order.
    const std::vector<ui::MainToolbarItem>& toolbarItems() const { return items; }
    bool isSidebarCollapsed() const;
    /// Collapses an open sidebar, or opens a collapsed one at its last width.
    void toggleSidebar();
    /// Refills the toolbar in the order for the sidebar's state now.
    void rebuildToolbar();
    /// Moves the keyboard focus to the sidebar's first list (or the pane).
    void focusSidebar();
    /// The focus place of `widget`, a widget of this window.
    models::search::FocusedField focusPlaceOf(const QWidget* widget) const;
    /// Whether the split view has been shown (and the toolbar with it).
    bool splitViewShown() const { return splitShown; }
    /// Fits the window into `area`, the available area of its screen, with
    /// the window manager's `decoration` around it: its minimum size gives
    /// way on a small area (the detail pane's minimum with it), and its frame
    /// is moved and made smaller as little as it takes (WindowFrame.hpp).
    void fitToScreen(const QRect& area, const QMargins& decoration);
    /// fitToScreen() on the screen the window is on, with the frame the
    /// window manager put around it; done once by itself after it first shows.
    void fitToItsScreen();
    /// The detail pane's minimum width now (detailMinimumWidth, less on a small screen).
    int detailPaneMinimumWidth() const { return detailPaneMinimum; }
    /// The controls Tab goes through, in order: the toolbar's items left to
    /// right, then what the window shows below it (the sidebar unless it is
    /// collapsed, the list, the detail pane, the bottom bar; or the start
    /// screen), each area's controls in the order they were made. Shift+Tab
    /// goes the other way; both wrap around.
    std::vector<QWidget*> tabOrder() const;

protected:
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    QWidget* buildMainView();
    QWidget* buildStartScreen();
    QWidget* makeToolbarItem(ui::MainToolbarItem item);
    void showContent();
    /// The first appearance of the split view: the toolbar is filled, shown,
    /// and the focus goes to the sidebar.
    void splitViewAppeared();
    /// Shows the toolbar items that work only beside the split view while it shows.
    void updateToolbarForStartScreen();
    void recordFocus(QWidget* old, QWidget* now);
    void splitLayoutChanged();
    void alignTrackingSeparators();
    void updateBottomBar();
    /// The default pane sizes, or the stored ones.
    void applyInitialSplitSizes();
    /// The stored pane sizes; false when none are stored.
    bool restoreSplitSizes();
    void saveSplitSizes();
    int paneMinimumWidth(Pane pane) const;

    state::MainWindowEvents events;
    MainWindowModels models;
    QStackedWidget* content = nullptr;
    QWidget* splash = nullptr;
    QWidget* startScreen = nullptr;
    std::unique_ptr<state::GlobalStateSheetHost> startHost;
    ui::MainCategorySelectionView* picker = nullptr;
    QWidget* mainView = nullptr;
    QSplitter* splitter = nullptr;
    QWidget* bottomBar = nullptr;
    ui::BottomPathBarView* pathBar = nullptr;
    ui::BottomProgressBarView* progressBar = nullptr;
    ui::KeyboardShortcutsHelper* shortcuts = nullptr;
    QToolBar* toolbar = nullptr;
    ui::PimSearchField* search = nullptr; // made anew with the toolbar
    std::vector<ui::MainToolbarItem> items;
    std::vector<QAction*> toolbarActions;
    std::map<ui::MainToolbarItem, QAction*> itemActions; // the toolbar's items now
    std::vector<std::pair<QWidget*, int>> trackingSeparators; // spacer, splitter handle index
    std::map<ui::MainToolbarItem, QWidget*> itemWidgets;      // the toolbar's items now
    std::vector<platform::SettingsStore::ListenerId> settingsListeners;
    QTimer frameSettled;
    QTimer splitSettled;
    bool shown = false;
    bool splitShown = false;
    bool paletteRefreshQueued = false;
    bool collapsed = false;
    int lastSidebarWidth = 240;
    int detailPaneMinimum = detailMinimumWidth;
    bool fittedAfterShow = false;
};

} // namespace trovix::app::window
