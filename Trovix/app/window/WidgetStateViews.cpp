#include "Trovix/app/window/WidgetStateViews.hpp"

#include "Trovix/app/ShellTexts.hpp"
#include "Trovix/app/window/internal/QtText.hpp"
#include "UlaViews/AlertBox.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <QUrl>

namespace trovix::app::window {
using internal::q;

namespace {

// The registry's alert as a standard alert: its title and text are
// localisation keys with the shell's English texts, its button texts keys
// shown through tr().
ula::Alert standardAlert(const indexing::RootFolderAlert& alert) {
    ula::Alert result{alert.title.resolved(text(alert.title.key)), alert.text.resolved(text(alert.text.key)),
                      alert.style == indexing::RootFolderAlertStyle::warning ? ula::AlertStyle::warning
                                                                             : ula::AlertStyle::informational,
                      {}, std::nullopt};
    for (const auto& button : alert.buttons) result.buttonTitles.push_back(QObject::tr(button.c_str()).toStdString());
    if (alert.destructiveButton && ula::buttonIndex(*alert.destructiveButton, alert.buttons.size()) >= 0)
        result.destructiveButton = static_cast<std::size_t>(*alert.destructiveButton);
    return result;
}

QMessageBox* makeAlert(const indexing::RootFolderAlert& alert, QWidget* parent, std::vector<QAbstractButton*>& buttons) {
    QMessageBox* box = ula::views::makeAlertBox(standardAlert(alert), parent, buttons);
    box->setObjectName("RootFolderAlert");
    return box;
}

/// The window an alert belongs over: the modal window in front (a sheet that
/// asked for it), else the main window. Over the sheet it is the window in
/// front that takes the keys, Return for its default button included.
QWidget* alertParent(QWidget* mainWindow) {
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    return mainWindow;
}

/// Brings `box` to the front with the keyboard.
void takeKeys(QMessageBox* box) {
    box->raise();
    box->activateWindow();
}

} // namespace

WidgetStateViews::WidgetStateViews(std::function<QWidget*()> w, std::function<QWidget*()> pane)
    : window(std::move(w)), resultListPane(std::move(pane)) {}

std::optional<std::filesystem::path>
WidgetStateViews::chooseFolder(const std::optional<std::filesystem::path>& startDirectory,
                               const std::optional<indexing::RootFolderText>& message) {
    QFileDialog dialog(window(), message ? q(message->resolved()) : QObject::tr("Add Folder"),
                       startDirectory ? q(startDirectory->string()) : QDir::homePath());
    dialog.setObjectName("FolderChooser");
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setLabelText(QFileDialog::Accept, QObject::tr("Choose"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return std::filesystem::path(dialog.selectedFiles().front().toStdString());
}

void WidgetStateViews::showAlert(const indexing::RootFolderAlert& alert) {
    std::vector<QAbstractButton*> buttons;
    QMessageBox* box = makeAlert(alert, alertParent(window()), buttons);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    takeKeys(box);
}

int WidgetStateViews::runAlert(const indexing::RootFolderAlert& alert) {
    std::vector<QAbstractButton*> buttons;
    std::unique_ptr<QMessageBox> box(makeAlert(alert, alertParent(window()), buttons));
    QTimer::singleShot(0, box.get(), [shown = box.get()] { takeKeys(shown); });
    box->exec();
    return ula::views::answerOf(buttons, box->clickedButton());
}

void WidgetStateViews::focusResultTable() {
    QWidget* pane = resultListPane();
    if (!pane || !pane->isVisible()) return;
    const auto views = pane->findChildren<QAbstractItemView*>();
    if (!views.isEmpty()) views.front()->setFocus(Qt::OtherFocusReason);
}

void WidgetStateViews::openUrl(const std::string& url) {
    QDesktopServices::openUrl(QUrl(q(url)));
}

} // namespace trovix::app::window
