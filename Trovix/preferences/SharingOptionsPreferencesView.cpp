/*
 * Builds the Sharing pane: a row per shareable folder, an option for recent scans, the download
 * sheet and the trash button. The SharingPaneModel holds the state of switches, pairing codes and
 * devices; rows pass user input to it and redraw from it when it emits changed. foldersChanged and
 * styleChanged instead throw the rows away and build new ones, so nothing worth keeping may live
 * only in a row. Showing and hiding the pane is reported to the model. The content is wrapped in a
 * busy overlay, which must happen after the column has been filled.
 */
#include "Trovix/preferences/SharingOptionsPreferencesView.hpp"

#include "Trovix/state/GlobalStateViewModel.hpp"
#include "Trovix/state/PreferencesPaneStates.hpp"
#include "Trovix/ui/chrome/PimButton.hpp"
#include "Trovix/ui/chrome/PimViewModifiers.hpp"
#include "TrovixGlobal/DataDirectories.hpp"
#include "UlaTools/UrlHelpers.hpp"
#include "UlaViews/Accessibility.hpp"
#include "UlaViews/BusyIndicatorView.hpp"
#include "UlaViews/BusyOverlay.hpp"
#include "UlaViews/FollowLook.hpp"
#include "UlaViews/StylePalette.hpp"
#include "UlaViews/SymbolIcons.hpp"

#include <qrencode.h>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProcess>
#include <QStandardPaths>
#include <QToolButton>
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
    // startDetached returns false when the program cannot be started, so even an installed
    // xdg-email can fall through to the mailto link. Arguments go as a list, and no quoting of the
    // link is needed.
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
    // The address is copied into the thread as a std::string, because the detached thread may
    // outlive this function. The call leaves the main thread, so a slow opener does not freeze the
    // window.
    std::thread([target = mail.toString(QUrl::FullyEncoded).toStdString()] {
        ula::openWithDefaultApplication(target);
    }).detach();
}

constexpr int sharingIconSize = 16;
// Left margin of a folder's details, which sets them in below the folder's own line.
constexpr int sharingIndent = 40;

QLabel* sharingIcon(const style::PimStyle& style, const char* symbol, bool secondary) {
    auto* icon = new QLabel;
    // The colour is passed as a function, so it can be asked for again later. It holds `style` by
    // reference, and the style must outlive the icon.
    ula::views::followSymbol(icon, symbol, sharingIconSize,
                             [&style] { return ula::views::toQColor(style.primaryOrLabel()); });
    icon->setFixedSize(sharingIconSize, sharingIconSize);
    if (secondary) ui::applyPimSecondary(icon, style);
    return icon;
}

QLabel* sharingCaption(const style::PimStyle& style, const QString& text) {
    auto* label = new QLabel(text);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    ui::applyPimSecondary(label, style);
    return label;
}

ula::views::BusyIndicatorView* sharingSpinner(const style::PimStyle& style) {
    // The tint is read once here. The spinners in the folder rows still follow the style, because
    // styleChanged rebuilds those rows.
    auto* spinner = new ula::views::BusyIndicatorView(style.tint(), 0.18);
    spinner->setFixedSize(spinner->sizeHint());
    return spinner;
}

/// One folder's row: its switch, icon and name, and while it is on the
/// pairing row and the device list below.
class SharingFolderRow : public QWidget {
public:
    // Creates the widgets once and leaves their state to refresh(), which the owner must call
    // after construction. The folder item is copied, so the row does not depend on the list it
    // came from; `style` and `model` are references and must outlive it.
    SharingFolderRow(const style::PimStyle& style, models::preferences::SharingPaneModel& model,
                     models::sidebar::SidebarItem item)
        : style(style), model(model), folder(std::move(item)) {
        // An item without a pimItem gets an empty name instead of a null access.
        const QString name = QString::fromStdString(folder.pimItem ? folder.pimItem->fileName() : "");
        setObjectName(QStringLiteral("sharingFolder_") + name);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);

