#pragma once
// SidebarCollapseManager — the one flag that tells the views whether the
// sidebar pane is collapsed. The main window's split view writes it when the
// pane's collapsed state changes; the toolbar and the list column read it.
// Main thread.

#include <QObject>

namespace trovix::ui {

class SidebarCollapseManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isCollapsed READ isCollapsed WRITE setCollapsed NOTIFY isCollapsedChanged)
public:
    static SidebarCollapseManager& shared();

    bool isCollapsed() const { return collapsed; }
    /// Notifies only when the value changes.
    void setCollapsed(bool value);

Q_SIGNALS:
    void isCollapsedChanged(bool collapsed);

private:
    bool collapsed = false;
};

} // namespace trovix::ui
