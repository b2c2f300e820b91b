#pragma once
// The sweep of the whole interface, as one round in a process of its own: the
// real main window on a fresh home (a registered folder of a few documents,
// pictures for the metadata editors, a small Mail folder with a mail with
// attachments, the stand-in services), then every window of the one window
// table, opened in the round's look, every visible enabled control in it
// activated (what it opens checked, walked one level deep and closed), and
// the checks of SweepChecks on everything shown.
//
// The round writes what it does to standard output, one line each, flushed,
// so the test that started it knows where it stopped if it dies:
//   window <index> <name>          a window of the table is being opened
//   control <window> | <control>   a control is about to be activated
//   opened <window> | <what>       a control opened a window, popup or menu
//   skip <window> | <control> | <reason>
//   fault <window> | <kind> | <widget> | <detail>
//   end                            the round got to the end of the table
//   quit                           a control quit the application: the round
//                                  ended after it
//   frame <window> | <frame> | <screen area>   (the small screens' round)

#include <string>
#include <vector>

namespace trovix::sweep {

/// The looks a round runs in: "light", "dark", and "switched" (each window
/// opened in Dark and switched to Light while it shows).
enum class Look { light, dark, switched };

/// The names of the window table, in order.
std::vector<std::string> windowNames();

/// Runs the round from window `firstWindow`, control `firstControl` of it
/// (after a round that died there); the process's exit status.
int runRound(Look look, int firstWindow, int firstControl);

/// The keyboard round from window `firstWindow` of the table: each window
/// opened in Light, closed by Escape (Quick Look by Space too) pressed where
/// the focus is, the focus then back where it was; then Tab and Shift+Tab
/// through it. Written as a round is; the exit status.
int runKeysRound(int firstWindow);

/// The round on a small screen, under a display with a window manager
/// (QT_QPA_PLATFORM=xcb and a scale): the main window opens within the
/// screen with its frame, its minimum width gives way, the search field and
/// the detail pane are on the screen, and every other window of the table
/// opens within the screen too. Writes the frames; the exit status.
int runScreenRound();

/// The keyboard-shortcuts sheet in the switched look, while the application
/// shows a sheet of its own in its place as the look switches (as the
/// disk-full sheet's re-check does half a second after Retry): the sweep
/// opens it again and walks it. Written as a round is; the exit status.
int runReplacedWindowCase();

} // namespace trovix::sweep
