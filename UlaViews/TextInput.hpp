#pragma once
// Whether a widget takes typed text (a line or text editor, a spin box), so
// keys the window binds for itself (Space, the plain arrows, Return) belong to
// it while it has the keyboard focus. Main thread.

class QWidget;

namespace ula::views {

/// True for an editable line edit, text edit, plain-text edit or spin box.
bool isTextInput(const QWidget* widget);

} // namespace ula::views
