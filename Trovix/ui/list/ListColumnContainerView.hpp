#pragma once
// ListColumnContainerView — the list pane of the main window (the middle of
// the split view). It shows, by the global state:
//   - while the list is busy: nothing;
//   - in the duplicate-scan state: the duplicates view of the root folder of
//     the selected sidebar entry (nothing when the entry carries no
//     document), made once per entry into that state;
//   - in the rules state: ListViewRules;
//   - otherwise the list column: the search header (search state only), the
//     mail indexing bar (folder state while the folder list shows the mail
//     source), and the ListView, which stays the same widget across the
//     folder and search states so its selection survives the change.
// The search header, the mail indexing bar and the duplicates view belong to
// other panes of the window; their owners hand them in. Main thread.

#include "Trovix/ui/list/ListView.hpp"

#include <QStackedWidget>

#include <functional>
#include <filesystem>

class QVBoxLayout;

namespace trovix::ui::list {

class ListColumnContainerView : public QWidget {
    Q_OBJECT
public:
    using Models = ListView::Models;
    using DuplicatesViewFactory = std::function<QWidget*(const std::filesystem::path& rootFolderUrl)>;

    /// Every model must outlive the pane. Watches `gs`'s focusedField for the
    /// table's focus (ListTableViewRef).
    explicit ListColumnContainerView(Models models, QWidget* parent = nullptr);

    /// Shown above the list in the search state; the pane takes ownership.
    void setSearchHeader(QWidget* header);
    /// Shown above the list while the folder list shows the mail source.
    void setMailProgressBar(QWidget* bar);
    /// Makes the duplicates view for the duplicate-scan state.
    void setDuplicatesViewFactory(DuplicatesViewFactory factory);

    ListView& listView() { return *list; }
    /// The page shown: "busy", "rules", "duplicates" or "column".
    QString currentPage() const;

    /// Shows the page of the current state.
    void refresh();

private:
    Models models;
    QStackedWidget* pages;
    QWidget* busy;
    QWidget* rules;
    QWidget* duplicates;
    QVBoxLayout* duplicatesLayout;
    QWidget* duplicatesView = nullptr;
    QWidget* column;
    QVBoxLayout* columnLayout;
    QWidget* searchHeader = nullptr;
    QWidget* mailProgressBar = nullptr;
    ListView* list;
    DuplicatesViewFactory duplicatesFactory;
};

} // namespace trovix::ui::list
