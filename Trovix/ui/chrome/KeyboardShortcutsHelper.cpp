/*
 * Binds window-wide keys to moving the focus, going through folders and revealing documents.
 * install creates the shortcuts; updateEnabled then switches the keys without modifiers on and off
 * as the focused field, group editing or interface state changes. Separately, an application-wide
 * event filter lets text inputs of the window keep those keys. The handlers read the global state
 * at each key press and hold no navigation state of their own.
 */
#include "Trovix/ui/chrome/KeyboardShortcutsHelper.hpp"

#include "Trovix/mail/MailReveal.hpp"
#include "Trovix/models/detail/DetailsViewModel.hpp"
#include "Trovix/state/InterfaceModes.hpp"
#include "Trovix/ui/chrome/BottomPathBarView.hpp"
#include "UlaTools/UrlHelpers.hpp"
#include "UlaViews/TextInput.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QShortcut>
#include <QWidget>

namespace trovix::ui {

namespace fs = std::filesystem;
using models::search::FocusedField;
using models::search::UserinterfaceStates;

bool isPlainWindowKey(const QKeyEvent& key) {
    // Qt marks keys of the number pad with a modifier of its own, which must not count here;
    // Shift+Left, however, is not a plain key.
    if (key.modifiers() & ~Qt::KeypadModifier) return false;
    switch (key.key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Return:
    case Qt::Key_Enter: return true;
    default: return false;
    }
}

KeyboardShortcutsHelper::KeyboardShortcutsHelper(state::GlobalStateViewModel& gs,
                                                 models::detail::DetailsViewModel* details, Actions a, QObject* parent)
    : QObject(parent), gs(gs), details(details), actions(std::move(a)) {
    // Both reveal actions get a default, so later calls need no check. The other actions may stay
    // empty and are tested before each call.
    if (!actions.reveal) actions.reveal = [](const fs::path& url) { ula::revealInFinder(url); };
    if (!actions.revealMail)
        actions.revealMail = [](const std::string& externalId) { mail::revealMailInFinder(externalId); };
}

void KeyboardShortcutsHelper::install(QWidget* into) {
    window = into;
    // Sees the shortcut override of every key before the window's shortcuts do.
    qApp->installEventFilter(this);
    auto add = [&](const QKeySequence& key, void (KeyboardShortcutsHelper::*action)()) {
        auto* shortcut = new QShortcut(key, into);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, action);
        return shortcut;
    };
    add(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_1), &KeyboardShortcutsHelper::toggleSidebar);
    plainKeys = {add(QKeySequence(Qt::Key_Left), &KeyboardShortcutsHelper::focusLeft),
                 add(QKeySequence(Qt::Key_Right), &KeyboardShortcutsHelper::focusRight),
                 add(QKeySequence(Qt::Key_Return), &KeyboardShortcutsHelper::revealCurrentDocument)};
    // These two have no action connected: while enabled they just take Up and Down away from the
    // window.
    upDownKeys = {new QShortcut(QKeySequence(Qt::Key_Up), into), new QShortcut(QKeySequence(Qt::Key_Down), into)};
    for (auto* key : upDownKeys) key->setContext(Qt::WindowShortcut);
    connect(&gs, &state::GlobalStateViewModel::focusedFieldChanged, this, &KeyboardShortcutsHelper::updateEnabled);
    connect(&gs, &state::GlobalStateViewModel::isEditingSidebarGroupChanged, this,
            &KeyboardShortcutsHelper::updateEnabled);
    connect(&gs, &state::GlobalStateViewModel::userinterfaceStateChanged, this,
            &KeyboardShortcutsHelper::updateEnabled);
    updateEnabled();
}

