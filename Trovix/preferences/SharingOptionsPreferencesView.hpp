#pragma once
// The "Sharing" tab: the heading "Enable sharing" over one switch per
// searchable or AI folder (a shared folder shows its pairing row and its
// paired devices below), the recent-scan entry of the sidebar (on or off),
// the companion app's download offer (a sheet with a QR code of its store
// page and a mail link), and the folder that receives items trashed on the
// phone. The folders' state and actions are SharingPaneModel's; the whole
// pane is busy while a folder's sharing is switched on or off. Main thread.

#include "Trovix/models/preferences/SharingPaneModel.hpp"
#include "Trovix/models/preferences/StoredSettings.hpp"
#include "Trovix/preferences/SettingsParts.hpp"

#include <QDialog>
#include <QImage>

#include <functional>
#include <vector>

namespace ula::views {
class BusyOverlay;
}

namespace trovix::state {
class GlobalStateViewModel;
}

namespace trovix::preferences {

/// A QR code of `text` (error correction H, 10 pixels a module, black on
/// white with a 4-module white border); a null image when the text is not plain ASCII or can't be encoded.
QImage makeQrCodeImage(const QString& text);

class SharingOptionsPreferencesView : public TabItemView {
    Q_OBJECT
public:
    static constexpr const char* showRecentScanItemsKey = "showRecentScanItems";
    /// The companion app's page in the web store.
    static constexpr const char* mobileAppStorePageUrl = "https://store.velmar.software/trovix/mobile";

    struct Actions {
        /// Adds or removes the sidebar's scanned-files entry.
        std::function<void(bool)> setScannedFilesItemVisible;
    };
    /// Without `services.ask` questions are window-modal message boxes.
    SharingOptionsPreferencesView(const style::PimStyle& style, state::GlobalStateViewModel& gs,
                                  models::preferences::SharingPaneServices services, Actions actions,
                                  platform::SettingsStore& settings = platform::SettingsStore::standard(),
                                  QWidget* parent = nullptr);

    models::preferences::SharingPaneModel& model() { return state; }
    /// The download sheet, built on first use; null before.
    QDialog* downloadSheet() const { return sheet; }
    void showDownloadSheet();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void rebuildFolderRows();

    const style::PimStyle& style;
    Actions actions;
    models::preferences::StoredSettings values;
    models::preferences::SharingPaneModel state;
    QWidget* folderRows = nullptr;
    std::vector<QWidget*> rowWidgets; ///< the folder rows, in order
    ula::views::BusyOverlay* overlay = nullptr;
    QDialog* sheet = nullptr;
};

} // namespace trovix::preferences
