#pragma once
// The main window: a QMainWindow whose central widget is the split layout
// (sidebar | list | detail, placeholder panes until the interface's views
// exist) and whose toolbar "MainToolbar" stays hidden until the split layout
// is first shown. Closing the window hides it; the application decides what a
// close means.
//
// Persisted in the settings store:
//   "MainWindowFrameRect"  the frame, through the delegate's frameChanged,
//                          once a move or resize has been still for 0.3 s
//   "MainSplitView"        the split layout's pane widths, a JSON array of
//                          three integers, once a divider has been still for 0.3 s

#include "Trovix/shell/ShellViews.hpp"

#include <QMainWindow>
#include <QPointer>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>

namespace trovix::shell::app {

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr const char* splitViewAutosaveName = "MainSplitView";

    explicit MainWindow(MainWindowEvents events);

    QSplitter* splitView() const { return splitter; }
    QToolBar* mainToolbar() const { return toolbar; }

protected:
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void restoreSplitSizes();
    void saveSplitSizes();

    MainWindowEvents events;
    QSplitter* splitter = nullptr;
    QToolBar* toolbar = nullptr;
    QTimer frameSettled;
    QTimer splitSettled;
    bool shown = false;
};

} // namespace trovix::shell::app
