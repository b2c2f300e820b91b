/*
 * Finds the application's native windows, walks their widget trees and turns what it reads into
 * text, PNG bytes and JSON. Lookup by number searches the same sorted list that enumeration
 * returns, and the button and text collectors filter one shared depth-first walk, so their results
 * keep its order. No widgets are cached: the pointers are borrowed and go stale when a widget is
 * destroyed.
 */
#include "Trovix/app/remote/WindowProbesToolkit.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QWidget>

#include <algorithm>
#include <charconv>
#include <string_view>
#include <utility>

namespace trovix::app::remote {

namespace {

// Dereferences `widget` at once, so the null check belongs to the caller, widgetTree. A dialog
// parented to a window is among its children but is a window of its own, hence the isWindow()
// test.
void walk(QWidget* widget, std::vector<QWidget*>& into) {
    into.push_back(widget);
    for (QObject* child : widget->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (w && !w->isWindow()) walk(w, into);
    }
}

} // namespace

std::vector<QWidget*> applicationWindows() {
    std::vector<QWidget*> windows;
    // internalWinId() reads the id without creating one; winId() here would give hidden top-level
    // widgets a native window and put them in the list.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->internalWinId() != 0) windows.push_back(w);
    std::sort(windows.begin(), windows.end(),
              [](QWidget* a, QWidget* b) { return a->internalWinId() < b->internalWinId(); });
    return windows;
}

std::uint64_t windowNumber(QWidget* window) { return static_cast<std::uint64_t>(window->winId()); }

// Zero finds nothing, because applicationWindows() leaves out widgets without an id.
QWidget* windowWithNumber(std::uint64_t number) {
    for (QWidget* w : applicationWindows())
        if (static_cast<std::uint64_t>(w->internalWinId()) == number) return w;
    return nullptr;
}

std::string className(const QObject* object) {
    // Scripts that drive the window match widgets by these names. The view
    // kits' widgets and the main window now live in their folders'
    // namespaces and answer under the names they had before, so what the
    // probes report stays the same.
    static constexpr std::pair<std::string_view, std::string_view> answeredAs[] = {
        {"ula::views::", "ula::"},
        {"orv::ui::", "orv::"},
        {"trovix::app::window::", "trovix::shell::app::"},
    };
    std::string name = object->metaObject()->className();
    for (const auto& [now, answered] : answeredAs)
        if (name.starts_with(now)) return std::string(answered) + name.substr(now.size());
    return name;
}

bool isPanel(const QWidget* window) {
    const Qt::WindowType type = window->windowType();
    // Compared whole, not bit by bit: these values all contain the Qt::Window bit, so a mask test
    // would match plain windows too.
    return type == Qt::Dialog || type == Qt::Sheet || type == Qt::Tool;
}

std::vector<QWidget*> widgetTree(QWidget* root) {
    std::vector<QWidget*> tree;
    if (root) walk(root, tree);
    return tree;
}

std::vector<QAbstractButton*> enabledButtons(QWidget* root) {
    std::vector<QAbstractButton*> buttons;
    for (QWidget* w : widgetTree(root))
        if (auto* b = qobject_cast<QAbstractButton*>(w); b && b->isEnabled() && !b->text().isEmpty())
            buttons.push_back(b);
    return buttons;
}

QStringList staticTexts(QWidget* root) {
    QStringList texts;
    for (QWidget* w : widgetTree(root)) {
        if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty()) texts << label->text();
        if (auto* field = qobject_cast<QLineEdit*>(w); field && field->isReadOnly() && !field->text().isEmpty())
            texts << field->text();
    }
    return texts;
}

std::optional<QByteArray> windowPng(QWidget* window) { return pngOf(window->grab()); }

std::optional<QByteArray> pngOf(const QPixmap& picture) {
    if (picture.isNull()) return std::nullopt;
    QByteArray png;
    QBuffer buffer(&png);
    // QPixmap::save needs an open device, so the order of these tests matters.
    if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG") || png.isEmpty()) return std::nullopt;
    return png;
}

std::string decimalText(double value) {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    std::string out(text, end);
    // to_chars writes 12.0 as "12", which gets ".0" added; "1e+30", "inf" and "nan" contain 'e' or
    // 'n' and stay as they are.
    if (out.find_first_of(".en") == std::string::npos) out += ".0";
    return out;
}

std::string rectText(const QRectF& rect) {
    return "(" + decimalText(rect.x()) + ", " + decimalText(rect.y()) + ", " + decimalText(rect.width()) + ", " +
           decimalText(rect.height()) + ")";
}

std::string sizeText(const QSizeF& size) {
    return "(" + decimalText(size.width()) + ", " + decimalText(size.height()) + ")";
}

nlohmann::json pointObject(const QPointF& point) { return {{"x", point.x()}, {"y", point.y()}}; }

nlohmann::json sizeObject(const QSizeF& size) { return {{"w", size.width()}, {"h", size.height()}}; }

// nlohmann::json sorts its keys, so this dumps as h, w, x, y.
nlohmann::json rectObject(const QRectF& rect) {
    return {{"x", rect.x()}, {"y", rect.y()}, {"w", rect.width()}, {"h", rect.height()}};
}

} // namespace trovix::app::remote
