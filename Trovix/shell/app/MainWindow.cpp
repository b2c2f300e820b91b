/*
 * Builds the main window around a three-pane splitter and passes on what the user changes about
 * its geometry. Moves and resizes go to the frameChanged callback, divider drags go to the
 * settings store, and each path runs through its own single-shot timer, so a burst of events ends
 * in one report. Stored pane widths are read back once, in the constructor. The shown flag is set
 * by the first show event; until then no frame change is reported, and afterwards the first-show
 * work is not repeated.
 */
#include "Trovix/shell/app/MainWindow.hpp"

#include "Platform/SettingsStore.hpp"
#include "Trovix/shell/StartupLog.hpp"
#include "Trovix/shell/WindowFrame.hpp"
#include "UlaTools/Log.hpp"

#include <QLabel>
#include <QVBoxLayout>

namespace trovix::shell::app {

namespace {

// A settled move, resize or divider drag: nothing has moved for this long.
constexpr int frameSettleMilliseconds = 300;

// The pane is returned without a parent; adding it to the splitter hands over ownership.
QWidget* placeholderPane(const char* objectName, const QString& title, int minimumWidth) {
    auto* pane = new QWidget;
    pane->setObjectName(objectName);
    pane->setMinimumWidth(minimumWidth);
    auto* layout = new QVBoxLayout(pane);
    auto* label = new QLabel(title, pane);
    label->setAlignment(Qt::AlignCenter);
    label->setEnabled(false);
    layout->addWidget(label);
    return pane;
}

} // namespace

MainWindow::MainWindow(MainWindowEvents e) : events(std::move(e)) {
    setObjectName("MainWindow");
    setWindowTitle("Trovix");
    setMinimumSize(minimumWindowWidth, minimumWindowHeight);

    splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(splitViewAutosaveName);
    splitter->setChildrenCollapsible(true);
    splitter->addWidget(placeholderPane("sidebarView", tr("Folders"), 180));
    splitter->addWidget(placeholderPane("listView", tr("Documents"), 320));
    splitter->addWidget(placeholderPane("detailView", tr("Preview"), 320));
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setStretchFactor(2, 1);
    // These widths stay in force unless restoreSplitSizes finds a complete, valid set.
    splitter->setSizes({240, 480, 480});
    restoreSplitSizes();
    splitSettled.setSingleShot(true);
    splitSettled.setInterval(frameSettleMilliseconds);
    connect(&splitSettled, &QTimer::timeout, this, [this] { saveSplitSizes(); });
    // Starting a running timer restarts it, so a drag is stored once, 300 ms after its last step.
    connect(splitter, &QSplitter::splitterMoved, &splitSettled, qOverload<>(&QTimer::start));
    setCentralWidget(splitter);

    toolbar = new QToolBar(tr("Toolbar"), this);
    toolbar->setObjectName("MainToolbar");
    toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    toolbar->setMovable(false);
    addToolBar(Qt::TopToolBarArea, toolbar);
    toolbar->setVisible(false);

    frameSettled.setSingleShot(true);
    frameSettled.setInterval(frameSettleMilliseconds);
    connect(&frameSettled, &QTimer::timeout, this, [this] {
        if (events.frameChanged) events.frameChanged();
    });
}

void MainWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    // Geometry set before the window is first shown is placement by the program and must not be
    // reported as a user's move.
    if (shown) frameSettled.start();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (shown) frameSettled.start();
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (shown) return;
    shown = true;
    // The toolbar appears once the split layout is on screen.
    toolbar->setVisible(true);
    logStartup("toolbar.isVisible = true");
    // The zero timer lets the show event finish first; the callback then runs from the event loop.
    if (events.firstShown) QTimer::singleShot(0, this, [this] { events.firstShown(); });
}

void MainWindow::restoreSplitSizes() {
    const auto stored = platform::SettingsStore::standard().value(splitViewAutosaveName);
    if (!stored || !stored->is_array() || stored->size() != 3) return;
    QList<int> sizes;
    for (const auto& size : *stored) {
        // One bad entry rejects the whole array: [240, 480, -1] leaves the defaults untouched.
        // Zero passes, since a collapsed pane has width 0.
        if (!size.is_number_integer() || size.get<int>() < 0) return;
        sizes << size.get<int>();
    }
    splitter->setSizes(sizes);
}

void MainWindow::saveSplitSizes() {
    nlohmann::json sizes = nlohmann::json::array();
    for (int size : splitter->sizes()) sizes.push_back(size);
    // A SettingsError must not escape into the event loop that fired the timer; the layout on
    // screen stays as it is.
    try {
        platform::SettingsStore::standard().set(splitViewAutosaveName, sizes);
    } catch (const platform::SettingsError& error) {
        ula::logMessage(std::string("[Shell] split layout not stored: ") + error.what());
    }
}

} // namespace trovix::shell::app
