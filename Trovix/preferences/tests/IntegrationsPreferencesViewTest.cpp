// The integrations pane as a window: its rows, what the server switch
// governs, the folding sections, and the snippet sheet with the token hidden.
#include "Trovix/preferences/IntegrationsPreferencesView.hpp"

#include "TestSupport/QtManualTime.hpp"
#include "TestSupport/StyleInTempHome.hpp"
#include "Trovix/api/server/ApiTokenVault.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The fixture owns what the pane's services point at. A test makes its pane as a local, so the
// pane is gone before the members its callbacks reach through this.
class IntegrationsPaneTest : public ::testing::Test {
protected:
    // The pane receives plain pointers and callbacks capturing this, so the returned services are
    // valid only as long as the fixture lives.
    trovix::models::preferences::IntegrationsServices services() {
        trovix::models::preferences::IntegrationsServices made;
        made.settings = &styled.settings;
        made.vault = &vault;
        made.diagnostics = &collector;
        made.actualPort = [this] { return port; };
        made.boundHost = [] { return std::string("127.0.0.1"); };
        // Starting the server only stores a number: actualPort reports 0 before and 45001 after,
        // and no socket is opened by this callback.
        made.startServer = [this] { port = 45001; };
        made.quitApplication = [] {};
        // The title is recorded and the answer callback dropped, so the question stays unanswered
        // for the rest of the test.
        made.ask = [this](const ula::Alert& alert, std::function<void(int)>) { asked.push_back(alert.messageText); };
        made.lanAddress = [] { return std::nullopt; };
        return made;
    }

    testsupport::QtManualTime<QApplication> time;
    // Must be declared before the vault, whose initializer reads styled.settings; members are
    // initialized in the order of declaration.
    testsupport::StyleInTempHome styled;
    trovix::api::ApiTokenVault vault{std::make_shared<trovix::api::InMemoryApiTokenStore>(), styled.settings};
    trovix::api::DiagnosticsCollector collector{platform::Clock::system()};
    std::uint16_t port = 0;
    std::vector<std::string> asked;
};

TEST_F(IntegrationsPaneTest, serverSwitchGovernsTheDeveloperRowsAndTheSheetHidesTheToken) {
    trovix::preferences::IntegrationsPreferencesView pane(styled.style, services());
    pane.show();
    for (int row : {9310, 9311, 9312, 9313, 9314, 9315, 9320, 9322, 9323, 9324, 9325})
        EXPECT_NE(pane.findChild<QWidget*>(QStringLiteral("row%1").arg(row)), nullptr) << row;

    auto* developer = pane.findChild<QWidget*>("row9311");
    EXPECT_FALSE(developer->isVisible()) << "the developer section starts folded";
    QTest::mouseClick(pane.findChild<QAbstractButton*>("integrationsDeveloperExpanded"), Qt::LeftButton);
    EXPECT_TRUE(developer->isVisible());
    // The fallback is false, so this passes only if the click stored the unfolded state.
    EXPECT_TRUE(styled.settings.boolValue("integrationsDeveloperExpanded", false));

    auto* lan = pane.findChild<QCheckBox*>("apiServerAllowLanKey");
    auto* transfer = pane.findChild<QCheckBox*>("apiFileTransferEnabledKey");
    EXPECT_FALSE(lan->isEnabled());
    EXPECT_FALSE(transfer->isEnabled());
    EXPECT_FALSE(pane.findChild<QWidget*>("apiServerPortKey")->isEnabled());
    // One click both raises the quit question and enables the dependent rows. As the question is
    // never answered here, the rows can't be waiting for the answer.
    pane.findChild<QCheckBox*>("apiServerEnabledKey")->click();
    EXPECT_EQ(asked, std::vector<std::string>{"Quit Application?"});
    EXPECT_TRUE(lan->isEnabled());
    EXPECT_TRUE(transfer->isEnabled());

    QTest::mouseClick(pane.findChild<QAbstractButton*>("mcpOtherAppsButton"), Qt::LeftButton);
    ASSERT_NE(pane.snippetSheet(), nullptr);
    EXPECT_TRUE(pane.snippetSheet()->isVisible());
    const std::string token = pane.model().token();
    // The length is asserted first, because the searches below say something about hiding only
    // when there is a real token to look for.
    ASSERT_EQ(token.size(), 64u);
    for (const char* name : {"httpSnippet", "stdioSnippet"}) {
        const QString shown = pane.snippetSheet()->findChild<QPlainTextEdit*>(name)->toPlainText();
        EXPECT_FALSE(shown.contains(QString::fromStdString(token))) << name;
        EXPECT_TRUE(shown.contains(QStringLiteral("\"trovix\""))) << name;
    }
    EXPECT_FALSE(pane.findChild<QLineEdit*>("apiServerToken")->text().contains(QString::fromStdString(token)));
    QTest::mouseClick(pane.snippetSheet()->findChild<QAbstractButton*>("httpSnippetCopy"), Qt::LeftButton);
    // The expected text comes from the model and not from the text box, since the box shows a
    // version without the token.
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              pane.model().snippet(trovix::models::preferences::IntegrationsModel::Snippet::http));
}

} // namespace
