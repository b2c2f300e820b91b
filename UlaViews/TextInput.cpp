/*
 * Tries four Qt editor classes in turn and answers from the read-only flag of the first that
 * matches; subclasses match too.
 */
#include "UlaViews/TextInput.hpp"

#include <QAbstractSpinBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace ula::views {

bool isTextInput(const QWidget* widget) {
    if (const auto* line = qobject_cast<const QLineEdit*>(widget)) return !line->isReadOnly();
    if (const auto* text = qobject_cast<const QTextEdit*>(widget)) return !text->isReadOnly();
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(widget)) return !plain->isReadOnly();
    if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(widget)) return !spin->isReadOnly();
    // A null widget also ends here, since qobject_cast passes null through.
    return false;
}

} // namespace ula::views
