#pragma once
// What a screen reader is told of our controls and windows: a control's name
// is its label, or the words of its help text without the key the help names;
// a window has the role of a window and a widget that draws a picture the
// role of one. Main thread.

#include <QAccessible>
#include <QString>

class QWidget;

namespace ula::views {

/// The words of a help text without the key it names and its closing full
/// stop: "Zoom In (Ctrl++)" and "Jump to first page. (Ctrl+Up)" give "Zoom In"
/// and "Jump to first page"; a text without a key comes back trimmed.
QString nameFromHelp(const QString& help);

/// Sets `help` as the tool tip of `widget` and, unless it is a button showing
/// a text of its own, the words of the help as its accessible name. (A label
/// beside a control names it once it is the label's buddy.)
void setHelp(QWidget* widget, const QString& help);

/// Gives `widget` `role` for a screen reader, in place of the one its class
/// has; before the widget is first shown.
void setAccessibleRole(QWidget* widget, QAccessible::Role role);

/// Installs the accessibility factory behind setAccessibleRole, which also
/// gives every plain widget that is a window of its own the role of a window
/// (Qt reads them as a generic client area). Once, before any window shows;
/// later calls change nothing.
void installAccessibleRoles();

} // namespace ula::views
