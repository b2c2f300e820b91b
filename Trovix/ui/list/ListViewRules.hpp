#pragma once
// ListViewRules — the list pane in the rules state: a header with three
// buttons (add, remove, close) and the notice that no rules are available.
// Every button returns the window to the folder state; in the folder state
// already they change nothing. Main thread.

#include <QWidget>

namespace trovix::style {
class PimStyle;
}
namespace trovix::state {
class GlobalStateViewModel;
}

namespace trovix::ui::list {

class ListViewRules : public QWidget {
    Q_OBJECT
public:
    /// `style` and `gs` must outlive the view.
    ListViewRules(style::PimStyle& style, state::GlobalStateViewModel& gs, QWidget* parent = nullptr);
};

} // namespace trovix::ui::list
