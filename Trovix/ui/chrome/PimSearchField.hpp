#pragma once
// PimSearchField: the toolbar's search field, 300 × 28, placeholder
// "Search ...". What the user types (textEdited, never programmatic changes)
// goes to SearchFieldModel; Return and Escape are handled here and never
// reach the window; the clear button at the trailing end empties the field
// and leaves search mode. The field shows the text the global state holds
// whenever it differs (for example the empty text after a cancelled search),
// without taking it for an edit. It follows the application-wide focus: it
// takes the keyboard focus when the focus moves to the search field (with its
// text selected, so the next query replaces it; Ctrl+F typed in the field
// selects it too), and
// hands it to the result table when the focus moves to the list while the
// user is typing here. Main thread.

#include "Trovix/ui/chrome/SearchFieldModel.hpp"

#include <QLineEdit>

namespace trovix::ui {

class PimSearchField : public QLineEdit {
    Q_OBJECT
public:
    static constexpr int fieldWidth = 300;
    /// What the field gives way to in a window too narrow for all the toolbar's items.
    static constexpr int fieldMinimumWidth = 160;
    static constexpr int fieldHeight = 28;

    /// `gs` and `settings` must outlive the field.
    PimSearchField(state::GlobalStateViewModel& gs, platform::SettingsStore& settings, QWidget* parent = nullptr);

    SearchFieldModel& model() { return fieldModel; }
    QSize sizeHint() const override { return {fieldWidth, fieldHeight}; }
    QSize minimumSizeHint() const override { return {fieldMinimumWidth, fieldHeight}; }
    /// The clear button's action.
    QAction* clearAction() const { return clearButton; }

protected:
    /// The editing keys the window's own shortcuts also use (arrows, Return,
    /// Escape) stay with the field while it has the focus.
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void focusedFieldChanged();

    state::GlobalStateViewModel& gs;
    SearchFieldModel fieldModel;
    QAction* clearButton;
};

} // namespace trovix::ui
