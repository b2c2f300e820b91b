#pragma once
// BottomPathBarView: the one-line bar under the result list that shows where
// the current document lies: one crumb per folder from the document's root
// folder down, then the document. The document is the one the detail pane
// shows, else the list's own folder. A folder crumb shows that folder in the
// folder list (in search mode it leaves search mode first and switches 0.5 s
// later); the document crumb, and a folder crumb that is the shown document
// itself, reveal it in the file manager. A mail message shows "Apple Mail"
// and its subject instead. Without a document the bar keeps its height with
// an invisible placeholder; with "settingsShowPathBarKey" off it is empty.
// The rules are pure functions below (pathBarRow). Main thread.

#include "Platform/MainTimer.hpp"
#include "Trovix/models/sidebar/SidebarItem.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"
#include "TrovixGlobal/PimItem.hpp"

#include <QWidget>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class QHBoxLayout;

namespace platform {
class SettingsStore;
}

namespace trovix::models::detail {
class DetailsViewModel;
}

namespace trovix::ui {

/// A subject on one line: split at line breaks and tabs, empty pieces
/// dropped, joined with single spaces, trimmed; "(no subject)" when nothing is left.
std::string cleanedSubject(const std::string& subject);

struct PathCrumb {
    std::string name;
    std::filesystem::path url; ///< the folder (or the document) the crumb stands for
    bool isDocument = false;
};
/// The crumbs of `path` under `rootFolder`: the folders above the root
/// folder are left out, then one crumb per folder down to the document.
std::vector<PathCrumb> pathCrumbs(const std::filesystem::path& path, const std::filesystem::path& rootFolder);

/// What the bar shows: the mail row of a message, the crumbs of a document
/// under its root folder, or (neither) the placeholder.
struct PathBarRow {
    std::optional<PimItem> mail;
    std::vector<PathCrumb> crumbs;
    std::filesystem::path rootFolder; ///< where the crumbs' folders are loaded from
};
/// The row for the detail pane's document `shown` and the list's content
/// item `listItem`. The document is `shown`, else `listItem`; a message gets
/// the mail row. Other documents get their crumbs under their own root
/// folder; only a document that names none is cut at the root folder of the
/// selected sidebar entry (`sidebar`). The Mail source's own entry is no
/// message and no place on disk: it gets the placeholder.
PathBarRow pathBarRow(const std::optional<PimItem>& shown, const std::optional<PimItem>& listItem,
                      const models::sidebar::OptionalSidebarItem& sidebar);

/// The record of the folder (or file) at `url` under `rootFolder`, as the
/// folder list loads it: a plain directory is a folder without hash or date.
PimItem folderRecord(const std::filesystem::path& url, const std::filesystem::path& rootFolder);

class BottomPathBarView : public QWidget {
    Q_OBJECT
public:
    static constexpr double searchCancelRepeatSeconds = 0.5;

    /// `details` may be null (no document shown); everything must outlive the view.
    BottomPathBarView(state::GlobalStateViewModel& gs, models::detail::DetailsViewModel* details,
                      platform::SettingsStore& settings, QWidget* parent = nullptr);

    /// The crumb texts shown now, in order (tests and the accessibility tree read them).
    QStringList crumbTexts() const;
    /// The folder crumb action.
    void openCrumbFolder(const std::filesystem::path& crumb, const std::filesystem::path& rootFolder);
    void refresh();

private:
    std::optional<PimItem> detailItem() const;

    state::GlobalStateViewModel& gs;
    models::detail::DetailsViewModel* details;
    platform::SettingsStore& settings;
    QHBoxLayout* row;
    platform::MainTimer repeatAfterCancel;
};

} // namespace trovix::ui
