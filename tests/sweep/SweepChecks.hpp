#pragma once
// What the interface sweep checks on every widget it reaches, one set of
// checks for every window: texts that read as keys or speak of the other
// platform, text and border contrast from the widget's palette and the
// pixels the style draws, labels cut short, and what a screen reader is told
// of each control and window (a name, a role of its kind). Main thread.

#include <QColor>
#include <QString>

#include <functional>
#include <optional>
#include <string>

class QWidget;
class QMenu;

namespace trovix::sweep {

struct Fault {
    std::string kind;   ///< "key text", "platform wording", "contrast", "border", "cut label", "disabled look",
                        ///< "no name", "role", "same name"
    std::string widget; ///< the widget's objectName, else its class and its nearest named ancestor
    std::string detail; ///< the text or the colours measured
};

/// Why `text` (as shown) reads as a key and not as words; nothing when it reads as words.
std::optional<std::string> keyLikeText(const QString& text);
/// The other platform's word in `text`; nothing when there is none.
std::optional<std::string> platformWord(const QString& text);

/// WCAG 2 contrast ratio of two opaque colours (1 … 21).
double contrastRatio(const QColor& a, const QColor& b);

/// Whether `widget` is a control a person reaches with the keyboard or a
/// screen reader announces as one: buttons, sliders, fields, lists, tab bars,
/// and any other widget that takes the focus by Tab.
bool isControl(const QWidget* widget);

/// The name the sweep gives a widget in its report.
std::string describe(const QWidget* widget);

/// Runs every check on the visible widgets under `root` (itself included,
/// child windows left out) and hands each fault to `report`.
void checkWidgets(QWidget* root, const std::function<void(const Fault&)>& report);
/// The text checks on a menu's actions (their texts and tool tips).
void checkMenu(QMenu* menu, const std::function<void(const Fault&)>& report);

} // namespace trovix::sweep
