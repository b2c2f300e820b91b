/*
 * Answers the global state's requests for a folder choice, an alert, keyboard focus or an opened
 * link. The parent window and the result list pane are fetched through functions at each call, so
 * this object can exist before either widget does. Both alert methods share makeAlert and differ
 * in waiting: showAlert returns at once without reporting an answer, while runAlert blocks until
 * the box closes and returns the chosen index.
 */
#include "Trovix/shell/app/WidgetStateViews.hpp"

#include "Trovix/shell/app/internal/QtText.hpp"

#include <QAbstractItemView>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace trovix::shell::app {
using internal::q;

namespace {

// Fills buttons in the order of alert.buttons, so a position in the vector is the index callers
// know. The order on screen may differ, since Qt arranges buttons by role and platform.
QMessageBox* makeAlert(const indexing::RootFolderAlert& alert, QWidget* parent, std::vector<QAbstractButton*>& buttons) {
    auto* box = new QMessageBox(alert.style == indexing::RootFolderAlertStyle::warning ? QMessageBox::Warning
                                                                                        : QMessageBox::Information,
                                q(alert.title.resolved()), q(alert.text.resolved()), QMessageBox::NoButton, parent);
    box->setObjectName("RootFolderAlert");
    for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
        // destructiveButton is an optional index: a value of 1 gives the second button the
        // destructive role, and no value leaves them all ordinary.
        const bool destructive = alert.destructiveButton && *alert.destructiveButton == static_cast<int>(i);
        buttons.push_back(box->addButton(QObject::tr(alert.buttons[i].c_str()),
                                         destructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole));
    }
    // Guarantees at least one button, which the front() call below relies on.
    if (alert.buttons.empty()) buttons.push_back(box->addButton(QMessageBox::Ok));
    box->setDefaultButton(qobject_cast<QPushButton*>(buttons.front()));
    return box;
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
    // exec() blocks in its own event loop until the dialog closes; cancelling gives no value.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return std::filesystem::path(dialog.selectedFiles().front().toStdString());
}

void WidgetStateViews::showAlert(const indexing::RootFolderAlert& alert) {
    std::vector<QAbstractButton*> buttons;
    QMessageBox* box = makeAlert(alert, window(), buttons);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

int WidgetStateViews::runAlert(const indexing::RootFolderAlert& alert) {
    std::vector<QAbstractButton*> buttons;
    std::unique_ptr<QMessageBox> box(makeAlert(alert, window(), buttons));
    box->exec();
    for (std::size_t i = 0; i < buttons.size(); ++i)
        if (buttons[i] == box->clickedButton()) return static_cast<int>(i);
    // Reached when the box closed without one of the listed buttons being recorded as clicked.
    return -1;
}

void WidgetStateViews::focusResultTable() {
    QWidget* pane = resultListPane();
    if (!pane || !pane->isVisible()) return;
    // The search covers all nested children, and the first item view found takes the focus.
    const auto views = pane->findChildren<QAbstractItemView*>();
    if (!views.isEmpty()) views.front()->setFocus(Qt::OtherFocusReason);
}

void WidgetStateViews::openUrl(const std::string& url) {
    QDesktopServices::openUrl(QUrl(q(url)));
}

} // namespace trovix::shell::app
