#pragma once
// The main menu bar: the application menu, File, Edit, View, Window and Help.
// File lists the sidebar's entries (folders and AI folders numbered Ctrl+1 …
// Ctrl+9 in sidebar order, shared count, the tenth and later without a key;
// a group header "-" is a separator, any other header a disabled title)
// followed by the document and folder commands. It is rebuilt each time it
// opens and whenever the sidebar (with it the Apple Mail source) or the
// shown document change (documentChanged), so its keys (Ctrl+1, Ctrl+I, ...)
// work without the menu ever being opened. Open Document and Info are
// enabled only while the detail pane shows a document; everything else is
// always enabled. Last in File, after a separator, the batch metadata editor
// asks for images and opens the batch window with them. A new palette (another look) fills the menu bar anew: its
// symbols are drawn in the text colour. The entry list and the validation
// are pure functions; the commands act on the global state. Main thread.

#include "OrvFeedbackKit/FeedbackStore.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"

#include <QObject>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QMenu;
class QMenuBar;

namespace trovix::app::window {

enum class MenuAction {
    none,
    selectSidebarItem,
    selectSidebarItemAsFolder,
    handleSearch,
    openCurrentDocument,
    openWith,
    showDocumentInfo,
    handleAddFolder,
    handleToggleAppleMail,
    handleExifBatchEdit,
};

struct FileMenuEntry {
    enum class Kind { separator, header, item };
    Kind kind = Kind::item;
    std::string title;
    MenuAction action = MenuAction::none;
    std::string icon;
    std::optional<int> digit; ///< Ctrl+<digit>
    models::sidebar::OptionalSidebarItem sidebarItem;
};

/// The File menu for the sidebar `items` and the Apple Mail switch.
std::vector<FileMenuEntry> fileMenuEntries(const models::sidebar::SidebarItemList& items, bool mailSourceEnabled);
/// Whether an item with `action` is enabled.
bool isMenuActionEnabled(MenuAction action, bool documentShown);

/// The menu's commands on the global state.
/// In folder mode, selects `item`, focus in the sidebar.
void selectSidebarItemAsFolder(state::GlobalStateViewModel& gs, const models::sidebar::SidebarItem& item);
/// Off when on; on (and selected) when the source is in the sidebar; else the onboarding sheet.
void toggleAppleMail(state::GlobalStateViewModel& gs);

/// The help links: settings whose defaults are the public pages.
struct HelpLinks {
    static constexpr const char* manualPageKey = "manualPageURL";
    static constexpr const char* mobileAppPageKey = "mobileAppPageURL";
    static constexpr const char* newsletterPageGermanKey = "newsletterPageGermanURL";
    static constexpr const char* newsletterPageEnglishKey = "newsletterPageEnglishURL";
    static constexpr const char* termsOfUseGermanKey = "termsOfUseGermanURL";
    static constexpr const char* termsOfUseEnglishKey = "termsOfUseEnglishURL";
    static constexpr const char* privacyGermanKey = "privacyGermanURL";
    static constexpr const char* privacyEnglishKey = "privacyEnglishURL";

    /// German when the first preferred language starts with "de".
    static bool isGerman(const std::string& firstPreferredLanguage);
    static std::string value(const char* key);
};

/// What the menu needs of the application besides the global state; empty
/// members leave their items out.
struct MainMenuHandlers {
    std::function<void()> showPreferences;
    std::function<void()> checkForUpdates;
    std::function<void()> quit;
    std::function<void()> showMainWindow;
    /// The document shown in the detail pane.
    std::function<std::optional<PimItem>()> shownDocument;
    /// Opens a URL (the support mail) with the desktop's handler.
    std::function<void(const std::string&)> openUrl;
    /// Shows or hides the detail pane's info panel; empty: Info stays disabled.
    std::function<void()> toggleInfoPanel;
    /// Asks the user for image files; empty: the batch metadata editor's
    /// file dialog (ExifBatchEditorWindowController::pickImageFiles).
    std::function<std::vector<std::filesystem::path>()> pickImageFiles;
    /// Opens the batch metadata window with the files picked, or hands them
    /// to the open one.
    std::function<void(const std::vector<std::filesystem::path>&)> showBatchEditor;
    /// The support feedback store: "Feedback & Support…" (with the number of
    /// entries with unread replies) and the direct-contact item; nothing leaves
    /// both out.
    std::shared_ptr<orv::FeedbackStore> feedback;
};

class MainMenu : public QObject {
    Q_OBJECT
public:
    MainMenu(state::GlobalStateViewModel& gs, MainMenuHandlers handlers, QObject* parent = nullptr);

    /// Fills `bar` with the six menus.
    void build(QMenuBar* bar);
    QMenu* fileMenu() const { return file; }
    /// Empties the File menu and fills it from the sidebar now.
    void rebuildFileMenu();
    /// The detail pane shows another document (or none).
    void documentChanged();
    /// Fills `menu` with the first ten applications that open the shown
    /// document; "nothing selected" without one.
    void rebuildOpenWithMenu(QMenu* menu);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fill(QMenuBar* bar);
    void run(const FileMenuEntry& entry);
    /// Picks image files and shows them in the batch metadata window; a
    /// cancelled pick changes nothing.
    void handleExifBatchEdit();

    state::GlobalStateViewModel& gs;
    MainMenuHandlers handlers;
    QMenuBar* menuBar = nullptr;
    QMenu* file = nullptr;
    bool refillQueued = false;
};

} // namespace trovix::app::window
