#pragma once
// Texts that become the label of a button or a menu entry. Qt takes an "&"
// in such a label as the marker of a keyboard shortcut and hides it, so a
// file named "Briefe & Rechnungen" would read "Briefe _Rechnungen".
// plainLabel() gives the text that shows as it is. Every file, folder,
// application or other name of the user's that becomes such a label goes
// through it; fixed texts of the program keep their markers.
//
// withMnemonics() gives the entries of one menu (or the menus of one bar)
// their markers, so each is reached by Alt and a letter, as the desktop's
// menus are.

#include <QList>
#include <QString>
#include <QStringList>

#include <string>

class QAction;

namespace ula::views {

/// `text` with every "&" doubled.
QString plainLabel(const QString& text);
QString plainLabel(const std::string& utf8);

/// `labels` with a marker in each that has none: before the first letter or
/// digit not yet marked in another label, the first letters of its words
/// first. A label that has a marker keeps it; a doubled "&" stays a shown "&";
/// a label with no free letter stays as it is.
QStringList withMnemonics(const QStringList& labels);

/// withMnemonics() on the texts of the enabled entries of `actions`.
void giveMnemonics(const QList<QAction*>& actions);

} // namespace ula::views
