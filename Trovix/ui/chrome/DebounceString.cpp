/*
 * Passes each input text to the debouncer, whose callback stores a differing text before emitting,
 * so slots already read it through debouncedText.
 */
#include "Trovix/ui/chrome/DebounceString.hpp"

namespace trovix::ui {

DebounceString::DebounceString(double delaySeconds, QObject* parent)
    : QObject(parent), debouncer(delaySeconds, QString(), [this](const QString& text) {
          if (settled == text) return;
          settled = text;
          Q_EMIT debouncedTextChanged(settled);
      }) {}

void DebounceString::setInputText(const QString& text) {
    input = text;
    debouncer.input(text);
}

} // namespace trovix::ui