        auto* line = new QHBoxLayout;
        toggle = new QCheckBox;
        toggle->setObjectName("sharingToggle");
        // The folder's name stands beside the box, after its icon.
        toggle->setAccessibleName(name);
        ui::applyPimPrimary(toggle, style);
        // clicked fires only for the user's action, unlike toggled. setChecked() in refresh()
        // therefore does not call setToggle() again. `this->model` is the member; the bare name
        // would mean the constructor's parameter.
        connect(toggle, &QCheckBox::clicked, this, [this](bool on) { this->model.setToggle(folder, on); });
        auto* label = new QLabel(name);
        ui::applyPimPrimary(label, style);
        line->addWidget(toggle);
        line->addWidget(sharingIcon(style, "folder", false));
        line->addWidget(label);
        line->addStretch(1);
        column->addLayout(line);

        details = new QWidget;
        auto* detailColumn = new QVBoxLayout(details);
        detailColumn->setContentsMargins(sharingIndent, 0, 0, 0);
        detailColumn->setSpacing(4);
        auto* pairing = new QHBoxLayout;
        pairing->setSpacing(8);
        pairing->addWidget(sharingIcon(style, "smartphones", true));
        pairing->addWidget(
            sharingCaption(style, SharingOptionsPreferencesView::tr("Enter the code from the mobile device")));
        feedback = new QLabel;
        feedback->setObjectName("pairing_feedback");
        QFont caption = feedback->font();
        caption.setPointSizeF(caption.pointSizeF() * 0.85);
        feedback->setFont(caption);
        ula::views::followLook(feedback, [this] { paintFeedback(); });
        pairing->addWidget(feedback);
        pairing->addStretch(1);
        code = new QLineEdit;
        code->setObjectName("pairing_code_field");
        code->setPlaceholderText(SharingOptionsPreferencesView::tr("000 000 000"));
        QFont mono(QStringLiteral("monospace"));
        mono.setStyleHint(QFont::Monospace);
        mono.setPixelSize(14);
        mono.setBold(true);
        code->setFont(mono);
        code->setAlignment(Qt::AlignCenter);
        code->setTextMargins(6, 4, 6, 4);
        code->setFixedWidth(130);
        // textEdited is not raised by setText(), so when refresh() fills the field nothing is
        // reported back to the model.
        connect(code, &QLineEdit::textEdited, this,
                [this](const QString& text) { this->model.setPairingCodeInput(folder.id, text); });
        connect(code, &QLineEdit::returnPressed, this, [this] { this->model.connectWithPairingCode(folder); });
        connectButton = new ui::PimButton(style, SharingOptionsPreferencesView::tr("Connect"), std::nullopt,
                                          [this] { this->model.connectWithPairingCode(folder); });
        connectButton->setObjectName("pairing_connect_button");
        pairingSpinner = sharingSpinner(style);
        pairingSpinner->setObjectName("pairing_in_progress");
        pairing->addWidget(code);
        pairing->addWidget(connectButton);
        pairing->addWidget(pairingSpinner);
        detailColumn->addLayout(pairing);

