/*
 * Looks each text up at every call, so a translator installed later counts.
 */
#include "UlaViews/KitStrings.hpp"

#include <QCoreApplication>

namespace ula::views {

QString kitText(const char* english) { return QCoreApplication::translate("UlaViews", english); }

} // namespace ula::views
