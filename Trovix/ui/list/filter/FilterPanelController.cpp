#include "Trovix/ui/list/filter/FilterPanelController.hpp"

#include "Trovix/models/search/SearchFilterViewModel.hpp"
#include "Trovix/ui/list/filter/FilterPanelFrame.hpp"
#include "Trovix/ui/list/filter/SearchFilterPanelView.hpp"
#include "UlaViews/PanelKeys.hpp"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace trovix::ui::list {

/// The tool window; it reports moves, resizes and closes to the controller.
class FilterPanelController::PanelWindow : public QWidget {
public:
    explicit PanelWindow(FilterPanelController& owner) : QWidget(nullptr, Qt::Tool), owner(owner) {}

protected:
    void moveEvent(QMoveEvent* event) override {
        QWidget::moveEvent(event);
        owner.saveFrame();
    }
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        owner.saveFrame();
    }
    void closeEvent(QCloseEvent* event) override {
        owner.saveFrame();
        QWidget::closeEvent(event);
    }

private:
    FilterPanelController& owner;
};

FilterPanelController::FilterPanelController(const FilterModels& models, platform::SettingsStore& settings,
                                             QObject* parent)
    : QObject(parent), models(models), settings(settings) {
    connect(&models.filter, &models::search::SearchFilterViewModel::hideFilterPanelRequested, this,
            &FilterPanelController::hidePanel);
}

FilterPanelController::~FilterPanelController() { delete window; }

void FilterPanelController::createPanel() {
    auto* panel = new PanelWindow(*this);
    panel->setObjectName("FilterPanel");
    panel->setWindowTitle(QCoreApplication::translate("FilterPanelController", "Filter"));
    panel->setAttribute(Qt::WA_ShowWithoutActivating);
    panel->setMinimumSize(filterPanelMinSize);
    panel->setMaximumSize(filterPanelMaxSize);
    panel->resize(filterPanelDefaultSize);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    view = new SearchFilterPanelView(models, panel);
    layout->addWidget(view);
    // Escape hides it as its close button does, from the moment it shows:
    // it leaves the focus where it was, so the key is taken there too.
    ula::views::closeOnKeys(
        panel, {QKeySequence(Qt::Key_Escape)}, [this] { hidePanel(); }, true);
    window = panel;
}

bool FilterPanelController::isPanelVisible() const { return window && window->isVisible(); }

void FilterPanelController::toggle(QWidget* anchor) {
    if (isPanelVisible()) {
        hidePanel();
        return;
    }
    if (!window) createPanel();
    std::optional<QRect> anchorRect;
    std::optional<QRect> screenRect;
    if (anchor && anchor->window()->isVisible())
        anchorRect = QRect(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    const QScreen* screen = anchor ? anchor->screen() : QGuiApplication::primaryScreen();
    if (screen) screenRect = screen->availableGeometry();
    // The frame's origin is the window's outer corner, title bar included,
    // so the panel opens below its button, not with its title bar over it.
    const QRect frame = filterPanelFrame(StoredPanelFrame::read(settings), anchorRect, screenRect);
    window->resize(frame.size());
    window->move(frame.topLeft());
    window->show();
    window->raise();
}

void FilterPanelController::saveFrame() {
    if (isPanelVisible()) storeFilterPanelFrame(settings, QRect(window->pos(), window->size()));
}

void FilterPanelController::hidePanel() {
    if (!isPanelVisible()) return;
    saveFrame();
    window->hide();
}

} // namespace trovix::ui::list
