#pragma once
// The interface texts of the list's views, private to them.

#include <QCoreApplication>
#include <QString>

namespace trovix::ui::list::internal {

/// `text` in the current language, from the search header's translations.
inline QString headerText(const char* text) {
    return QCoreApplication::translate("ListSearchHeaderView", text);
}

} // namespace trovix::ui::list::internal
