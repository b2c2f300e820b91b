/*
 * Wires content, style, system colour scheme and tint together in the constructor, then reapplies
 * the stored look on each show the program asks for. Later scheme changes bypass the view, since
 * monitor and style are linked directly. Style, monitor and theme element are held by reference
 * and must outlive it.
 */
#include "Trovix/ui/root/AppRootView.hpp"

#include "Trovix/ui/chrome/PimViewModifiers.hpp"

#include <QShowEvent>
#include <QVBoxLayout>

namespace trovix::ui {

AppRootView::AppRootView(style::PimStyle& style, ula::viewmodels::ZizodElement& zizodElement,
                         ColorSchemeMonitor& colorSchemeMonitor, QWidget* content,
                         std::function<void()> finishLaunchingChecks, QWidget* parent)
    : QWidget(parent), style(style), monitor(colorSchemeMonitor), hosted(content),
      finishLaunchingChecks(std::move(finishLaunchingChecks)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    applyPimPrimary(content, style);
    connect(&style, &ula::viewmodels::UlaStyle::colorChanged, this,
            [this, &zizodElement](ula::viewmodels::StyleColor which) {
                if (which == ula::viewmodels::StyleColor::tint) zizodElement.setTintColor(this->style.tint());
            });
    followSystemColorScheme(style, monitor);
}

void AppRootView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, such as restoring a minimised window,
    // and skip the start-up checks.
    if (!event->spontaneous()) handleAppear();
}

void AppRootView::handleAppear() {
    window()->raise();
    window()->activateWindow();
    // The scheme goes in before the look is applied, so a stored Auto resolves against the current
    // system appearance.
    style.setColorScheme(monitor.colorScheme());
    style.applySelectedStyle();
    if (finishLaunchingChecks) finishLaunchingChecks();
}

} // namespace trovix::ui
