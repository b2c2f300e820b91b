#pragma once
// What the window probes and the remote control share about the
// application's own windows (Qt Widgets). Main thread only.
//
// Window numbers: a window's native window id (QWidget::winId()). The window
// list holds the top-level widgets that have a native window, that is every
// window that has been shown at least once, in ascending order of their
// numbers (the order the windowing system handed them out).

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QAbstractButton;
class QObject;
class QPixmap;
class QWidget;

namespace trovix::app::remote {

/// The application's windows, in window-number order.
std::vector<QWidget*> applicationWindows();
/// The window number of `window` (it gets a native window when it had none).
std::uint64_t windowNumber(QWidget* window);
/// The window of `applicationWindows()` with this number; null when there is none.
QWidget* windowWithNumber(std::uint64_t number);

/// The runtime class name ("QMessageBox", "trovix::ui::detail::PannableScrollArea").
std::string className(const QObject* object);

/// A dialog or tool window: Qt's counterpart of a panel.
bool isPanel(const QWidget* window);

/// The buttons under `root` that are enabled and have a title, depth-first
/// (a widget before its children, children in order), child windows left out.
std::vector<QAbstractButton*> enabledButtons(QWidget* root);
/// The non-empty texts of the labels and read-only text fields under `root`,
/// in the same walk.
QStringList staticTexts(QWidget* root);

/// The widgets under `root` (itself included) depth-first, child windows left out.
std::vector<QWidget*> widgetTree(QWidget* root);

/// `picture` encoded as PNG; nothing when it is empty or can't be encoded.
std::optional<QByteArray> pngOf(const QPixmap& picture);
/// `window` drawn into a PNG image; nothing when it can't be drawn or encoded.
std::optional<QByteArray> windowPng(QWidget* window);

/// A number in the shortest decimal form that always has a fractional part
/// ("0.0", "12.5", "1024.0").
std::string decimalText(double value);
/// "(x, y, width, height)" and "(width, height)" with decimalText numbers.
std::string rectText(const QRectF& rect);
std::string sizeText(const QSizeF& size);

/// {"x","y"}, {"w","h"} and {"x","y","w","h"} objects.
nlohmann::json pointObject(const QPointF& point);
nlohmann::json sizeObject(const QSizeF& size);
nlohmann::json rectObject(const QRectF& rect);

} // namespace trovix::app::remote
