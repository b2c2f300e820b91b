#pragma once
// The transcript pane at the right edge of the detail pane: a drag handle on
// its left edge and the pane's content (TranscriptView): the hit list, and in
// split mode a divider and the user's text blocks below it.
//
// The pane is as wide as the setting "transcriptWidthKey" (default 280) and
// follows every change of it; dragging the handle writes it (200 ... 500,
// dragging left widens). The pane shows itself while the global state's
// transcriptVisibleType is not hidden and hides itself otherwise, so the
// window only has to put it beside the detail pane.
//
// Main thread.

#include "Platform/SettingsStore.hpp"
#include "Trovix/ui/transcript/TranscriptOcrView.hpp"
#include "Trovix/ui/transcript/TranscriptSearchResultsView.hpp"

#include <QWidget>

#include <memory>

namespace trovix::ui::transcript {

/// The thin strip on the pane's left edge that resizes it.
class TranscriptDragHandle : public QWidget {
    Q_OBJECT
public:
    static constexpr int stripWidth = 9;
    static constexpr int dragMinimumDistance = 10;

    TranscriptDragHandle(const style::PimStyle& style, platform::SettingsStore& settings, QWidget* parent = nullptr);
    bool isHovering() const { return hovering; }
    /// The colour of the line: tint at 0.5 while hovered, the separator colour otherwise.
    QColor lineColor() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    const style::PimStyle& style;
    platform::SettingsStore& settings;
    bool hovering = false;
    bool pressed = false;
    bool dragging = false;
    double pressX = 0;
    double lastX = 0;
};

/// The pane's content.
class TranscriptView : public QWidget {
    Q_OBJECT
public:
    TranscriptView(const style::PimStyle& style, platform::SettingsStore& settings, state::GlobalStateViewModel& gs,
                   TranscriptSearchResultsView* results, TranscriptOcrView* blocks, QWidget* parent = nullptr);

    TranscriptSearchResultsView& searchResults() { return *results; }
    TranscriptOcrView& blocks() { return *blockList; }

private:
    void updateMode();

    state::GlobalStateViewModel& gs;
    TranscriptSearchResultsView* results;
    QWidget* divider;
    TranscriptOcrView* blockList;
};

class TranscriptPane : public QWidget {
    Q_OBJECT
public:
    /// Everything given must outlive the pane. `mailHitList`: the hit list of
    /// a shown mail (taken over), none when there is no such view.
    TranscriptPane(const style::PimStyle& style, platform::SettingsStore& settings, state::GlobalStateViewModel& gs,
                   models::detail::DetailsViewModel& details, models::detail::TranscriptSearchResultsViewModel& results,
                   models::transcript::TranscriptOcrItemsViewModel& blocks,
                   models::transcript::SearchResultsModifiedManager& marks, QWidget* mailHitList = nullptr,
                   QWidget* parent = nullptr);
    ~TranscriptPane() override;

    TranscriptDragHandle& dragHandle() { return *handle; }
    TranscriptView& transcriptView() { return *content; }
    /// The width setting now.
    double transcriptWidth() const;

private:
    void applyWidth();
    void updateVisibility();

    platform::SettingsStore& settings;
    state::GlobalStateViewModel& gs;
    TranscriptDragHandle* handle;
    TranscriptView* content;
    platform::SettingsStore::ListenerId widthListener;
    std::shared_ptr<TranscriptPane*> lifetime;
};

} // namespace trovix::ui::transcript
