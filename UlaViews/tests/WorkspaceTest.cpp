/*
 * Checks how a Workspace answers which application is frontmost and which are running. The
 * frontmost answers and the observer calls are followed through one real window activation, with
 * the provider installed first and cleared at the end.
 */
#include "UlaViews/Workspace.hpp"

#include "TestSupport/QtApplication.hpp"
#include "UlaTools/AppHelpers.hpp"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// The offscreen platform reports activation but never deactivation, so only
// the first half of the round trip can be watched here.
TEST(WorkspaceTest, ActivationOfThisApplicationIsHeardAndAnswered) {
    auto& app = testsupport::qtApplication<QApplication>();
    QGuiApplication::setApplicationDisplayName("Trovix Test");
    ula::views::installFrontmostApplicationProvider();
    ula::views::Workspace workspace;
    // The run must start inactive, or showing the window would be no change for the observers to
    // hear.
    ASSERT_NE(QGuiApplication::applicationState(), Qt::ApplicationActive);
    EXPECT_FALSE(workspace.isFrontmostApplication("Trovix Test"));

    std::vector<bool> ours, others;
    workspace.observeActivation("Trovix Test", [&](bool front) { ours.push_back(front); });
    workspace.observeActivation("Other App", [&](bool front) { others.push_back(front); });
    QWidget window;
    window.show();
    window.activateWindow();
    // Handles the pending window events, so that the activation has arrived before the checks
    // below.
    app.processEvents();
    ASSERT_EQ(QGuiApplication::applicationState(), Qt::ApplicationActive);
    // Exactly one call is expected: a repeated notification would give {true, true} and fail.
    EXPECT_EQ(ours, std::vector<bool>{true});
    // The same activation also reaches the observer of another name, with false.
    EXPECT_EQ(others, std::vector<bool>{false});
    EXPECT_TRUE(workspace.isFrontmostApplication("Trovix Test"));
    EXPECT_FALSE(workspace.isFrontmostApplication("trovix test")); // names match exactly

    // Without a provider the answer is false, even though the application is still active.
    ula::setFrontmostApplicationProvider(nullptr);
    EXPECT_FALSE(workspace.isFrontmostApplication("Trovix Test"));
}

TEST(WorkspaceTest, RunningApplicationsByName) {
    ula::views::Workspace workspace;
    EXPECT_TRUE(workspace.isApplicationRunning("ula_viewsTests"));
    EXPECT_FALSE(workspace.isApplicationRunning("no-such-application-here"));
}

} // namespace