        listSpinner = sharingSpinner(style);
        listSpinner->setObjectName("deviceListLoading");
        detailColumn->addWidget(listSpinner);
        noDevices = sharingCaption(style, SharingOptionsPreferencesView::tr("No connected devices"));
        noDevices->setObjectName("noConnectedDevices");
        detailColumn->addWidget(noDevices);
        deviceRows = new QWidget;
        deviceRows->setObjectName("pairedDevices");
        auto* devicesColumn = new QVBoxLayout(deviceRows);
        devicesColumn->setContentsMargins(0, 0, 0, 0);
        devicesColumn->setSpacing(4);
        detailColumn->addWidget(deviceRows);
        column->addWidget(details);
        // Starting hidden makes the first refresh() of a folder that is already shared count as an
        // appearance, which is what loads its devices.
        details->hide();
    }

    /// Shows the model's state of the folder; a device list coming on screen loads it.
    /// The feedback in the look's green for a pairing that worked, its red for one that did not.
    void paintFeedback() {
        // With the resolve mask cleared, only what is set afterwards counts as the label's own;
        // the other colours are still inherited from its parent.
        QPalette colours;
        colours.setResolveMask(0);
        ula::views::setEnabledTextColor(colours, ula::views::statusColor(model.pairingSucceeded(folder.id)
                                                                             ? ula::views::StatusColor::green
                                                                             : ula::views::StatusColor::red));
        feedback->setPalette(colours);
    }

    // Copies the model's state for this folder into the widgets. It runs on every changed signal,
    // also those caused by other folders, so it must be cheap and harmless to repeat.
    void refresh() {
        const ula::Uuid& id = folder.id;
        const bool on = model.toggleState(id);
        toggle->setChecked(on);
        // isHidden() tells the widget's own flag and not whether it is on screen, so the step from
        // off to on is recognised even while another tab is shown. It has to be read before
        // setVisible().
        const bool appearing = on && details->isHidden();
        details->setVisible(on);
        // setText() moves the cursor to the end. Skipping it for equal text lets the user edit in
        // the middle of the code.
        if (code->text() != model.pairingCodeInput(id)) code->setText(model.pairingCodeInput(id));
        const bool pairingRuns = model.pairingInProgress(id);
        // A disabled field loses the keyboard focus; it gets it back when the
        // confirmation ends, so the user can correct the code at once.
        if (pairingRuns && code->hasFocus()) refocusCode = true;
        // Disabling comes after the focus check above, as the focus is gone afterwards. Enabling
        // comes before setFocus() below, as a disabled field cannot take the focus.
        code->setEnabled(!pairingRuns);
        if (!pairingRuns && refocusCode) {
            refocusCode = false;
            code->setFocus();
        }
        connectButton->setVisible(!pairingRuns);
        pairingSpinner->setVisible(pairingRuns);
        feedback->setText(model.pairingFeedback(id));
        feedback->setVisible(!feedback->text().isEmpty());
        // The colour depends on whether the pairing succeeded, so it is set again with each new
        // text and not only when the look changes.
        paintFeedback();

        const bool loading = model.deviceLoading(id);
        const auto* devices = model.pairedDevices(id);
        // A null list and an empty one are treated alike. While loading, only the spinner is
        // shown; afterwards it is either the rows or the "No connected devices" text.
        const bool any = devices && !devices->empty();
        listSpinner->setVisible(loading);
        noDevices->setVisible(!loading && !any);
        deviceRows->setVisible(!loading && any);
        showDevices(any ? *devices : std::vector<mobile::PairedDevice>{});
        // Comes last, with the details already visible. If the model emits changed from within
        // this call, the nested refresh() finds `appearing` false and does not ask for the list
        // again.
        if (appearing) model.deviceListShown(folder);
    }

private:
    // Rebuilds the device rows only when the ids, names or their order differ from those on
    // screen. refresh() runs often, and new widgets each time would take the focus from a Remove
    // button in use.
    void showDevices(const std::vector<mobile::PairedDevice>& devices) {
        std::vector<std::pair<std::int64_t, std::string>> shown;
        for (const auto& device : devices) shown.emplace_back(device.id, device.deviceName);
        if (shown == shownDevices) return;
        shownDevices = shown;
        // Taking an item out of a layout does not delete its widget, so both are deleted here.
        while (QLayoutItem* old = deviceRows->layout()->takeAt(0)) {
            delete old->widget();
            delete old;
        }
        for (const auto& device : devices) {
            auto* row = new QWidget;
            row->setObjectName(QStringLiteral("device_%1").arg(device.id));
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(6);
            const char* symbol = device.deviceType == "ios" ? "iphone" : "desktopcomputer";
            auto* icon = sharingIcon(style, symbol, true);
            icon->setObjectName(symbol);
            line->addWidget(icon);
            auto* name = new QLabel(QString::fromStdString(device.deviceName));
            ui::applyPimPrimary(name, style);
            line->addWidget(name);
            if (device.pairedAt)
                line->addWidget(sharingCaption(
                    style, QString::fromStdString(models::preferences::formatPairedDate(*device.pairedAt))));
            line->addStretch(1);
            auto* remove = new QToolButton;
            remove->setObjectName("removeDevice");
            remove->setAutoRaise(true);
            remove->setIcon(ula::views::symbolIcon("xmark.circle", QPalette::WindowText));
            ula::views::setHelp(remove, SharingOptionsPreferencesView::tr("Remove device"));
            ui::applyPimSecondary(remove, style);
            // The device is captured by value, because the model's list may be replaced while the
            // row is still there. The click only asks the model; the row goes away when a later
            // refresh() brings a list without the device.
            connect(remove, &QToolButton::clicked, row, [this, device] { model.askToRevoke(folder, device); });
            line->addWidget(remove);
            deviceRows->layout()->addWidget(row);
        }
    }

    const style::PimStyle& style;
    models::preferences::SharingPaneModel& model;
    // Its id is the key for every question refresh() puts to the model.
    const models::sidebar::SidebarItem folder;
    QCheckBox* toggle;
    QWidget* details;
    QLabel* feedback;
    QLineEdit* code;
    ui::PimButton* connectButton;
    ula::views::BusyIndicatorView* pairingSpinner;
    ula::views::BusyIndicatorView* listSpinner;
    QLabel* noDevices;
    QWidget* deviceRows;
    // Ids and names of the rows on screen, compared by showDevices() to avoid needless rebuilding.
    std::vector<std::pair<std::int64_t, std::string>> shownDevices;
    // Set when the code field loses the focus to a running pairing, and cleared once the focus has
    // been given back.
    bool refocusCode = false;
};

} // namespace

