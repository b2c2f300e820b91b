// The real main window used as a person uses it, by keys, clicks and drops
// on its widgets.
#include "Trovix/shell/app/tests/MainWindowFixture.hpp"

#include "TestSupport/DocumentFixtures.hpp"
#include "Trovix/ui/sheets/MainCategoryItemView.hpp"
#include "Trovix/ui/sheets/MainCategorySelectionView.hpp"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QUrl>

namespace {

using namespace trovix;
using namespace trovix::shell;
using namespace trovix::shell::app;
using windowtest::pumpUntil;
namespace fs = std::filesystem;

using MainWindowUseTest = windowtest::MainWindowFixture;

// Drops a folder together with a loose PDF on the start screen and checks that only the folder
// becomes a sidebar item and that the split layout replaces the picker.
TEST_F(MainWindowUseTest, AFolderDroppedOnTheStartScreenIsAdded) {
    const fs::path folder = home.scratch() / "Eingang";
    // Both dropped paths have to exist on disk, so that the folder and the file can be told apart.
    fs::create_directories(folder);
    std::ofstream(folder / "brief.txt") << "Brief vom Amt";
    const fs::path loose = home.scratch() / "lose.pdf";
    testsupport::writeTextPdf(loose, {"Lose Seite"});

    MainWindow& window = openWindow();
    ui::MainCategorySelectionView* picker = window.startPicker();
    ASSERT_TRUE(picker && picker->isVisible());
    EXPECT_TRUE(picker->tile()->isVisible());

    // A file manager's drag of the folder and a loose file onto the start screen.
    QMimeData data;
    // The drag and drop events only point to this data, so it has to outlive both of them.
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(folder.string())),
                  QUrl::fromLocalFile(QString::fromStdString(loose.string()))});
    const QPoint at = picker->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data, Qt::LeftButton, {});
    // sendEvent delivers before it returns, so the acceptance and the highlight can be checked
    // straight away. The enter event comes first, as in a real drag.
    QApplication::sendEvent(picker, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(picker->isDropTargeted()) << "the start screen shows it takes the drop";
    QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(picker, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_FALSE(picker->isDropTargeted());

    // Adding the folder goes on after the drop returns, so the event loop is pumped until the
    // start screen is gone and the adding has ended.
    ASSERT_TRUE(pumpUntil([&] { return !gs->showTemplates() && !gs->isAddingFolder(); }));
    // Stops the test here on a wrong count, because front() below needs an item.
    ASSERT_EQ(gs->sidebarItems().size(), 1u) << "the folder, not the loose file";
    EXPECT_EQ(gs->sidebarItems().front().pimItem->url(), folder);
    EXPECT_TRUE(window.splitView()->isVisible());
}

} // namespace
