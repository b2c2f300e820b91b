#pragma once
// KeyboardShortcutsHelper: the main window's keys that no menu carries.
//   Ctrl+Alt+1   show or hide the sidebar (always)
//   Left         in the folder list of a sub-folder: up one level, stopping
//                at the selected root folder; otherwise the focus one place
//                back (list → sidebar, clearing the list's selection)
//   Right        in the list on a shown folder: open it; in the sidebar:
//                focus to the list
//   Return       reveal the shown document, else the selected sidebar folder,
//                in the file manager
//   Up, Down     consumed while searching with the sidebar focused
// Left, Right and Return are off while the search field has the focus or a
// sidebar group title is being edited, so those keys reach the focused view.
// A focused view's own keys win over these window keys: a view that takes
// typed text keeps its arrows and Return, and any view that accepts the
// key's shortcut override (the sidebar's Return on a group header) gets it.
// Which of the places the focus is in is the global state's focusedField,
// which the window records on every focus change. Main thread.

#include "Trovix/state/GlobalStateViewModel.hpp"

#include <QObject>

#include <filesystem>
#include <functional>

class QShortcut;
class QWidget;

class QKeyEvent;

namespace trovix::models::detail {
class DetailsViewModel;
}

namespace trovix::ui {

/// A key the window binds for itself that a focused field also wants: an
/// arrow, Return or Enter, without modifiers (the keypad's count as none).
bool isPlainWindowKey(const QKeyEvent& key);

class KeyboardShortcutsHelper : public QObject {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> toggleSidebar;
        /// Clears the folder list's selection.
        std::function<void()> clearListSelection;
        /// Default: the file manager (ula::revealInFinder).
        std::function<void(const std::filesystem::path&)> reveal;
        /// A shown mail's message file, by the mail's external id. Default:
        /// mail::revealMailInFinder.
        std::function<void(const std::string&)> revealMail;
    };

    /// `details` may be null; `gs` and `details` must outlive the helper.
    KeyboardShortcutsHelper(state::GlobalStateViewModel& gs, models::detail::DetailsViewModel* details, Actions actions,
                            QObject* parent = nullptr);

    /// Puts the keys on `window` (as window shortcuts).
    void install(QWidget* window);

    void toggleSidebar();
    void focusLeft();
    void focusRight();
    void revealCurrentDocument();

    /// Whether the plain keys are on now.
    bool plainKeysActive() const;
    bool upDownConsumed() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void goUpOneLevel();
    void updateEnabled();

    state::GlobalStateViewModel& gs;
    models::detail::DetailsViewModel* details;
    Actions actions;
    std::vector<QShortcut*> plainKeys;
    std::vector<QShortcut*> upDownKeys;
    QWidget* window = nullptr;
};

} // namespace trovix::ui
