#pragma once
// The multi-line editor of the setup's company rows and identifier rows: a
// fixed height however many lines are typed, a transparent text area on the
// style's tertiary background (radius 4), and a placeholder that shows only
// while the text is empty and the editor doesn't have the focus. Main thread.

#include "TrovixStyle/PimStyle.hpp"

#include <QPlainTextEdit>

namespace trovix::ui {

class SetupTextEditor : public QPlainTextEdit {
    Q_OBJECT
public:
    SetupTextEditor(const style::PimStyle& style, const QString& text, QString placeholder, int height,
                    QWidget* parent = nullptr);

    /// Sets the text when it differs (the cursor stays where it is otherwise).
    void showText(const QString& text);
    /// The placeholder as it shows now (empty while hidden).
    QString shownPlaceholder() const { return placeholderText(); }

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void updatePlaceholder();

    const QString placeholder;
};

} // namespace trovix::ui