// Being installed on the application, it sees events of all objects, so type, window and kind of
// widget are checked first. Accepting a ShortcutOverride makes Qt deliver the key to the widget as
// a normal key press instead of triggering a shortcut.
bool KeyboardShortcutsHelper::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::ShortcutOverride || !watched->isWidgetType()) return false;
    const auto* widget = static_cast<QWidget*>(watched);
    if (widget->window() != window || !ula::views::isTextInput(widget)) return false;
    if (!isPlainWindowKey(*static_cast<QKeyEvent*>(event))) return false;
    // The text field moves its cursor or ends its line itself.
    event->accept();
    return true;
}

bool KeyboardShortcutsHelper::plainKeysActive() const {
    return gs.focusedField() != FocusedField::searchFieldView && !gs.isEditingSidebarGroup();
}

// Up and Down are taken only while the sidebar has the focus in the search state.
bool KeyboardShortcutsHelper::upDownConsumed() const {
    return plainKeysActive() && gs.userinterfaceState() == UserinterfaceStates::search &&
           gs.focusedField() == FocusedField::sidebarView;
}

void KeyboardShortcutsHelper::updateEnabled() {
    for (auto* key : plainKeys) key->setEnabled(plainKeysActive());
    for (auto* key : upDownKeys) key->setEnabled(upDownConsumed());
}

void KeyboardShortcutsHelper::toggleSidebar() {
    if (actions.toggleSidebar) actions.toggleSidebar();
}

// In the list, Left first climbs through the folders: with /Docs selected in the sidebar and
// /Docs/A shown, it loads /Docs. Once /Docs itself is shown, it clears the list selection and
// moves the focus to the previous field.
void KeyboardShortcutsHelper::focusLeft() {
    if (gs.userinterfaceState() == UserinterfaceStates::search) return;
    if (gs.focusedField() == FocusedField::listView) {
        const auto& selected = gs.selectedSidebarItem();
        const std::optional<std::string> rootPath =
            selected && selected->pimItem ? std::optional(selected->pimItem->urlString()) : std::nullopt;
        const auto& content = gs.contentListItem();
        if ((content && content->urlString() != rootPath) || (!content && rootPath)) return goUpOneLevel();
        if (actions.clearListSelection) actions.clearListSelection();
    }
    gs.setFocusedField(state::moveToPreviousField(gs.focusedField()));
}

// Needs both a shown folder and a sidebar item with a document record, since the parent's record
// is made from the two urls; otherwise nothing happens.
void KeyboardShortcutsHelper::goUpOneLevel() {
    const auto& content = gs.contentListItem();
    if (!content) return;
    const auto& selected = gs.selectedSidebarItem();
    if (!selected || !selected->pimItem) return;
    const fs::path parent = content->url().parent_path();
    gs.loadFolderContent(folderRecord(parent, selected->pimItem->url()), true);
}

void KeyboardShortcutsHelper::focusRight() {
    if (gs.userinterfaceState() == UserinterfaceStates::search) return;
    const auto shown = details ? details->item() : std::nullopt;
    // A folder shown in the detail pane is opened in the list, and the focus stays there.
    if (gs.focusedField() == FocusedField::listView && shown && shown->type() == PimItemTypes::folder)
        return gs.loadFolderContent(shown, true);
    if (gs.focusedField() == FocusedField::sidebarView) {
        // The field is recorded in the state first, then the list is asked to take the focus.
        gs.setFocusedField(FocusedField::listView);
        gs.focusList();
    }
}

// The item in the detail pane goes first; the selected sidebar item is revealed only when the pane
// shows none.
void KeyboardShortcutsHelper::revealCurrentDocument() {
    if (gs.focusedField() == FocusedField::searchFieldView) return;
    if (const auto shown = details ? details->item() : std::nullopt) {
        // A mail's urlString is its id, not a path: its message file is revealed.
        if (shown->type() == PimItemTypes::emailMessage) return actions.revealMail(shown->urlString());
        return actions.reveal(shown->url());
    }
    const auto& selected = gs.selectedSidebarItem();
    if (selected && selected->pimItem) actions.reveal(selected->pimItem->url());
}

} // namespace trovix::ui
