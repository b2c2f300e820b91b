#include "Trovix/preferences/SharingOptionsPreferencesView.hpp"

#include "Trovix/ui/chrome/PimButton.hpp"
#include "Trovix/ui/chrome/PimViewModifiers.hpp"
#include "TrovixGlobal/DataDirectories.hpp"
#include "UlaTools/UrlHelpers.hpp"

#include <qrencode.h>

#include <QCheckBox>
#include <QLabel>
#include <QPixmap>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <memory>
#include <thread>

namespace trovix::preferences {

namespace {

constexpr int sharingQrModulePixels = 10;
/// The white border readers need around the code, in modules.
constexpr int sharingQrQuietModules = 4;

/// Hands the download link to the user's mail program: xdg-email, else a
/// mailto link through the desktop's opener. Neither goes through a shell.
void sharingMailDownloadLink(const QString& link) {
    const QString subject = QStringLiteral("Download Mobile App");
    if (!QStandardPaths::findExecutable(QStringLiteral("xdg-email")).isEmpty() &&
        QProcess::startDetached(QStringLiteral("xdg-email"),
                                {QStringLiteral("--subject"), subject, QStringLiteral("--body"), link}))
        return;
    QUrl mail(QStringLiteral("mailto:"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("subject"), subject);
    query.addQueryItem(QStringLiteral("body"), link);
    mail.setQuery(query);
    std::thread([target = mail.toString(QUrl::FullyEncoded).toStdString()] {
        ula::openWithDefaultApplication(target);
    }).detach();
}

} // namespace

QImage makeQrCodeImage(const QString& text) {
    for (QChar c : text)
        if (c.unicode() > 0x7F) return {};
    const QByteArray bytes = text.toLatin1();
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString(bytes.constData(), 0, QR_ECLEVEL_H, QR_MODE_8, 1), &QRcode_free);
    if (!code) return {};
    const int modules = code->width;
    const int side = (modules + 2 * sharingQrQuietModules) * sharingQrModulePixels;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(Qt::white);
    for (int y = 0; y < modules; ++y)
        for (int x = 0; x < modules; ++x) {
            if (!(code->data[y * modules + x] & 1)) continue;
            for (int dy = 0; dy < sharingQrModulePixels; ++dy) {
                uchar* line = image.scanLine((y + sharingQrQuietModules) * sharingQrModulePixels + dy);
                std::fill_n(line + (x + sharingQrQuietModules) * sharingQrModulePixels, sharingQrModulePixels,
                            uchar{0});
            }
        }
    return image;
}

SharingOptionsPreferencesView::SharingOptionsPreferencesView(const PimStyle& style, Actions actions,
                                                             platform::SettingsStore& settings, QWidget* parent)
    : TabItemView(parent), style(style), actions(std::move(actions)), values(settings, {showRecentScanItemsKey}) {
    setObjectName("SharingOptionsPreferencesView");
    auto* col = column();

    auto* recent = boundCheckBox(
        style, tr("Show recent scan items"), QString::fromUtf8(showRecentScanItemsKey), &values,
        &StoredSettings::changed, [this] { return values.boolValue(showRecentScanItemsKey, true); },
        [this](bool on) {
            values.set(showRecentScanItemsKey, on);
            if (this->actions.setScannedFilesItemVisible) this->actions.setScannedFilesItemVisible(on);
        });
    col->addWidget(numberedRow(style, rowLine({recent}), 320,
                               tr("The recent scan items are shown in the first column of the main window")));
    col->addWidget(new SettingsDivider(style));

    auto* download = new ui::PimButton(style, tr("Download Scanner App"), std::nullopt, [this] { showDownloadSheet(); });
    download->setObjectName("downloadScannerApp");
    col->addWidget(numberedRow(style, rowLine({download}), 310, QString()));
    col->addWidget(new SettingsDivider(style));

    auto* trash = new ui::PimButton(style, tr("Show trashed items"), std::nullopt,
                                    [] { ula::revealInFinder(trashDirectoryUrl()); });
    trash->setObjectName("showTrashedItems");
    col->addWidget(
        numberedRow(style, rowLine({trash}), 340, tr("Item that are trashed from the mobile app are moved here")));
}

void SharingOptionsPreferencesView::showDownloadSheet() {
    if (!sheet) {
        sheet = new QDialog(this);
        sheet->setObjectName("mobileAppDownloadSheet");
        sheet->setWindowModality(Qt::WindowModal);
        sheet->setWindowTitle(tr("Download Scanner App"));
        auto* layout = new QVBoxLayout(sheet);
        layout->setContentsMargins(20, 20, 20, 20);
        layout->setSpacing(10);
        const QString link = QString::fromUtf8(mobileAppStorePageUrl);

        auto* intro = new QLabel(tr("Use these options to download 'Lumora' for your mobile device"));
        QFont headline = intro->font();
        headline.setBold(true);
        intro->setFont(headline);
        ui::applyPimSecondary(intro, style);
        layout->addWidget(intro, 0, Qt::AlignHCenter);
        auto* scan = new QLabel(tr("Scan QR Code:"));
        ui::applyPimSecondary(scan, style);
        layout->addWidget(scan, 0, Qt::AlignHCenter);
        const QImage code = makeQrCodeImage(link);
        if (!code.isNull()) {
            auto* picture = new QLabel;
            picture->setObjectName("downloadQrCode");
            picture->setPixmap(QPixmap::fromImage(code).scaled(200, 200, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            layout->addWidget(picture, 0, Qt::AlignHCenter);
        }
        auto* address = new QLabel(link);
        address->setTextInteractionFlags(Qt::TextSelectableByMouse);
        ui::applyPimSecondary(address, style);
        layout->addWidget(address, 0, Qt::AlignHCenter);
        auto* mail = new ui::PimButton(style, tr("Send download link with Email"), std::nullopt,
                                       [link] { sharingMailDownloadLink(link); });
        mail->setObjectName("sendDownloadLinkWithEmail");
        layout->addWidget(mail, 0, Qt::AlignHCenter);
        // Escape closes the dialog, as the sheet's Close does.
        auto* close = new ui::PimButton(style, tr("Close"), std::nullopt, [this] { sheet->accept(); });
        close->setObjectName("closeMobileAppDownloadSheet");
        layout->addWidget(close, 0, Qt::AlignHCenter);
    }
    sheet->open();
}

} // namespace trovix::preferences
