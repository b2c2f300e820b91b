/*
 * Supplies the building blocks that the settings panes share. A pane derives from TabItemView,
 * fills its column with lines from rowLine wrapped by numberedRow, and separates sections with
 * SettingsDivider. Lines and check boxes are created without a parent and get one when a layout
 * takes them in. ColorWell reports only what the user picks, never what code sets. askWindowModal
 * returns at once and delivers the answer through a callback, and windowModalAlertHost adapts it
 * to ula::Alert.
 */
#include "Trovix/models/preferences/IntegrationsTexts.hpp"
#include "Trovix/preferences/SettingsParts.hpp"

#include "Trovix/ui/chrome/NumberView.hpp"
#include "Trovix/ui/chrome/PimViewModifiers.hpp"
#include "UlaViews/AlertBox.hpp"
#include "UlaViews/StylePalette.hpp"

#include <QColorDialog>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <map>
#include <string_view>

namespace trovix::preferences {

// The map is built on the first call and kept for the life of the program. Its string_view keys
// point at literals, so they cannot dangle; a key built at run time must not be added.
QString preferencesText(const char* key) {
    // The English wording of the keys that are names rather than texts.
    static const std::map<std::string_view, const char*> english{
        {"settingsSharingTab", "Sharing"},
        {"settingsIntegrationsTab", "Integrations"},
        {"Slow Hard Drive Info",
         "Indexes one folder at a time and reads fewer files at once. Takes effect after the app is opened again."},
        {"Reset App Data Help",
         "Removes the index of your documents, the folder list and every setting of the app. The mail index, the "
         "feedback history and crash reports stay."},
        {"Reset App Data Warning",
         "The index of your documents, the list of searchable folders and every setting will be removed. Your "
         "documents are not touched.\n\nThese stay: the mail index (Preferences > Mail can clear it), the feedback "
         "history with support's replies (Help > Feedback & Support can clear it), crash reports not yet sent, "
         "mail drafts, and the saved access tokens."},
        {"Reset App Data Confirmation",
         "Are you sure? The app data is moved to the trash and the app quits. You need to open it again yourself."},
        {"excludeFileExtensionsTitle", "Exclude File Extensions from Indexing"},
        {"generalActivate", "Activate"},
        {"generalActive", "Active"},
        {"fileExtensionLabel", "File Extension"},
        {"selectItemToSeeDetails", "Select an item to see its details."},
        {"dc.button", "Contact the Developer"},
        {"dc.subtitle", "Write to the developer directly and get an answer by mail."},
    };
    return models::preferences::localizedText(key, english);
}

TabItemView::TabItemView(QWidget* parent) : QScrollArea(parent) {
    // The column is stretched to the viewport's width. As the horizontal bar is off, content wider
    // than the pane cannot be scrolled to.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes to the pane's controls, and the pane scrolls to the one that
    // has the focus; the scroll area itself is no stop of its own.
    setFocusPolicy(Qt::NoFocus);
    auto* holder = new QWidget(this);
    holder->setAutoFillBackground(false);
    content = new QVBoxLayout(holder);
    content->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    content->setContentsMargins(20, 20, 20, 20);
    setWidget(holder);
    viewport()->setAutoFillBackground(false);
}

SettingsDivider::SettingsDivider(const style::PimStyle& style, QWidget* parent) : QWidget(parent), style(style) {
    setFixedHeight(9); // the line and 4 points above and below
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // update() is overloaded, so qOverload picks the version without arguments. The style is held
    // by reference and must outlive the divider.
    connect(&style, &style::PimStyle::styleChanged, this, qOverload<>(&QWidget::update));
}

void SettingsDivider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setOpacity(0.5);
    // The line sits at y = 4 in a height of 9, which leaves 4 points on either side.
    painter.fillRect(QRect(0, 4, width(), 1), ula::views::toQColor(style.secondaryDisabled()));
}

// With three widgets and `spaceBeforeLast`, the stretch goes between the second and the third,
// pushing the third to the right edge. Otherwise it follows the last one and the widgets stay
// together on the left.
QWidget* rowLine(std::initializer_list<QWidget*> widgets, bool spaceBeforeLast) {
    auto* line = new QWidget;
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    std::size_t i = 0;
    for (auto* widget : widgets) {
        if (spaceBeforeLast && ++i == widgets.size()) layout->addStretch(1);
        layout->addWidget(widget);
    }
    if (!spaceBeforeLast) layout->addStretch(1);
    return line;
}

// `content` must already hold its controls, because the help is handed only to the children found
// now. A control that is added later gets no description, and one with its own tool tip or
// description keeps it.
QWidget* numberedRow(const style::PimStyle& style, QWidget* content, long long number, const QString& help) {
    auto* row = new ui::NumberView(style, content, number);
    row->setObjectName(QStringLiteral("row%1").arg(number));
    row->setToolTip(help);
    // A screen reader reads the row's help as the description of its controls.
    for (QWidget* control : content->findChildren<QWidget*>())
        if (control->focusPolicy() != Qt::NoFocus && control->toolTip().isEmpty() &&
            control->accessibleDescription().isEmpty())
            control->setAccessibleDescription(help);
    // findChildren() does not return `content` itself, so a single control passed without a holder
    // is handled here.
    if (content->focusPolicy() != Qt::NoFocus && content->accessibleDescription().isEmpty())
        content->setAccessibleDescription(help);
    return row;
}

