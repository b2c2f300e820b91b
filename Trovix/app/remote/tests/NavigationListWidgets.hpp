#pragma once
// What the list and search tests read of the real widgets: the rows and the
// selected row of the result table, and the folder list of "Belege" on screen.

#include "Trovix/app/remote/tests/RemoteFixture.hpp"

#include "Trovix/app/window/MainWindow.hpp"
#include "Trovix/ui/detail/DetailPanelView.hpp"
#include "Trovix/ui/list/ListTableViewRef.hpp"
#include "Trovix/ui/list/NativeListTableView.hpp"
#include "Trovix/ui/list/ResultTableModel.hpp"

#include <algorithm>

namespace trovix::app::remote::testing {

class NavigationListFixture : public RemoteFixture {
protected:
    static ui::list::NativeListTableView* resultTable() {
        return qobject_cast<ui::list::NativeListTableView*>(ui::list::ListTableViewRef::shared().tableView());
    }

    /// The file paths of the table's rows, top to bottom.
    static std::vector<std::string> tableRows() {
        std::vector<std::string> rows;
        auto* table = resultTable();
        if (!table) return rows;
        auto& model = table->resultModel();
        for (int row = 0; row < model.rowCount(); ++row) rows.push_back(model.item(row)->urlString());
        return rows;
    }

    /// The row the table shows selected, −1 for none.
    static int tableSelectedRow() {
        auto* table = resultTable();
        return table ? table->selectedRow() : -1;
    }

    /// Shows the registered folder's content in the list, as a click on its
    /// sidebar entry does, and waits for its `rows` rows with every document
    /// processed (a row whose processing ends later is replaced in the list).
    void showFolder(std::size_t rows) {
        gs->setSelectedSidebarItem(gs->sidebarItems().front());
        const auto& items = views->paneModels()->folderList.items();
        ASSERT_TRUE(app::window::windowtest::pumpUntil([&] {
            return items.size() == rows && tableRows().size() == rows &&
                   std::all_of(items.begin(), items.end(), [](const PimItem& item) {
                       return item.type() != PimItemTypes::file || isTerminal(item.processingState());
                   });
        }));
    }

    /// Waits until the detail pane shows `item`'s pages.
    bool detailShows(const PimItem& item) {
        const auto& details = views->paneModels()->details;
        auto* panel = views->mainWindow()->findChild<ui::detail::DetailPanelView*>();
        return panel && app::window::windowtest::pumpUntil([&] {
                   return details.item() && details.item()->id() == item.id() &&
                          panel->currentContent() == ui::detail::DetailContent::document;
               });
    }
};

} // namespace trovix::app::remote::testing
