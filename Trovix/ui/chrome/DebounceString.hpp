#pragma once
// DebounceString: writers set inputText as often as they like; debouncedText
// takes the last text once the input has been quiet for the delay (see
// UlaViewModels/Debounced.hpp: equal consecutive inputs are dropped, the
// delay runs on the shared scheduler, the text arrives on the main queue,
// nothing arrives after the object is gone). Main thread.

#include "UlaViewModels/Debounced.hpp"

#include <QObject>
#include <QString>

namespace trovix::ui {

class DebounceString : public QObject {
    Q_OBJECT
public:
    explicit DebounceString(double delaySeconds, QObject* parent = nullptr);

    const QString& inputText() const { return input; }
    void setInputText(const QString& text);
    const QString& debouncedText() const { return settled; }

Q_SIGNALS:
    /// Only when the settled text differs from the one before.
    void debouncedTextChanged(const QString& text);

private:
    QString input, settled;
    ula::viewmodels::Debounced<QString> debouncer;
};

} // namespace trovix::ui
