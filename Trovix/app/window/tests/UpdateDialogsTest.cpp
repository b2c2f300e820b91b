// The update offer as the user sees it, from a check against the update
// service's stand-in: an ordinary newer build can be skipped, a build the
// service requires cannot.
#include "Trovix/app/window/UpdateDialogs.hpp"
#include "Trovix/app/window/tests/WindowTestSupport.hpp"

#include "Platform/Paths.hpp"
#include "TestSupport/UpdateCheckerOnStandIn.hpp"
#include "UlaTools/JsonFiles.hpp"

#include <QAbstractButton>
#include <QMessageBox>

#include <future>

namespace {

using trovix::app::window::windowtest::pumpUntil;

class UpdateDialogsTest : public trovix::app::window::windowtest::WindowTestBase {
protected:
    UpdateDialogsTest() { ula::setMainBundle({{}, {{"version", "1.0.0"}, {"build", "100"}}}); }
    ~UpdateDialogsTest() override { ula::setMainBundle({}); }

    /// The buttons of the offer a check the user asked for shows.
    std::vector<QString> offeredButtons() {
        auto checker = testsupport::updateCheckerOnStandIn(
            service, settings, std::make_shared<trovix::app::window::UpdateDialogs>([] { return nullptr; }));
        auto outcome = std::async(std::launch::async, [&] { return checker.checkNow(); });
        QMessageBox* box = nullptr;
        EXPECT_TRUE(pumpUntil([&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* shown = qobject_cast<QMessageBox*>(widget); shown && shown->isVisible()) box = shown;
            return box != nullptr;
        }));
        EXPECT_EQ(outcome.get(), orv::UpdateCheckOutcome::updateAvailable);
        std::vector<QString> titles;
        if (!box) return titles;
        for (auto* button : box->buttons()) titles.push_back(button->text());
        std::sort(titles.begin(), titles.end());
        lastMessage = box->text();
        box->close();
        return titles;
    }

    testsupport::StandInUpdateService service;
    platform::SettingsStore settings{platform::paths::settingsFile()};
    QString lastMessage;
};

} // namespace

TEST_F(UpdateDialogsTest, ARequiredUpdateIsNeverOfferedToSkip) {
    service.setLatest("trovix", {{"version", "1.1.0"}, {"build", 110}});
    EXPECT_EQ(offeredButtons(), (std::vector<QString>{"Download", "Later", "Skip This Version"}));

    // A minimum build above ours, with no deadline: required now.
    service.setLatest("trovix", {{"version", "1.1.0"}, {"build", 110}, {"minimumBuild", 105}});
    EXPECT_EQ(offeredButtons(), (std::vector<QString>{"Download", "Later"}));
    EXPECT_TRUE(lastMessage.contains("is required")) << lastMessage.toStdString();
}