// Returns a null image for text outside ASCII or when encoding fails, and the caller must check
// for that. For pure ASCII the Latin-1 bytes equal the UTF-8 ones, so readers need not guess an
// encoding.
QImage makeQrCodeImage(const QString& text) {
    for (QChar c : text)
        if (c.unicode() > 0x7F) return {};
    const QByteArray bytes = text.toLatin1();
    // Version 0 lets the library choose the smallest symbol that fits. Level H is the highest
    // error correction and makes the symbol larger. The unique_ptr frees the result with
    // QRcode_free on each return.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString(bytes.constData(), 0, QR_ECLEVEL_H, QR_MODE_8, 1), &QRcode_free);
    if (!code) return {};
    const int modules = code->width;
    // The quiet border counts on both sides: a symbol of 21 modules gives (21 + 8) * 10 = 290
    // pixels.
    const int side = (modules + 2 * sharingQrQuietModules) * sharingQrModulePixels;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(Qt::white);
    for (int y = 0; y < modules; ++y)
        for (int x = 0; x < modules; ++x) {
            // The lowest bit of a module's byte says whether it is dark; the other bits describe
            // its role and must be masked off.
            if (!(code->data[y * modules + x] & 1)) continue;
            for (int dy = 0; dy < sharingQrModulePixels; ++dy) {
                uchar* line = image.scanLine((y + sharingQrQuietModules) * sharingQrModulePixels + dy);
                std::fill_n(line + (x + sharingQrQuietModules) * sharingQrModulePixels, sharingQrModulePixels,
                            uchar{0});
            }
        }
    return image;
}

