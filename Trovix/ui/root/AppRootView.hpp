#pragma once
// AppRootView: the root of the main window. It hosts the window's content in
// the style's primary look and keeps three things in step:
//
//  1. Each time it is shown: brings the window to the front, reports the
//     system's colour scheme to the style, applies the user's stored look
//     (Auto, Light or Dark), then runs the application's remaining start-up
//     checks (when there are any).
//  2. When the system's appearance changes: reports the new scheme to the
//     style and, only while the stored look is Auto, applies Auto again so the
//     colours follow. The stored look is never written here.
//  3. The theme element's tint follows every change of the style's tint.
//
// The palette of the application follows the style (UlaViews/StylePalette.hpp),
// so every widget recolours with it. Main thread.

#include "Trovix/ui/root/ColorSchemeMonitor.hpp"
#include "TrovixStyle/PimStyle.hpp"
#include "UlaViewModels/ZizodElement.hpp"

#include <QWidget>

#include <functional>

namespace trovix::ui {

class AppRootView : public QWidget {
    Q_OBJECT
public:
    AppRootView(style::PimStyle& style, ula::viewmodels::ZizodElement& zizodElement,
                ColorSchemeMonitor& colorSchemeMonitor, QWidget* content, std::function<void()> finishLaunchingChecks,
                QWidget* parent = nullptr);

    QWidget* content() const { return hosted; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void handleAppear();

    style::PimStyle& style;
    ColorSchemeMonitor& monitor;
    QWidget* hosted;
    std::function<void()> finishLaunchingChecks;
};

} // namespace trovix::ui
