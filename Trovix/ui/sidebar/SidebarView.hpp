#pragma once
// SidebarView — the sidebar pane of the main window. It shows the list of
// places (SidebarListView), and while a search runs a header "Searching
// '<places>'" with a button that ends the search, above the search-scope list
// (SidebarSearchItemsListView). Its background is the theme's tint at 0.1.
//
// The font size is the setting "listFontSizeKey" (13 when unset), read when
// the pane is made. The pane owns the AI folder intake: copies under way
// finish when it is destroyed. Main thread.

#include "Trovix/state/GlobalStateViewModel.hpp"
#include "Trovix/ui/sidebar/SidebarListModel.hpp"
#include "Trovix/ui/sidebar/SidebarServices.hpp"
#include "TrovixStyle/PimStyle.hpp"

#include <QWidget>

#include <memory>

class QLabel;
class QStackedWidget;

namespace trovix::models::sidebar {
class AiFolderIntake;
}

namespace trovix::ui {

class SidebarListView;
class SidebarSearchItemsListView;

class SidebarView : public QWidget {
    Q_OBJECT
public:
    /// `gs` and `style` must outlive the pane.
    SidebarView(state::GlobalStateViewModel& gs, const style::PimStyle& style, SidebarServices services = {},
                QWidget* parent = nullptr);
    ~SidebarView() override;

    SidebarListView& listView() { return *list; }
    SidebarSearchItemsListView& searchItemsListView() { return *searchList; }
    QLabel& searchHeader() { return *header; }
    models::sidebar::AiFolderIntake& intake() { return *aiFolderIntake; }
    /// True while the search-scope list is shown.
    bool showsSearch() const;

    /// What the Apple Mail row shows of the mail indexer.
    void setMailIndexState(const MailIndexState& state);
    /// The badge of the recent scans row (nothing at 0).
    void setUnreadScanCount(std::int64_t count);
    /// The path of the document in the detail pane (its shortcut row is marked).
    void setSelectedDetailUrlString(const std::optional<std::string>& urlString);

private:
    void followInterfaceState();
    void applyBackground();

    state::GlobalStateViewModel& gs;
    const style::PimStyle& style;
    const SidebarServices services;
    const double fontSize;
    std::unique_ptr<models::sidebar::AiFolderIntake> aiFolderIntake;
    QStackedWidget* pages;
    SidebarListView* list;
    QLabel* header;
    SidebarSearchItemsListView* searchList;
};

} // namespace trovix::ui
