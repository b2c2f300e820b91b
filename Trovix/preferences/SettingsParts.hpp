#pragma once
// What every settings pane is built from: TabItemView (the scrolling,
// leading-aligned column around a pane), SettingsDivider (the line between a
// pane's sections), numbered rows with their help text, check boxes and
// colour wells in the style's looks, and the window's texts. Main thread.

#include "Trovix/models/preferences/AppearanceModel.hpp"
#include "TrovixStyle/PimStyle.hpp"
#include "UlaTools/Alerts.hpp"

#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <initializer_list>

class QCheckBox;
class QVBoxLayout;

namespace trovix::preferences {

/// A text of the settings window: the translation of `key`, else its
/// English wording (the key itself, except for the keys that name a text
/// such as "settingsSharingTab").
QString preferencesText(const char* key);

class TabItemView : public QScrollArea {
    Q_OBJECT
public:
    explicit TabItemView(QWidget* parent = nullptr);
    /// The column the pane's rows go into.
    QVBoxLayout* column() const { return content; }

private:
    QVBoxLayout* content;
};

class SettingsDivider : public QWidget {
    Q_OBJECT
public:
    explicit SettingsDivider(const style::PimStyle& style, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    const style::PimStyle& style;
};

/// One line of a row's controls, leading-aligned; the flexible space goes
/// after the last control, or before it with `spaceBeforeLast`.
QWidget* rowLine(std::initializer_list<QWidget*> widgets, bool spaceBeforeLast = false);

/// A numbered row ("#<number>" at its end) around `content` with `help` as
/// its tool tip; `content` may be a layout's holder widget.
QWidget* numberedRow(const style::PimStyle& style, QWidget* content, long long number, const QString& help);

/// A window-modal alert over `owner`'s window named after `message`; the
/// button at `destructive` (-1: none) is drawn destructive and the last of
/// several cancels. `answered` gets the position of the pressed button.
QMessageBox* askWindowModal(QWidget* owner, QMessageBox::Icon icon, const QString& message, const QString& text,
                            const QStringList& buttons, int destructive, std::function<void(int)> answered);

/// The panes' alert host: askWindowModal over `owner` with the alert's
/// texts, buttons and destructive button (an information icon for
/// informational alerts, a warning icon otherwise).
std::function<void(const ula::Alert&, std::function<void(int)>)> windowModalAlertHost(QWidget* owner);

/// What a screen reader calls a "Default" button that puts `what` back.
QString defaultButtonName(const QString& what);

/// A check box in the primary look named `objectName`.
QCheckBox* primaryCheckBox(const style::PimStyle& style, const QString& label, const QString& objectName);

/// A stored check box: shows `read()` now and whenever `changed` fires on
/// `source`, and calls `write` when the user flips it.
template <class Source, class Signal>
QCheckBox* boundCheckBox(const style::PimStyle& style, const QString& label, const QString& objectName, Source* source,
                         Signal changed, std::function<bool()> read, std::function<void(bool)> write,
                         std::function<bool()> enabled = {});

/// A button showing a colour; clicking lets the user pick another (opacity
/// allowed), reported by picked().
class ColorWell : public QPushButton {
    Q_OBJECT
public:
    explicit ColorWell(QWidget* parent = nullptr);
    void setColor(const QColor& color);
    QColor color() const { return shown; }

Q_SIGNALS:
    void picked(const QColor& color);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor shown;
};

} // namespace trovix::preferences

#include "Trovix/preferences/SettingsPartsTemplates.hpp"
