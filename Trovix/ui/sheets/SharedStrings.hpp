#pragma once
// The shared string table: texts that several windows show (menus, sharing
// settings, sync errors, the legal hint) are looked up in the translation
// context "Localizable_shared". The English text is the key and shows when
// there is no translation. Main thread.

#include <QString>

namespace trovix::ui {

QString sharedString(const char* english);

} // namespace trovix::ui
