#pragma once
// The texts of the AI-folder setup pages: each page names a key; the
// application's string table gives its text, and a key the table doesn't know
// shows its English text. Main thread.

#include <QString>

namespace trovix::ui {

QString aiFolderSetupText(const char* key);

} // namespace trovix::ui
