#pragma once
// The "Keyboard Shortcuts" sheet: a read-only list of the main window's
// shortcuts in two columns, each a PimKeyboardShortcutView, with a Close
// button (Escape) and Ctrl+Q to quit. The keys are shown in the desktop's
// notation ("Ctrl+Shift+G"). Main thread.

#include "Trovix/models/sheets/SheetHost.hpp"
#include "Trovix/ui/sheets/PressPulse.hpp"
#include "TrovixStyle/PimStyle.hpp"

#include <QWidget>

#include <string>

namespace trovix::ui {

/// One shortcut: its symbol, label and keys on a rounded panel. A tap makes
/// the row swell to 110 % for 0.11 s; it does nothing else.
class PimKeyboardShortcutView : public QWidget {
    Q_OBJECT
public:
    PimKeyboardShortcutView(const style::PimStyle& style, std::string labelImage, QString labelText,
                            QString shortcutText, QWidget* parent = nullptr);

    const QString& labelText() const { return label; }
    const QString& shortcutText() const { return keys; }
    bool isZoomed() const { return zoom.isOn(); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    const style::PimStyle& style;
    const std::string labelImage;
    const QString label;
    const QString keys;
    PressPulse zoom;
};

class ModalSheetKeyboardShortcuts : public QWidget {
    Q_OBJECT
public:
    ModalSheetKeyboardShortcuts(const style::PimStyle& style, models::sheets::SheetHost& host,
                                QWidget* parent = nullptr);
};

/// `portableKeys` ("Ctrl+Shift+G") as the desktop writes it.
QString shortcutDisplayText(const char* portableKeys);

} // namespace trovix::ui
