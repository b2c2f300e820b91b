#pragma once
// The shortcuts the "Keyboard Shortcuts" sheet lists, in its two columns.
// Each row has its label (English, the lookup key; "QuickLook" is shown as it
// stands), its symbol, and its keys in Qt's portable key-sequence text, which
// the sheet shows in the desktop's own notation. A command with several keys
// lists them separated by "; ", first the one every keyboard layout types.

#include <span>

namespace trovix::models::sheets {

struct KeyboardShortcutRow {
    const char* label;
    bool localized;
    const char* symbol;
    const char* keys;
};

std::span<const KeyboardShortcutRow> keyboardShortcutsLeftColumn();
std::span<const KeyboardShortcutRow> keyboardShortcutsRightColumn();

} // namespace trovix::models::sheets
