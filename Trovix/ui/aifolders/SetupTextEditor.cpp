/*
 * Styles the editor once when it is built and again on each style change, and works out the
 * placeholder anew whenever the text or the focus changes.
 */
#include "Trovix/ui/aifolders/SetupTextEditor.hpp"

#include "UlaViews/StylePalette.hpp"

namespace trovix::ui {

SetupTextEditor::SetupTextEditor(const style::PimStyle& style, const QString& text, QString placeholder, int height,
                                 QWidget* parent)
    : QPlainTextEdit(text, parent), placeholder(std::move(placeholder)) {
    setFixedHeight(height);
    // A field of a form: Tab moves on to the next control.
    setTabChangesFocus(true);
    setFrameShape(QFrame::NoFrame);
    const auto colour = [this, &style] {
        const QColor box = ula::views::toQColor(style.tertiaryBackground());
        setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; border-radius: 4px; padding: 4px; }")
                          .arg(box.name(QColor::HexArgb)));
        QPalette palette = this->palette();
        palette.setColor(QPalette::PlaceholderText, ula::views::toQColor(style.secondary()));
        setPalette(palette);
    };
    colour();
    // `this` as the context ends the connection with the editor, so the lambda can't run on a
    // destroyed one.
    connect(&style, &ula::viewmodels::UlaStyle::styleChanged, this, colour);
    connect(this, &QPlainTextEdit::textChanged, this, &SetupTextEditor::updatePlaceholder);
    // The base constructor set the text before textChanged was connected, so the first state needs
    // its own call.
    updatePlaceholder();
}

void SetupTextEditor::showText(const QString& text) {
    // setPlainText also clears the undo history, so equal text must not reach it.
    if (toPlainText() != text) setPlainText(text);
}

void SetupTextEditor::focusInEvent(QFocusEvent* event) {
    QPlainTextEdit::focusInEvent(event);
    updatePlaceholder();
}

void SetupTextEditor::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    updatePlaceholder();
}

void SetupTextEditor::updatePlaceholder() {
    // A single blank counts as text and hides the placeholder too.
    setPlaceholderText(document()->isEmpty() && !hasFocus() ? placeholder : QString());
}

} // namespace trovix::ui
