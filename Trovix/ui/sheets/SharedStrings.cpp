/*
 * Asks Qt's installed translators anew on each call, without caching.
 */
#include "Trovix/ui/sheets/SharedStrings.hpp"

#include <QCoreApplication>

namespace trovix::ui {

QString sharedString(const char* english) { return QCoreApplication::translate("Localizable_shared", english); }

} // namespace trovix::ui
