#pragma once
// ListView — what the middle pane lists: the hits of the current search or
// the content of the current folder in the result table, or in their place
// an empty area (a search whose query is still too short and has no hits;
// the header above gives the hint) or the "No content" placeholder.
//
// It keeps three selections in step: the table's (the id in
// selectedItemId), the search model's and the folder model's selectedItem.
// A row chosen in the table is written to the model of the current state
// when its id differs; a model's new selection moves the table's when its id
// differs; when the table comes on screen it takes the active model's
// selection. The models hand a new selection on to the detail pane.
//
// Rows that the folder model inserts, removes, replaces or rearranges change
// in place in the table, as long as the table has followed every change of
// the folder rows (their revision); an update then hands the table no copy
// of the rows to compare. Double tap (and Return): folders open in the list,
// mail opens in the mail program, any other row opens in its default
// application. Main thread.

#include "Trovix/ui/list/NativeListTableView.hpp"
#include "TrovixGlobal/PimItem.hpp"

#include <QStackedWidget>

#include <functional>
#include <optional>
#include <string>

class QLabel;

namespace platform {
class SettingsStore;
}
namespace trovix::style {
class PimStyle;
}
namespace trovix::models::search {
class ListSearchViewModel;
class ListViewModel;
} // namespace trovix::models::search
namespace trovix::state {
class GlobalStateViewModel;
}

namespace trovix::ui::list {

/// Which of its three faces the list shows.
enum class ListFace { emptyArea, placeholder, table };

/// The face for the state: a search whose query, without its U+0020 blanks,
/// is shorter than `startSearchCharacterCount` and has no hits shows the
/// empty area; no rows show the placeholder.
ListFace listFace(bool searchActive, const std::string& searchText, std::int64_t startSearchCharacterCount,
                  std::size_t searchHits, std::size_t shownRows);

class ListView : public QStackedWidget {
    Q_OBJECT
public:
    struct Models {
        state::GlobalStateViewModel& gs;
        models::search::ListSearchViewModel& listSearchViewModel;
        models::search::ListViewModel& listViewModel;
        style::PimStyle& style;
        platform::SettingsStore& settings;
    };
    /// What opening a row does outside the list (the desktop's default
    /// application, the mail program); tests record them.
    struct Openers {
        std::function<void(const std::string& target)> openWithDefaultApplication;
        /// Hands a mail (by external id) to the mail program; returns at once.
        std::function<void(const std::string& externalId)> openMail;
        /// Shows a mail's message file in the file manager; returns at once.
        std::function<void(const std::string& externalId)> revealMail;
    };

    /// `loadFolderContent` is the double-tap action of a folder row.
    ListView(Models models, std::function<void(const PimItem&)> loadFolderContent, QWidget* parent = nullptr);
    ~ListView() override;

    void setOpeners(Openers openers);

    ListFace face() const;
    NativeListTableView& table() { return *table_; }
    const std::optional<ula::Uuid>& selectedItemId() const { return selectedItemId_; }
    /// The item the table's selection names among the shown rows.
    std::optional<PimItem> selectedItem() const;
    /// Runs the double-tap action of `item`.
    void doubleTap(const PimItem& item);

    /// Evaluates what to show and updates the table; runs on every change of
    /// an observed value.
    void refresh();

private:
    bool searchActive() const;
    const std::vector<PimItem>& shownItems() const;
    void setSelectedItemId(const std::optional<ula::Uuid>& id);
    void tableSelectionChanged();
    void modelSelectionChanged(const std::optional<PimItem>& item);
    void fillContextMenu(QMenu& menu, const PimItem& item);
    void open(const std::string& target);
    /// Runs `change` on the table when it shows the folder rows as they were
    /// before the folder model's latest change, and notes that it follows
    /// that change; else notes that the table no longer follows them.
    void followFolderChange(const std::function<void()>& change);

    Models models;
    std::function<void(const PimItem&)> loadFolderContent;
    Openers openers;
    QWidget* emptyArea;
    QWidget* placeholder;
    QLabel* placeholderText;
    NativeListTableView* table_;
    std::optional<ula::Uuid> selectedItemId_;
    /// The folder model's rowsRevision that the table's rows show; none when
    /// it shows other rows or may have missed a change.
    std::optional<std::int64_t> tableFolderRevision;
    std::vector<std::uint64_t> settingsListeners;
};

} // namespace trovix::ui::list
