#pragma once
// The "More" tab: the three toggles for space and speed, the Office
// conversion section, the list of excluded extensions (its sheet), the data
// folder (choose, back to the default, reveal), feedback (with the unread
// replies' badge), direct contact and
// "Reset App Data" (asked twice). Changing the data folder and the reset end
// the application; it does not restart itself. Alerts are window-modal boxes
// named after their message ("Invalid Folder.", "Restart Required", ...).
// Main thread.

#include "Trovix/models/preferences/MoreOptionsModel.hpp"
#include "Trovix/models/sheets/ModalSheetViewStates.hpp"
#include "Trovix/preferences/SettingsParts.hpp"

#include <QMessageBox>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace orv {
class FeedbackStore;
}

namespace trovix::preferences {

class MoreOptionsPreferencesView : public TabItemView {
    Q_OBJECT
public:
    struct Actions {
        /// Asks the user for a folder; none when cancelled.
        std::function<std::optional<std::filesystem::path>()> chooseFolder;
        /// The folders the application holds bookmarks of.
        std::function<std::vector<std::filesystem::path>()> bookmarkedFolders;
        std::function<void(models::sheets::ModalSheetViewStates)> showModalSheet;
        std::function<void()> quitApplication;
        /// The application's feedback store: its badge beside the feedback
        /// button, and the button opens it on the entry with unread replies.
        /// Without one the button opens the feedback sheet.
        std::shared_ptr<orv::FeedbackStore> feedbackStore;
    };
    MoreOptionsPreferencesView(const style::PimStyle& style, Actions actions,
                               platform::SettingsStore& settings = platform::SettingsStore::standard(),
                               QWidget* parent = nullptr);

    models::preferences::MoreOptionsModel& model() { return state; }

private:
    void showState();
    /// A window-modal box; `answered` gets the index of the pressed button.
    QMessageBox* ask(QMessageBox::Icon icon, const QString& message, const QString& text, const QStringList& buttons,
                     int destructive, std::function<void(int)> answered);
    void changeDataFolder();
    void chooseDataFolder();
    void returnToDefaultFolder();
    void showRestartAlert();
    void resetAppData();
    void confirmResetAppData();

    const style::PimStyle& style;
    Actions actions;
    models::preferences::MoreOptionsModel state;
    QWidget* defaultFolder;
    QPushButton* folderPath;
};

} // namespace trovix::preferences
