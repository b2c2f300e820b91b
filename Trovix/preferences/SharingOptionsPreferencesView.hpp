#pragma once
// The "Sharing" tab: the recent-scan entry of the sidebar (on or off), the
// companion app's download offer (a sheet with a QR code of its store page
// and a mail link), and the folder that receives items trashed on the phone.
// Main thread.

#include "Trovix/preferences/SettingsParts.hpp"
#include "Trovix/preferences/model/StoredSettings.hpp"

#include <QDialog>
#include <QImage>

#include <functional>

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
    SharingOptionsPreferencesView(const PimStyle& style, Actions actions,
                                  platform::SettingsStore& settings = platform::SettingsStore::standard(),
                                  QWidget* parent = nullptr);

    /// The download sheet, built on first use; null before.
    QDialog* downloadSheet() const { return sheet; }
    void showDownloadSheet();

private:
    const PimStyle& style;
    Actions actions;
    StoredSettings values;
    QDialog* sheet = nullptr;
};

} // namespace trovix::preferences
