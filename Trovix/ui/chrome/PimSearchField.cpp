#include "Trovix/ui/chrome/PimSearchField.hpp"

#include "Trovix/ui/chrome/KeyboardShortcutsHelper.hpp"
#include "UlaTools/Log.hpp"
#include "UlaViews/SymbolIcons.hpp"

#include <QAction>
#include <QKeyEvent>

namespace trovix::ui {

using models::search::FocusedField;

PimSearchField::PimSearchField(state::GlobalStateViewModel& gs, platform::SettingsStore& settings, QWidget* parent)
    : QLineEdit(parent), gs(gs), fieldModel(gs, settings) {
    setObjectName("SearchField");
    setPlaceholderText(tr("Search ..."));
    setAccessibleName(tr("Search"));
    // As wide as it asks, or down to its minimum in a narrow window (on a
    // small screen) rather than going out of the toolbar.
    setFixedHeight(fieldHeight);
    setMinimumWidth(fieldMinimumWidth);
    setMaximumWidth(fieldWidth);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    QFont font = this->font();
    font.setPixelSize(13);
    setFont(font);
    setText(fieldModel.stateText());
    clearButton =
        addAction(ula::views::symbolIcon("xmark.circle", QPalette::PlaceholderText), QLineEdit::TrailingPosition);
    clearButton->setObjectName("SearchFieldClearButton");
    // The button's text is what a screen reader calls it; it shows only its icon.
    clearButton->setText(tr("Clear"));
    clearButton->setToolTip(tr("Clear"));
    connect(clearButton, &QAction::triggered, this, [this] {
        setText(QString());
        fieldModel.clear();
    });
    connect(this, &QLineEdit::textEdited, this, [this](const QString& text) {
        fieldModel.beginEditing();
        fieldModel.textEdited(text);
    });
    connect(&gs, &state::GlobalStateViewModel::searchParametersChanged, this, [this] {
        const QString stored = fieldModel.stateText();
        if (stored != text()) setText(stored);
    });
    connect(&gs, &state::GlobalStateViewModel::focusedFieldChanged, this, &PimSearchField::focusedFieldChanged);
    ula::logMessage("PimSearchField commonInit");
}

bool PimSearchField::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (isPlainWindowKey(*key) || (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) ||
            key->matches(QKeySequence::Find)) {
            event->accept();
            return true;
        }
    }
    return QLineEdit::event(event);
}

void PimSearchField::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Find)) {
        // The search command while typing here: the query is selected, so
        // the next one replaces it, as when the command brings the focus.
        selectAll();
        gs.activateSearch();
        event->accept();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        fieldModel.submit(text());
        event->accept();
        return;
    case Qt::Key_Escape:
        setText(QString());
        fieldModel.cancel();
        event->accept();
        return;
    default:
        QLineEdit::keyPressEvent(event);
    }
}

void PimSearchField::focusedFieldChanged() {
    if (!window() || !isVisible()) return;
    switch (gs.focusedField()) {
    case FocusedField::searchFieldView:
        // Brought here from elsewhere (the search command, a key): the query
        // is selected, so what is typed next replaces it. Focus the field
        // already has stays as it is, with the user's cursor.
        if (!hasFocus()) setFocus(Qt::ShortcutFocusReason);
        return;
    case FocusedField::listView:
        if (hasFocus()) gs.focusResultTable();
        return;
    case FocusedField::noFocus:
    case FocusedField::sidebarView:
    case FocusedField::duplicatesScanList:
        return;
    }
}

} // namespace trovix::ui
