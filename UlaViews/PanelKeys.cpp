/*
 * Puts a panel away on its keys and hands the focus back, through helper objects that are children
 * of the panel and go with it. Keys pressed inside the panel arrive as window shortcuts; keys
 * pressed in the window beneath arrive through a filter on the application, installed at Show and
 * removed at Hide. The focus return works from the same two events.
 */
#include "UlaViews/PanelKeys.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QShortcut>
#include <QWidget>

namespace ula::views {

namespace {

bool matches(const QKeyEvent& key, const QList<QKeySequence>& keys) {
    // A key on the numeric pad carries KeypadModifier, which would keep its Enter from equalling a
    // plain Qt::Key_Enter.
    const QKeySequence pressed(QKeyCombination(key.modifiers() & ~Qt::KeypadModifier, Qt::Key(key.key())));
    return keys.contains(pressed);
}

/// Remembers the focus as `window` shows and gives it back as it hides.
class FocusReturn final : public QObject {
public:
    explicit FocusReturn(QWidget* window) : QObject(window), window(window) { window->installEventFilter(this); }

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            QWidget* focus = QApplication::focusWidget();
            // A focus already inside the window is no place to return to, so it isn't remembered.
            before = focus && focus->window() != window ? focus : nullptr;
        } else if (event->type() == QEvent::Hide && before && before->isVisible()) {
            QWidget* focus = QApplication::focusWidget();
            // A focus in some third window means the user has moved on, and it stays there.
            if (!focus || focus->window() == window) {
                before->window()->activateWindow();
                before->setFocus(Qt::OtherFocusReason);
            }
            before = nullptr;
        }
        return false;
    }

private:
    QWidget* window;
    QPointer<QWidget> before;
};

/// While the panel shows, takes its keys in the window it floats over.
class OwnerKeys final : public QObject {
public:
    OwnerKeys(QWidget* panel, QList<QKeySequence> keys, std::function<void()> close)
        : QObject(panel), panel(panel), keys(std::move(keys)), close(std::move(close)) {
        panel->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == panel) {
            // Watches the application's keys only while the panel shows.
            if (event->type() == QEvent::Show) {
                QWidget* active = QApplication::activeWindow();
                // Stays null when the panel itself is active; the panel's shortcuts then do the
                // work alone.
                owner = active != panel ? active : nullptr;
                qApp->installEventFilter(this);
            }
            if (event->type() == QEvent::Hide) qApp->removeEventFilter(this);
            return false;
        }
        if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress) return false;
        // An application filter sees the events of all kinds of objects, QWindows included, so the
        // cast needs the widget test before it.
        if (!owner || !watched->isWidgetType() || static_cast<QWidget*>(watched)->window() != owner) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (!matches(*key, keys)) return false;
        if (event->type() == QEvent::ShortcutOverride) {
            // The key comes as a key press, not as one of the window's shortcuts.
            event->accept();
            return true;
        }
        close();
        // Swallowed, so the widget with the focus doesn't act on the key as well.
        return true;
    }

private:
    QWidget* panel;
    QPointer<QWidget> owner;
    QList<QKeySequence> keys;
    std::function<void()> close;
};

} // namespace

void closeOnKeys(QWidget* panel, const QList<QKeySequence>& keys, std::function<void()> close, bool inOwnerToo) {
    for (const QKeySequence& key : keys) {
        auto* shortcut = new QShortcut(key, panel);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, panel, close);
    }
    if (inOwnerToo) new OwnerKeys(panel, keys, close);
    returnFocusOnHide(panel);
}

void returnFocusOnHide(QWidget* window) {
    new FocusReturn(window);
}

} // namespace ula::views
