#pragma once
// Texts that become the label of a button or a menu entry. Qt takes an "&"
// in such a label as the marker of a keyboard shortcut and hides it, so a
// file named "Briefe & Rechnungen" would read "Briefe _Rechnungen".
// plainLabel() gives the text that shows as it is. Every file, folder,
// application or other name of the user's that becomes such a label goes
// through it; fixed texts of the program keep their markers.

#include <QString>

#include <string>

namespace ula {

/// `text` with every "&" doubled.
QString plainLabel(const QString& text);
QString plainLabel(const std::string& utf8);

} // namespace ula
