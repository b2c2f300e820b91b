/*
 * Turns an alert into a QMessageBox, and the click that ends the box into an index. makeAlertBox
 * fills a vector with the buttons in the order of the alert's titles, and answerOf looks the
 * clicked button up in it, so the vector must last until the box has ended. present returns at
 * once and answers through a callback, while runModal blocks and returns the index.
 */
#include "UlaViews/AlertBox.hpp"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>

#include <algorithm>
#include <memory>

namespace ula::views {

namespace {

QMessageBox::Icon iconOf(AlertStyle style) {
    switch (style) {
    case AlertStyle::warning: return QMessageBox::Warning;
    case AlertStyle::informational: return QMessageBox::Information;
    case AlertStyle::critical: return QMessageBox::Critical;
    }
    std::abort();
}

// An empty `cancel` equals no index, so without a cancelling button the others all accept. Qt
// places buttons by role and platform, so their order on screen can differ from the alert's.
QMessageBox::ButtonRole roleOf(const Alert& alert, std::size_t index, const std::optional<std::size_t>& cancel) {
    if (alert.destructiveButton == index) return QMessageBox::DestructiveRole;
    if (cancel == index) return QMessageBox::RejectRole;
    return QMessageBox::AcceptRole;
}

/// Before each showing, widens the box's layout to its title's width and the
/// room the window manager takes beside it (its buttons and icon).
class TitleKeeper final : public QObject {
public:
    // The box is the filter's parent and deletes it, so the plain pointer to the box holds as long
    // as the filter is in use.
    explicit TitleKeeper(QMessageBox* box) : QObject(box), box(box) { box->installEventFilter(this); }

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Show) return false;
        constexpr int windowManagerRoom = 160;
        QFont titleFont = box->font();
        titleFont.setBold(true);
        const int width = QFontMetrics(titleFont).horizontalAdvance(box->windowTitle()) + windowManagerRoom;
        // The box builds its layout anew when its parts change: a new layout gets the spacer again.
        auto* grid = qobject_cast<QGridLayout*>(box->layout());
        if (!grid) return false;
        // The layout owns the spacer and deletes it with itself. The QPointer turns null then, so
        // a stale spacer is never resized, even if a new layout lands at the old address.
        if (widened == grid && spacer) {
            spacer->changeSize(width, 0);
            grid->invalidate();
        } else {
            spacer = new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum);
            // A row of its own across all columns makes the width count for the whole box and not
            // for a single column.
            grid->addItem(spacer, grid->rowCount(), 0, 1, grid->columnCount());
            widened = grid;
        }
        // False passes the event on, so the box still handles its own showing.
        return false;
    }

private:
    QMessageBox* box;
    QPointer<QGridLayout> widened;
    QSpacerItem* spacer = nullptr;
};

} // namespace

void keepTitleWhole(QMessageBox* box) {
    new TitleKeeper(box);
}

QMessageBox* makeAlertBox(const Alert& alert, QWidget* parent, std::vector<QAbstractButton*>& buttons) {
    auto* box = new QMessageBox(iconOf(alert.style), QString::fromStdString(alert.messageText),
                                QString::fromStdString(alert.messageText), QMessageBox::NoButton, parent);
    box->setObjectName("Alert");
    box->setInformativeText(QString::fromStdString(alert.informativeText));
    const auto cancel = cancelButton(alert);
    buttons.clear();
    for (std::size_t i = 0; i < alert.buttonTitles.size(); ++i)
        buttons.push_back(box->addButton(QString::fromStdString(alert.buttonTitles[i]), roleOf(alert, i, cancel)));
    // An alert without titles gets an OK button, so index 0 exists below and a click on it answers
    // 0.
    if (buttons.empty()) buttons.push_back(box->addButton(QMessageBox::Ok));
    // With the titles "Delete" and "Cancel" and `cancel` at 1, button 1 becomes both default and
    // escape button; with `cancel` empty, button 0 is the default and Qt looks for an escape
    // button itself.
    box->setDefaultButton(qobject_cast<QPushButton*>(buttons[cancel.value_or(0)]));
    if (cancel) box->setEscapeButton(buttons[*cancel]);
    keepTitleWhole(box);
    return box;
}

// A null `clicked` matches no button and gives -1.
int answerOf(const std::vector<QAbstractButton*>& buttons, const QAbstractButton* clicked) {
    const auto found = std::find(buttons.begin(), buttons.end(), clicked);
    return found == buttons.end() ? -1 : static_cast<int>(found - buttons.begin());
}

AlertBoxPresenter::AlertBoxPresenter(std::function<QWidget*()> window) : mainWindow(std::move(window)) {}

QWidget* AlertBoxPresenter::parentWindow() const {
    if (QWidget* active = QApplication::activeWindow()) return active;
    return mainWindow ? mainWindow() : nullptr;
}

void AlertBoxPresenter::present(const Alert& alert, std::function<void(int)> answered) {
    // open() returns before the user answers, so the callback shares ownership of the vector.
    auto buttons = std::make_shared<std::vector<QAbstractButton*>>();
    QMessageBox* box = makeAlertBox(alert, parentWindow(), *buttons);
    // Qt defers this deletion to the event loop, so the box and its buttons still exist when
    // `finished` is handled.
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Every way the box ends answers once: a button, Escape or closing it.
    QObject::connect(box, &QMessageBox::finished, box, [box, buttons, answered = std::move(answered)] {
        answered(answerOf(*buttons, box->clickedButton()));
    });
    box->open();
}

int AlertBoxPresenter::runModal(const Alert& alert) {
    std::vector<QAbstractButton*> buttons;
    // The unique_ptr deletes the box after the answer is worked out. WA_DeleteOnClose must stay
    // unset here, or the box would have two owners.
    std::unique_ptr<QMessageBox> box(makeAlertBox(alert, parentWindow(), buttons));
    box->exec();
    return answerOf(buttons, box->clickedButton());
}

} // namespace ula::views
