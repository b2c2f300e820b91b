#include "UlaViews/FollowLook.hpp"

#include "UlaViews/SymbolIcons.hpp"

#include <QEvent>
#include <QLabel>
#include <QPalette>
#include <QWidget>

namespace ula::views {
namespace {

/// Runs its work on every palette change of the widget it watches; the
/// work may change the widget's palette itself (a style sheet, a text
/// colour), which it does not answer again.
class LookFollower final : public QObject {
public:
    LookFollower(QWidget* widget, std::function<void()> apply) : QObject(widget), apply(std::move(apply)) {
        widget->installEventFilter(this);
        run();
    }

    bool eventFilter(QObject*, QEvent* event) override {
        // The application's change arrives before the widget takes the new
        // palette, its own palette change after: the work runs on both, so
        // colours read from the widget's palette are the new ones.
        if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::PaletteChange) run();
        return false;
    }

private:
    void run() {
        if (running) return;
        running = true;
        apply();
        running = false;
    }

    std::function<void()> apply;
    bool running = false;
};

} // namespace

void followLook(QWidget* widget, std::function<void()> apply) {
    new LookFollower(widget, std::move(apply));
}

void setEnabledTextColor(QPalette& palette, const QColor& color) {
    for (auto group : {QPalette::Active, QPalette::Inactive})
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            palette.setColor(group, role, color);
}

void followTextColor(QWidget* widget, std::function<QColor()> color) {
    followLook(widget, [widget, color = std::move(color)] {
        // Only these roles are set; everything else is inherited from the
        // enclosing widget.
        QPalette palette;
        palette.setResolveMask(0);
        setEnabledTextColor(palette, color());
        widget->setPalette(palette);
    });
}

void followStyleSheet(QWidget* widget, std::function<QString()> sheet) {
    followLook(widget, [widget, sheet = std::move(sheet)] { widget->setStyleSheet(sheet()); });
}

void followStatusColor(QWidget* widget, StatusColor which) {
    followStyleSheet(widget, [which] { return QStringLiteral("color: %1").arg(statusColor(which).name()); });
}

void followSymbol(QLabel* label, std::string name, int size, std::function<QColor()> color) {
    followLook(label, [label, name = std::move(name), size, color = std::move(color)] {
        label->setPixmap(symbolPixmap(name, size, color(), label->devicePixelRatioF()));
    });
}

} // namespace ula::views