SharingOptionsPreferencesView::SharingOptionsPreferencesView(const style::PimStyle& style,
                                                             state::GlobalStateViewModel& gs,
                                                             models::preferences::SharingPaneServices services,
                                                             Actions actions, platform::SettingsStore& settings,
                                                             QWidget* parent)
    : TabItemView(parent), style(style), actions(std::move(actions)), values(settings, {showRecentScanItemsKey}),
      state(state::sharingPaneGlobalState(gs), [this, &services] {
          // A caller's own `ask` is kept, and only an empty one is replaced by the window-modal
          // host. The host stores `this`, which is a usable widget here because the base class is
          // constructed before the members.
          if (!services.ask) services.ask = windowModalAlertHost(this);
          return std::move(services);
      }()) {
    setObjectName("SharingOptionsPreferencesView");
    auto* col = column();

    auto* heading = new QLabel(tr("Enable sharing"));
    heading->setObjectName("enableSharingHeading");
    QFont headline = heading->font();
    headline.setBold(true);
    heading->setFont(headline);
    ui::applyPimPrimary(heading, style);
    col->addWidget(numberedRow(style, rowLine({heading}), 300, QString()));
    folderRows = new QWidget;
    folderRows->setObjectName("sharingFolders");
    auto* rows = new QVBoxLayout(folderRows);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    col->addWidget(folderRows);
    col->addWidget(new SettingsDivider(style));

    auto* recent = boundCheckBox(
        style, tr("Show recent scan items"), QString::fromUtf8(showRecentScanItemsKey), &values,
        &models::preferences::StoredSettings::changed,
        [this] { return values.boolValue(showRecentScanItemsKey, true); },
        [this](bool on) {
            values.set(showRecentScanItemsKey, on);
            // `this->actions` is the member. The constructor's parameter of the same name has been
            // moved from and no longer exists when the box is flipped. An action that was not
            // supplied is skipped.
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

    // The whole pane waits while a folder's sharing is switched on or off.
    overlay = ula::views::busy(takeWidget(), style.tint(), 0.5);
    overlay->setObjectName("sharingBusy");
    setWidget(overlay);

    // The first rows are built before the signals are connected, so anything the model emits
    // during this call does not reach the handlers below.
    rebuildFolderRows();
    connect(&state, &models::preferences::SharingPaneModel::foldersChanged, this,
            &SharingOptionsPreferencesView::rebuildFolderRows);
    // New rows pick up what is read only at creation, such as the spinners' tint.
    connect(&style, &style::PimStyle::styleChanged, this, &SharingOptionsPreferencesView::rebuildFolderRows);
    connect(&state, &models::preferences::SharingPaneModel::changed, this, [this] {
        overlay->setLoading(state.activationBusy());
        for (QWidget* row : rowWidgets) static_cast<SharingFolderRow*>(row)->refresh();
    });
}

// Deletes the old rows and creates one per shareable folder. Codes, pairing progress and devices
// survive, since refresh() reads them from the model; focus and cursor position do not.
void SharingOptionsPreferencesView::rebuildFolderRows() {
    auto* rows = folderRows->layout();
    while (QLayoutItem* old = rows->takeAt(0)) {
        delete old->widget();
        delete old;
    }
    // The pointers refer to deleted rows from here on, and the changed handler walks this list, so
    // it is emptied before new rows are added.
    rowWidgets.clear();
    for (const auto& folder : state.shareableFolders()) {
        auto* row = new SharingFolderRow(style, state, folder);
        rows->addWidget(row);
        rowWidgets.push_back(row);
        // The row first shows what the model knows, and only then is the model told that it is
        // there. By then it is in rowWidgets, so a changed signal raised by that call reaches it
        // too.
        row->refresh();
        state.folderRowShown(folder);
    }
}

void SharingOptionsPreferencesView::showEvent(QShowEvent* event) {
    TabItemView::showEvent(event);
    // Switching tabs hides and shows the page again, so the model gets this call and paneHidden()
    // many times in the life of one pane.
    state.paneShown();
}

void SharingOptionsPreferencesView::hideEvent(QHideEvent* event) {
    TabItemView::hideEvent(event);
    state.paneHidden();
}

// Builds the dialog on first use and keeps it afterwards, so later calls only open it again. Its
// texts and the QR code are therefore made once.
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
        // If no code can be made, the picture is left out and the sheet still offers the link as
        // text and by mail.
        const QImage code = makeQrCodeImage(link);
        if (!code.isNull()) {
            auto* picture = new QLabel;
            picture->setObjectName("downloadQrCode");
            // The image is drawn larger than needed and scaled smoothly to fit 200 by 200, keeping
            // its proportions and so the square modules.
            picture->setPixmap(QPixmap::fromImage(code).scaled(200, 200, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            layout->addWidget(picture, 0, Qt::AlignHCenter);
        }
        auto* address = new QLabel(link);
        address->setTextInteractionFlags(Qt::TextSelectableByMouse);
        ui::applyPimSecondary(address, style);
        layout->addWidget(address, 0, Qt::AlignHCenter);
        // The link is captured by value, since the button outlives this function's local
        // variables.
        auto* mail = new ui::PimButton(style, tr("Send download link with Email"), std::nullopt,
                                       [link] { sharingMailDownloadLink(link); });
        mail->setObjectName("sendDownloadLinkWithEmail");
        layout->addWidget(mail, 0, Qt::AlignHCenter);
        // Escape closes the dialog, as the sheet's Close does.
        auto* close = new ui::PimButton(style, tr("Close"), std::nullopt, [this] { sheet->accept(); });
        close->setObjectName("closeMobileAppDownloadSheet");
        layout->addWidget(close, 0, Qt::AlignHCenter);
    }
    // open() returns immediately, in contrast to exec(), so no nested event loop runs while the
    // sheet is up.
    sheet->open();
}

} // namespace trovix::preferences
