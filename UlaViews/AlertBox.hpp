#pragma once
// The standard alerts (UlaTools/Alerts.hpp) as Qt message boxes: one box per
// alert, its buttons in the alert's order, as wide as their title needs, and
// the window layer's presenter that shows them.
//
// In a destructive confirmation the button that cancels (ula::cancelButton)
// is the default button, and Escape and closing the box press it: Return
// alone never destroys anything. Alerts without a destructive button keep the
// first button as default. Main thread.

#include "UlaTools/Alerts.hpp"

#include <QPointer>

#include <functional>
#include <vector>

class QAbstractButton;
class QMessageBox;
class QWidget;

namespace ula::views {

/// A message box for `alert`, child of `parent` (may be null), not shown;
/// `buttons` receives its buttons in the alert's order. The caller owns it.
QMessageBox* makeAlertBox(const Alert& alert, QWidget* parent, std::vector<QAbstractButton*>& buttons);

/// Keeps `box` at least as wide as its window title needs beside the window
/// manager's buttons, so the title bar shows the title whole rather than
/// cut in the middle. From the box's next showing on, for as long as it lives.
void keepTitleWhole(QMessageBox* box);

/// The position of `clicked` among `buttons`, -1 when it is none of them.
int answerOf(const std::vector<QAbstractButton*>& buttons, const QAbstractButton* clicked);

/// Shows alerts over the active window, else over the window `mainWindow`
/// gives (it may give null), else on their own.
class AlertBoxPresenter : public AlertPresenter {
public:
    explicit AlertBoxPresenter(std::function<QWidget*()> mainWindow);
    void present(const Alert& alert, std::function<void(int)> answered) override;
    int runModal(const Alert& alert) override;

private:
    QWidget* parentWindow() const;
    std::function<QWidget*()> mainWindow;
};

} // namespace ula::views
