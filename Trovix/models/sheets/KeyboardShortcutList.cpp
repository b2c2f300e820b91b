/*
 * Holds the shortcut rows in two constant arrays and hands out views of them. The arrays have
 * static storage, so the spans stay valid for the whole run, and a row's place in its array is its
 * place in the span.
 */
#include "Trovix/models/sheets/KeyboardShortcutList.hpp"

namespace trovix::models::sheets {

namespace {

// QuickLook is the only row in either column with `localized` false.
constexpr KeyboardShortcutRow leftColumn[] = {
    {"Search", true, "magnifyingglass", "Ctrl+F"},
    {"Next Result", true, "rectangle.and.text.magnifyingglass", "Ctrl+G"},
    {"Previous Result", true, "mail.and.text.magnifyingglass", "Ctrl+Shift+G"},
    {"QuickLook", false, "eye", "Space"},
    {"Open Document", true, "arrow.up.doc", "Return"},
    {"Toggle Sidebar", true, "sidebar.left", "Ctrl+Alt+1"},
    {"Main Window", true, "macwindow", "Ctrl+0"},
    {"Focus Left", true, "binoculars.fill", "Left"},
    {"Focus Right", true, "binoculars.fill", "Right"},
};

// In "Ctrl++" the first plus joins the keys and the second is the key itself.
constexpr KeyboardShortcutRow rightColumn[] = {
    {"Toggle Transcript", true, "sidebar.right", "Ctrl+T"},
    {"Next Page", true, "arrow.down.doc", "Alt+Down"},
    {"Previous Page", true, "arrow.up.doc", "Alt+Up"},
    {"Last Page", true, "arrow.down.doc", "Ctrl+Down"},
    {"First Page", true, "arrow.up.doc", "Ctrl+Up"},
    {"Zoom In", true, "plus.magnifyingglass", "Ctrl++; Ctrl+="},
    {"Zoom Out", true, "minus.magnifyingglass", "Ctrl+-"},
    {"Fit Height", true, "rectangle.portrait.arrowtriangle.2.inward", "Ctrl+Alt+H; Ctrl+Ä"},
    {"Fit Width", true, "rectangle.arrowtriangle.2.inward", "Ctrl+Alt+W; Ctrl+#"},
};

} // namespace

// The span takes its length from the array, so an added row needs no count changed here.
std::span<const KeyboardShortcutRow> keyboardShortcutsLeftColumn() {
    return leftColumn;
}

std::span<const KeyboardShortcutRow> keyboardShortcutsRightColumn() {
    return rightColumn;
}

} // namespace trovix::models::sheets
