#pragma once
// FilterPanelController — the floating filter panel: a tool window titled
// "Filter" around SearchFilterPanelView, made on the first toggle that shows
// it and kept (closing only hides it) until the controller goes.
//
//   - toggle(anchor): a visible panel stores its frame and hides; a hidden
//     one takes the frame of filterPanelFrame (stored, or under the anchor,
//     or centred on the screen) and shows without taking the focus. A frame's
//     origin is the window's outer corner (title bar included), its size the
//     panel's content.
//   - Escape in the panel hides it.
//   - Moving or resizing the visible panel stores its frame at once; so does
//     closing it. A hidden panel stores nothing, so placing it before it is
//     shown never overwrites the stored frame.
//   - The filter model's hideFilterPanelRequested (a cancelled search)
//     stores the frame and hides the panel.
// Showing and hiding never touch the criteria. Main thread.

#include "Trovix/ui/list/filter/FilterSections.hpp"

#include <QObject>
#include <QPointer>

namespace platform {
class SettingsStore;
}

namespace trovix::ui::list {

class SearchFilterPanelView;

class FilterPanelController : public QObject {
    Q_OBJECT
public:
    /// The models and `settings` must outlive the controller.
    FilterPanelController(const FilterModels& models, platform::SettingsStore& settings, QObject* parent = nullptr);
    ~FilterPanelController() override;

    /// Shows the panel under `anchor` (may be null), or hides it.
    void toggle(QWidget* anchor);
    bool isPanelVisible() const;
    /// Stores the frame of the visible panel.
    void saveFrame();
    /// Stores the frame and hides the panel (nothing when it is hidden).
    void hidePanel();

    /// The window, once made.
    QWidget* panel() const { return window; }
    SearchFilterPanelView* panelView() const { return view; }

private:
    class PanelWindow;
    void createPanel();

    FilterModels models;
    platform::SettingsStore& settings;
    QPointer<QWidget> window;
    SearchFilterPanelView* view = nullptr;
};

} // namespace trovix::ui::list