QString defaultButtonName(const QString& what) {
    // A free function has no tr() of its own, so the translation context is named explicitly.
    return QCoreApplication::translate("SettingsParts", "Default %1").arg(what);
}

// Opens the box without blocking. The returned pointer is valid only until the box closes, since
// it then deletes itself; the message serves as title, text and object name.
QMessageBox* askWindowModal(QWidget* owner, QMessageBox::Icon icon, const QString& message, const QString& text,
                            const QStringList& buttons, int destructive, std::function<void(int)> answered) {
    auto* box = new QMessageBox(icon, message, message, QMessageBox::NoButton, owner->window());
    box->setObjectName(message);
    box->setInformativeText(text);
    ula::views::keepTitleWhole(box);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    std::vector<QAbstractButton*> pressed;
    for (int i = 0; i < buttons.size(); ++i) {
        // The destructive role is tested first and so wins over the last position. {"Remove",
        // "Cancel"} with destructive 0 gives destructive and reject, while a lone "OK" gets the
        // accept role because a single button does not count as a cancel.
        auto* button =
            box->addButton(buttons[i], i == destructive                                ? QMessageBox::DestructiveRole
                                       : i + 1 == buttons.size() && buttons.size() > 1 ? QMessageBox::RejectRole
                                                                                       : QMessageBox::AcceptRole);
        button->setObjectName(buttons[i]);
        pressed.push_back(button);
    }
    // No key alone may confirm a destructive choice: Return and Escape press
    // the cancelling button.
    if (destructive >= 0 && pressed.size() > 1) {
        // The cancelling button is the last one, unless that is the destructive one; then it is
        // the one before. With two buttons, destructive 0 selects index 1 and destructive 1
        // selects index 0. The size check above keeps size() - 2 in range.
        auto* cancel = pressed[destructive + 1 == static_cast<int>(pressed.size()) ? pressed.size() - 2
                                                                                     : pressed.size() - 1];
        box->setDefaultButton(qobject_cast<QPushButton*>(cancel));
        box->setEscapeButton(cancel);
    }
    // The vector is copied into the handler, which turns the clicked button back into its position
    // in `buttons`. An empty `answered` is allowed and simply ignored.
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [pressed, answered = std::move(answered)](QAbstractButton* b) {
                         for (std::size_t i = 0; i < pressed.size(); ++i)
                             if (pressed[i] == b && answered) answered(static_cast<int>(i));
                     });
    box->open();
    return box;
}

std::function<void(const ula::Alert&, std::function<void(int)>)> windowModalAlertHost(QWidget* owner) {
    // `owner` is kept as a plain pointer and must outlive the returned function. Its window is
    // looked up at each alert, so the host can be made before the widget has been placed in a
    // window.
    return [owner](const ula::Alert& alert, std::function<void(int)> answered) {
        QStringList buttons;
        for (const auto& title : alert.buttonTitles) buttons << QString::fromStdString(title);
        askWindowModal(owner,
                       alert.style == ula::AlertStyle::informational ? QMessageBox::Information : QMessageBox::Warning,
                       QString::fromStdString(alert.messageText), QString::fromStdString(alert.informativeText),
                       buttons, alert.destructiveButton ? static_cast<int>(*alert.destructiveButton) : -1,
                       std::move(answered));
    };
}

QCheckBox* primaryCheckBox(const style::PimStyle& style, const QString& label, const QString& objectName) {
    auto* box = new QCheckBox(label);
    box->setObjectName(objectName);
    ui::applyPimPrimary(box, style);
    return box;
}

ColorWell::ColorWell(QWidget* parent) : QPushButton(parent) {
    setFixedSize(44, 24);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QPushButton::clicked, this, [this] {
        // The dialog blocks in its own event loop. A cancelled dialog returns an invalid colour,
        // which leaves the well as it was and emits nothing.
        const QColor chosen = QColorDialog::getColor(shown, window(), QString(), QColorDialog::ShowAlphaChannel);
        if (!chosen.isValid()) return;
        // The new colour is set before the signal, so a slot that calls color() already sees it.
        setColor(chosen);
        Q_EMIT picked(chosen);
    });
}

void ColorWell::setColor(const QColor& color) {
    if (color == shown) return;
    shown = color;
    update();
}

void ColorWell::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset leaves room for the frame's pen: at its thickest, 2 wide, it reaches 1 beyond the
    // rectangle and still stays inside the widget.
    const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    // With the keyboard focus the frame is drawn in the highlight colour and
    // thicker, as the style draws the focus of its own controls.
    if (hasFocus())
        painter.setPen(QPen(palette().color(QPalette::Active, QPalette::Highlight), 2));
    else
        painter.setPen(QPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Mid), 1));
    // The base colour is painted under the fill, so a translucent colour shows blended with it.
    painter.setBrush(palette().color(QPalette::Base));
    painter.drawRoundedRect(box, 5, 5);
    QColor fill = shown;
    // Only the local copy is faded, to 35 % of its own opacity; color() still returns the full
    // value while the well is disabled.
    if (!isEnabled()) fill.setAlphaF(fill.alphaF() * 0.35);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(box.adjusted(3, 3, -3, -3), 3, 3);
}

} // namespace trovix::preferences
