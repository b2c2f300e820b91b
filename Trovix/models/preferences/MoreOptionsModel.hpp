#pragma once
// The "More" pane's state: three stored toggles that trade accuracy against
// space and speed, the choice of the data folder and the reset of all
// application data.
//
// Data folder: the choice is the general bookmark file
// (generalBookmarksDirectoryUrl); the folder in use is settled at start-up,
// so a choice counts from the next start. A folder that is, or contains, a
// folder the application has a bookmark of is refused. A bookmark that can't
// be written is reported (nothing changes, no restart is needed).
//
// Reset: the data root goes to the user's trash and every setting is
// removed; when the data root can't be moved, nothing is removed and the
// reason is returned. Quitting is the caller's part. Main thread.

#include "Trovix/models/preferences/AppearanceModel.hpp"

#include <QObject>
#include <QString>

#include <array>
#include <filesystem>
#include <optional>
#include <vector>

namespace trovix::models::preferences {

struct MoreOptionsToggle {
    int row;
    const char* label;
    const char* help;
    BoolSetting setting;
};

class MoreOptionsModel : public QObject {
    Q_OBJECT
public:
    enum class DataFolderOutcome { saved, conflict, notSaved };
    struct DataFolderChoice {
        DataFolderOutcome outcome;
        QString message; ///< the alert's text for conflict and notSaved
    };

    explicit MoreOptionsModel(platform::SettingsStore& settings, QObject* parent = nullptr);

    /// Rows 9202, 9203, 9204.
    static const std::array<MoreOptionsToggle, 3>& toggles();
    bool value(const BoolSetting& setting) const { return values.boolValue(setting.key, setting.fallback); }
    void setValue(const BoolSetting& setting, bool on) { values.set(setting.key, on); }

    /// The data folder in use (settled at start-up).
    static std::filesystem::path dataFolder();
    /// A folder was chosen ("Default" is enabled).
    static bool hasChosenDataFolder();
    /// The first of `bookmarked` that `chosen` equals or contains, compared
    /// by path components.
    static std::optional<std::filesystem::path> conflictingFolder(const std::filesystem::path& chosen,
                                                                  const std::vector<std::filesystem::path>& bookmarked);
    /// Checks `chosen` against `bookmarked` and writes its bookmark.
    DataFolderChoice chooseDataFolder(const std::filesystem::path& chosen,
                                      const std::vector<std::filesystem::path>& bookmarked);
    /// Removes the choice; the data root is used from the next start.
    void resetDataFolder();

    /// Moves the data root to the trash, then removes every setting; the
    /// reason when the data root could not be moved (then nothing changed).
    std::optional<QString> resetAppData();

Q_SIGNALS:
    void changed();

private:
    StoredSettings values;
};

} // namespace trovix::models::preferences
