/*
 * Exercises the preferences window and single panes as real widgets over a scratch home and the
 * standard settings store. The window tests start a global state on the real clock and spin Qt's
 * event loop until it is ready, while the pane tests run on a manual clock and step through delays
 * with time.advance. Widgets are found by object name; message boxes are looked up among the
 * top-level windows and answered by simulated clicks, which works because opening one doesn't
 * block the test. Quitting, choosing a folder and opening sheets are callbacks that count, record
 * or return a prepared value. One test reads pixels from the screen to judge colours.
 */
#include "Trovix/preferences/PreferencesView.hpp"
#include "Trovix/preferences/AppearancePreferencesView.hpp"
#include "Trovix/preferences/CloudServiceLicenceAgreementView.hpp"
#include "Trovix/preferences/MoreOptionsPreferencesView.hpp"
#include "Trovix/preferences/OfficeConversionSettingsSection.hpp"
#include "Trovix/preferences/SearchOptionsPreferencesView.hpp"

#include "OrvFeedbackKit/FeedbackHistory.hpp"
#include "OrvFeedbackKitUI/FeedbackViews.hpp"
#include "Platform/Paths.hpp"
#include "TestSupport/FeedbackStoreOnStandIn.hpp"
#include "TestSupport/QtManualTime.hpp"
#include "TestSupport/StyleInTempHome.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "TrovixGlobal/DataDirectories.hpp"
#include "TrovixGlobal/OfficeConversionConsent.hpp"
#include "UlaViewModels/QtMainExecutor.hpp"
#include "UlaViews/StylePalette.hpp"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using trovix::models::sheets::SettingsViewTabs;

/// Top-level widgets named `name` that are shown.
QWidget* shownWindow(const QString& name) {
    // Both conditions count: a box that was closed but not yet deleted is still a top-level widget
    // with its old name. The tests pass a box's message as the name. Returns null when nothing
    // matches.
    for (auto* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == name && widget->isVisible()) return widget;
    return nullptr;
}

// The button must exist and be enabled, since a click on a disabled one would be lost without a
// trace. A failed assertion ends only this helper, not the calling test.
void clickButton(QWidget* parent, const char* name) {
    auto* button = parent->findChild<QAbstractButton*>(name);
    ASSERT_NE(button, nullptr) << name;
    ASSERT_TRUE(button->isEnabled()) << name;
    QTest::mouseClick(button, Qt::LeftButton);
}

// The window on the global state, started: the real clock (no timers are involved).
class PreferencesWindowTest : public ::testing::Test {
protected:
    // Runs after the members are initialized and before SetUp, so the application and the main
    // executor are in place when the global state starts.
    PreferencesWindowTest() {
        testsupport::qtApplication<QApplication>();
        ula::viewmodels::installQtMainExecutor();
    }
    void SetUp() override {
        gs = std::make_unique<trovix::state::GlobalStateViewModel>(trovix::state::GlobalStateViewModel::Services{
            .registry = registry.get(), .bookmarks = {}, .watchFolders = false});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // processEvents returns as soon as nothing is pending, so this polls until the start is
        // complete or 60 seconds have passed; the assertion after it tells the two apart.
        while (!gs->asyncInitCompleted() && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_TRUE(gs->asyncInitCompleted());
    }
    // Releases the global state while the main executor is still installed, as the destructor body
    // removes that next, and while the registry it points at is alive.
    void TearDown() override { gs.reset(); }
    ~PreferencesWindowTest() override { platform::setMainExecutor(nullptr); }

    testsupport::StyleInTempHome styled;
    std::shared_ptr<trovix::indexing::CoreManagerData> registry = trovix::indexing::CoreManagerData::create();
    std::unique_ptr<trovix::state::GlobalStateViewModel> gs;
};

TEST_F(PreferencesWindowTest, DigitShortcutsFollowTheTabBarAndLeaveKeysToFocusedControls) {
    // Hides the fixture's pointer of the same name, so the body can use the object directly.
    auto& gs = *this->gs;
    {
        // The inner scope destroys the window before TearDown releases the global state it was
        // built on.
        trovix::preferences::PreferencesView view(styled.style, gs, {});
        view.show();
        // Keyboard focus and window shortcuts need an active window, so the test waits for
        // activation before it sends keys.
        QApplication::setActiveWindow(&view);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
        auto* tabs = view.findChild<QTabWidget*>("selectedSettingsViewTab");
        ASSERT_NE(tabs, nullptr);
        EXPECT_EQ(gs.selectedSettingsViewTab(), SettingsViewTabs::appearance);
        EXPECT_EQ(tabs->tabText(2), "Sharing");
        EXPECT_EQ(tabs->tabText(5), "More");
        EXPECT_TRUE(view.findChild<QLabel*>("versionFooter")->text().startsWith("Version "));

        int notified = 0;
        QObject::connect(&gs, &trovix::state::GlobalStateViewModel::selectedSettingsViewTabChanged,
                         [&] { ++notified; });
        // Ctrl with digit n selects the tab at index n - 1: 3 gives index 2, Sharing. Likewise 6
        // gives index 5, the tab labelled "More", whose enumerator is performance.
        QTest::keyClick(&view, Qt::Key_3, Qt::ControlModifier);
        EXPECT_EQ(gs.selectedSettingsViewTab(), SettingsViewTabs::sharing);
        EXPECT_EQ(tabs->currentIndex(), 2);
        QTest::keyClick(&view, Qt::Key_6, Qt::ControlModifier);
        EXPECT_EQ(gs.selectedSettingsViewTab(), SettingsViewTabs::performance);
        // The tab is already selected, so the count stays at 2, one for each of the two real
        // changes before.
        QTest::keyClick(&view, Qt::Key_6, Qt::ControlModifier);
        EXPECT_EQ(notified, 2) << "the tab shown already notifies nobody";
        // A bare digit sent to the window works too: 2 selects the search tab.
        QTest::keyClick(&view, Qt::Key_2);
        EXPECT_EQ(gs.selectedSettingsViewTab(), SettingsViewTabs::search);

        // A digit typed into a control that takes it stays there.
        auto* start = view.findChild<QComboBox*>("startSearchCharacterCount");
        start->setFocus();
        QTest::keyClick(start, Qt::Key_5);
        EXPECT_EQ(gs.selectedSettingsViewTab(), SettingsViewTabs::search);
        EXPECT_EQ(start->currentText(), "5");
        // The fallback is 0, so 5 proves that the choice was written to the store as well as
        // shown.
        EXPECT_EQ(platform::SettingsStore::standard().intValue("startSearchCharacterCountKey", 0), 5);

        // Another part of the application selects a tab.
        gs.setSelectedSettingsViewTab(SettingsViewTabs::mail);
        EXPECT_EQ(tabs->currentIndex(), 3);
    }
}

// Every pane's texts speak of this computer and its file manager; only the
// Apple Mail folder the user copied is said to come from a Mac.
TEST_F(PreferencesWindowTest, NoPaneSpeaksOfTheOtherPlatform) {
    {
        trovix::preferences::PreferencesView view(styled.style, *gs, {});
        // The word boundaries keep longer words out: "Mac" is found but "Macro" is not.
        const QRegularExpression otherPlatform("\\b(Mac|Finder|MetricKit|macOS|Dock|Spotlight)\\b");
        // The allowed phrase stays within one sentence, as [^.]* can't cross a full stop. "Mail
        // folder copied from your Mac" is cut out before the search, while another "Mac" elsewhere
        // in the same text is still found.
        const QRegularExpression copiedMailFolder("Mail folder[^.]* from (your|a) Mac");
        int texts = 0;
        // The search goes through all descendants without regard to visibility, so panes behind
        // other tabs are read although the window is never shown.
        for (auto* widget : view.findChildren<QWidget*>()) {
            QStringList shown{widget->toolTip()};
            if (auto* label = qobject_cast<QLabel*>(widget)) shown << label->text();
            if (auto* button = qobject_cast<QAbstractButton*>(widget)) shown << button->text();
            for (QString text : shown) {
                if (text.isEmpty()) continue;
                // Counts the texts that aren't empty; without the minimum checked at the end, the
                // test would also pass on a window with no texts at all.
                ++texts;
                text.remove(copiedMailFolder);
                EXPECT_FALSE(otherPlatform.match(text).hasMatch()) << text.toStdString();
            }
        }
        EXPECT_GT(texts, 100) << "every pane's texts were read";
    }
}

// Panes here are built directly from a style and a settings store, without a global state. Delayed
// steps run when a test advances the manual clock, so no test has to sleep through them.
class PreferencesPaneTest : public ::testing::Test {
protected:
    testsupport::QtManualTime<QApplication> time;
    testsupport::StyleInTempHome styled;
    platform::SettingsStore& settings = platform::SettingsStore::standard();
};

TEST_F(PreferencesPaneTest, OpenPanesShowChangesMadeThroughTheSettingsApi) {
    trovix::preferences::AppearancePreferencesView appearance(styled.style, settings);
    trovix::preferences::SearchOptionsPreferencesView search(styled.style, {}, settings);
    auto* busy = appearance.findChild<QCheckBox*>("showBusyIndicatorKey");
    auto* always = appearance.findChild<QCheckBox*>("alwaysShowBusyIndicatorKey");
    auto* limit = search.findChild<QComboBox*>("limitSearchResultsCount");
    ASSERT_TRUE(busy && always && limit);
    EXPECT_TRUE(busy->isChecked());
    EXPECT_TRUE(always->isEnabled());
    EXPECT_EQ(limit->currentText(), "250");

    // The API's handlers write from their own threads.
    std::thread([&] {
        settings.set("showBusyIndicatorKey", false);
        settings.set("limitSearchResultsTypeKey", 5);
        settings.set("listFontSizeKey", 17.0);
    }).join();
    // The thread has been joined, so its three writes are complete. Pumping then lets the updates
    // posted to the main thread reach the widgets.
    testsupport::pumpMainQueue();
    EXPECT_FALSE(busy->isChecked());
    // The second check box depends on the first: it is disabled once the busy indicator is off,
    // and the click below enables it again.
    EXPECT_FALSE(always->isEnabled());
    // The stored type 5 stands for no limit, and the box showed 250 before the write.
    EXPECT_EQ(limit->currentText(), "No Limit");
    EXPECT_EQ(appearance.findChild<QLabel*>("listFontSizeLabel")->text(), "17 pt");

    // A control writes its key at once.
    QTest::mouseClick(busy, Qt::LeftButton, {}, QPoint(6, busy->height() / 2));
    EXPECT_TRUE(settings.boolValue("showBusyIndicatorKey", false));
    EXPECT_TRUE(always->isEnabled());
}

// The colour swatches and the font-size slider had neither name nor
// description, the four "Default" buttons all read "Default", and a swatch
// showed no focus.
TEST_F(PreferencesPaneTest, AppearanceControlsAreNamedAndASwatchShowsItsFocus) {
    trovix::preferences::AppearancePreferencesView appearance(styled.style, settings);
    appearance.resize(800, 900);
    appearance.show();
    // Names are read through QAccessible, the way assistive tools get them, so it doesn't matter
    // how a widget supplies its name.
    const auto name = [&](const char* objectName) {
        return QAccessible::queryAccessibleInterface(appearance.findChild<QWidget*>(objectName))->text(QAccessible::Name);
    };
    const auto description = [&](const char* objectName) {
        return QAccessible::queryAccessibleInterface(appearance.findChild<QWidget*>(objectName))
            ->text(QAccessible::Description);
    };
    // Each reset button must name the control it resets, as "Default" followed by that control's
    // name: "Tint Color" gives "Default Tint Color".
    const std::pair<const char*, const char*> names[] = {
        {"userOcrTextSelectionColor", "Ocr Rect Color"},
        {"tint", "Tint Color"},
        {"customTextColor", "Text Color"},
        {"listFontSize", "Font Size"},
        {"userOcrTextSelectionColorDefault", "Default Ocr Rect Color"},
        {"listFontSizeDefault", "Default Font Size"},
        {"tintDefault", "Default Tint Color"},
        {"customTextColorDefault", "Default Text Color"},
    };
    for (const auto& [objectName, expected] : names) EXPECT_EQ(name(objectName), expected) << objectName;
    EXPECT_EQ(description("tint"), "Choose the accent color used for buttons, highlights, and interactive elements.");
    EXPECT_EQ(description("listFontSize"), "Adjust the font and icon size across the app");

    auto* tint = appearance.findChild<QWidget*>("tint");
    const QColor highlight = tint->palette().color(QPalette::Active, QPalette::Highlight);
    // Renders the swatch anew on each call and takes the pixel in the middle of the second row
    // from the top, where the frame is drawn.
    const auto edge = [&] { return tint->grab().toImage().pixelColor(tint->width() / 2, 1); };
    // Checked before focusing, so that the match below can only come from the change and not from
    // a frame that had this colour all along.
    EXPECT_NE(edge(), highlight);
    appearance.activateWindow();
    // The comparison uses the palette's active group, and a widget has focus only in an active
    // window, so activation must come first.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&appearance));
    tint->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(tint->hasFocus());
    EXPECT_EQ(edge(), highlight) << "the focused swatch's frame is in the highlight colour";
}

TEST_F(PreferencesPaneTest, TermsViewGivesAndWithdrawsConsent) {
    trovix::preferences::OfficeConversionSettingsSection section(styled.style, settings);
    section.show();
    auto* status = section.findChild<QLabel*>("officeConversionStatus");
    EXPECT_TRUE(status->text().startsWith("Off."));
    EXPECT_FALSE(section.findChild<QWidget*>("resetNotice")->isVisible());

    clickButton(&section, "turnOnConversionEllipsis");
    auto* terms = section.terms();
    ASSERT_NE(terms, nullptr);
    ASSERT_TRUE(terms->isVisible());
    auto* turnOn = terms->findChild<QAbstractButton*>("turnOnConversion");
    EXPECT_FALSE(turnOn->isEnabled()) << "disabled until the box is ticked";
    // Uses a raw click because clickButton would fail on a disabled button. The click must leave
    // consent as it was.
    QTest::mouseClick(turnOn, Qt::LeftButton);
    EXPECT_FALSE(trovix::OfficeConversionConsent::isCloudConversionAllowed(settings));

    terms->findChild<QCheckBox*>("consentChecked")->setChecked(true);
    clickButton(terms, "turnOnConversion");
    EXPECT_TRUE(trovix::OfficeConversionConsent::isCloudConversionAllowed(settings));
    EXPECT_TRUE(terms->isVisible()) << "the view shows the new state briefly";
    // The view closes on a timer, so it stays open until the manual clock moves.
    time.advance(0.15);
    // Both outcomes of closing are accepted: the section has no view any more, or still has one
    // that is hidden.
    EXPECT_FALSE(section.terms() && section.terms()->isVisible());
    EXPECT_TRUE(status->text().startsWith("On. You consented on ")) << status->text().toStdString();
    EXPECT_TRUE(section.findChild<QWidget*>("showTerms")->isVisible());

    // Reopened: the consent line and withdrawal, no check box.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Deferred deletions were flushed just before, as objects given to deleteLater otherwise wait
    // for the event loop. The pointer is fetched again below because the old view may be gone.
    clickButton(&section, "showTerms");
    terms = section.terms();
    ASSERT_NE(terms, nullptr);
    EXPECT_FALSE(terms->findChild<QCheckBox*>("consentChecked")->isVisible());
    EXPECT_TRUE(terms->findChild<QLabel*>("consentLine")->isVisible());
    clickButton(terms, "withdrawConsent");
    time.advance(0.15);
    EXPECT_FALSE(trovix::OfficeConversionConsent::isCloudConversionAllowed(settings));
    // Withdrawing removes the stored version altogether, so the settings look as if consent had
    // never been given.
    EXPECT_FALSE(settings.hasValue("officeConversionConsentVersionKey"));
    EXPECT_TRUE(status->text().startsWith("Off."));

    // A fresh opening starts with the box clear.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    clickButton(&section, "turnOnConversionEllipsis");
    ASSERT_NE(section.terms(), nullptr);
    // The earlier tick and the earlier consent must not carry over into a new view.
    EXPECT_FALSE(section.terms()->findChild<QCheckBox*>("consentChecked")->isChecked());
    section.terms()->close();
}

TEST_F(PreferencesPaneTest, DataFolderChoiceRefusesARegisteredFolderAndAsksForARestartOtherwise) {
    const fs::path registered = styled.home.scratch() / "Belege";
    fs::create_directories(registered / "2024");
    // The folder callback reads this variable at each call, so assigning to it decides what the
    // next choice returns. First it is the registered folder itself, later its subfolder.
    fs::path chosen = registered;
    int quits = 0;
    trovix::preferences::MoreOptionsPreferencesView pane(
        styled.style,
        {.chooseFolder = [&] { return std::optional(chosen); },
         .bookmarkedFolders = [&] { return std::vector<fs::path>{registered}; },
         .showModalSheet = {},
         .quitApplication = [&] { ++quits; },
         .feedbackStore = {}},
        settings);
    pane.show();
    // The button for going back to the default is enabled only once another folder is stored, so
    // the test uses it as a sign of whether a choice was accepted.
    EXPECT_FALSE(pane.findChild<QWidget*>("appDataFolderDefault")->isEnabled());
    EXPECT_EQ(pane.findChild<QPushButton*>("dataFolderPath")->text().toStdString(),
              trovix::dataDirectoryUrl().string());

    // Finds an open box by its message and presses one of its buttons; a missing box is reported
    // with the message expected.
    const auto answer = [&](const char* message, const char* button) {
        auto* box = shownWindow(message);
        ASSERT_NE(box, nullptr) << message;
        clickButton(box, button);
    };
    clickButton(&pane, "appDataFolder");
    answer("Info", "Choose Folder");
    // The clock moves in two steps, so that a delay begun during the first step can run out in the
    // second.
    time.advance(0.01);
    time.advance(0.5);
    auto* invalid = shownWindow("Invalid Folder.");
    ASSERT_NE(invalid, nullptr);
    // The refusal has to name the folder in question. The cast relies on the window found by that
    // name being a message box.
    EXPECT_TRUE(
        static_cast<QMessageBox*>(invalid)->informativeText().contains(QString::fromStdString(registered.string())));
    clickButton(invalid, "Cancel");
    EXPECT_FALSE(pane.findChild<QWidget*>("appDataFolderDefault")->isEnabled()) << "nothing was stored";

    // A subfolder of a registered folder is accepted, so only the registered path itself is
    // refused here.
    chosen = registered / "2024";
    clickButton(&pane, "appDataFolder");
    answer("Info", "Choose Folder");
    time.advance(0.01);
    // The choice is already stored at this point, before the restart question appears and whatever
    // its answer.
    EXPECT_TRUE(pane.findChild<QWidget*>("appDataFolderDefault")->isEnabled());
    time.advance(1.0);
    answer("Restart Required", "Close App");
    EXPECT_EQ(quits, 1);
}

} // namespace

namespace {

/// The darkest, the mean and the lightest lightness of `widget` as its
/// window shows it (what was painted, not a fresh rendering).
struct Lightness {
    // The extremes start at the opposite ends of the range 0 to 255, so the first pixel replaces
    // both. With no pixels they stay at 255 and 0.
    int darkest = 255;
    int mean = 0;
    int lightest = 0;
};
Lightness shownLightness(QWidget* widget) {
    QWidget* window = widget->window();
    // Paints at once instead of queuing the update, so the screen grab below doesn't read an older
    // state.
    window->repaint();
    // The widget's rectangle in window coordinates, used to cut it out of the grab. The widget has
    // to lie inside the window, as QImage::copy fills the area outside the image with zero pixels.
    const QRect box(widget->mapTo(window, QPoint()), widget->size());
    const QImage image = window->screen()->grabWindow(window->winId()).toImage().copy(box);
    Lightness found;
    long long sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const int lightness = image.pixelColor(x, y).lightness();
            found.darkest = std::min(found.darkest, lightness);
            found.lightest = std::max(found.lightest, lightness);
            // The sum is wider than int because large areas come close to its limit: 3840 x 2160
            // pixels at 255 add up to 2,115,072,000.
            sum += lightness;
        }
    // The divisor is at least 1, so an empty image gives a mean of 0 and no division by zero.
    found.mean = static_cast<int>(sum / std::max(1, image.width() * image.height()));
    return found;
}

// The look is switched on the Appearance pane while this pane is hidden
// behind it, before its first showing and again later: the data folder's
// path and the reset button (the controls with a style sheet of their own)
// take the new look like the others.
TEST_F(PreferencesPaneTest, TheDataFolderPathAndTheResetButtonFollowAChangeOfLook) {
    // Ties the application's palette to the style; without it, applying a look would leave the
    // palette of the other widgets unchanged.
    ula::views::followStyle(*qApp, styled.style);
    QTabWidget window;
    window.addTab(new QWidget, "Appearance");
    // The tab widget becomes the parent of both pages and deletes them, so the raw pointers need
    // no clean-up.
    auto* pane = new trovix::preferences::MoreOptionsPreferencesView(styled.style, {}, settings);
    window.addTab(pane, "More");
    window.resize(880, 900); // every row in sight
    window.show();
    auto* path = pane->findChild<QPushButton*>("dataFolderPath");
    auto* reset = pane->findChild<QPushButton*>("resetAppData");
    ASSERT_TRUE(path && reset);
    // Switches the look while the pane is behind the first tab, then brings it to the front.
    // Events are processed before the pane returns and again after, so the new palette is in place
    // and the page has been laid out when the pixels are read.
    const auto showIn = [&](ula::viewmodels::StyleTypes look) {
        window.setCurrentIndex(0);
        styled.style.applyStyle(look);
        QCoreApplication::processEvents(); // the application palette follows on the next turn
        window.setCurrentIndex(1);
        QCoreApplication::processEvents();
    };

    // The pane has not been in front yet, so this is the case of a change before its first
    // showing; the later two rounds change it afterwards.
    showIn(ula::viewmodels::StyleTypes::dark);
    // Text covers few pixels and would hardly move the mean, so the path is judged by its lightest
    // or darkest pixel. The button is judged by the mean, which its face dominates.
    EXPECT_GT(shownLightness(path).lightest, 200) << "light text in the dark look";
    EXPECT_LT(shownLightness(reset).mean, 128) << "a dark button face";
    showIn(ula::viewmodels::StyleTypes::light);
    EXPECT_LT(shownLightness(path).darkest, 100) << "dark text in the light look";
    EXPECT_GT(shownLightness(reset).mean, 128) << "a light button face";
    showIn(ula::viewmodels::StyleTypes::dark);
    EXPECT_GT(shownLightness(path).lightest, 200);
    EXPECT_LT(shownLightness(reset).mean, 128);
}

TEST_F(PreferencesPaneTest, TheFeedbackRowCarriesTheUnreadBadgeAndOpensOnTheUnreadEntry) {
    testsupport::StandInSupportService support;
    const auto store = testsupport::feedbackStoreOnStandIn(support);
    int opened = 0;
    store->openHandler = [&] { ++opened; };
    std::vector<QString> sheets;
    trovix::preferences::MoreOptionsPreferencesView pane(
        styled.style,
        {.chooseFolder = {},
         .bookmarkedFolders = {},
         .showModalSheet = [&](trovix::models::sheets::ModalSheetViewStates) { sheets.push_back("sheet"); },
         .quitApplication = {},
         .feedbackStore = store},
        settings);
    pane.show();
    // Looked up by name as a plain widget and then cast; the assertion below covers both a missing
    // widget and one of another type.
    auto* badge = dynamic_cast<orv::ui::FeedbackBadge*>(pane.findChild<QWidget*>("feedbackBadge"));
    ASSERT_NE(badge, nullptr);
    EXPECT_FALSE(badge->isVisible()) << "no unread reply";

    const auto entry = testsupport::plantUnreadReply(*store, 41);
    // Waits in real time, up to 30 seconds, for both the count and the visibility, since the reply
    // reaches the badge through the event loop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return badge->count() == 1 && badge->isVisible(); }, 30000));

    // In a button's text a double ampersand stands for a literal one, so the user reads "Feedback
    // & Support".
    EXPECT_EQ(pane.findChild<QPushButton*>("feedback")->text().toStdString(), "Feedback && Support");
    clickButton(&pane, "feedback");
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(sheets.empty()) << "the store opens its own window";
    // Asserted before it is dereferenced in the next check.
    ASSERT_TRUE(store->focusRequest());
    EXPECT_EQ(store->focusRequest()->entryID, entry.id) << "on the entry with the unread reply";
}

TEST_F(PreferencesPaneTest, ResetAppDataAsksTwiceThenTrashesTheDataAndQuits) {
    int quits = 0;
    trovix::preferences::MoreOptionsPreferencesView pane(
        styled.style,
        {.chooseFolder = {}, .bookmarkedFolders = {}, .showModalSheet = {}, .quitApplication = [&] { ++quits; },
         .feedbackStore = {}},
        settings);
    pane.show();
    const fs::path root = trovix::dataRootDirectoryUrl();
    fs::create_directories(root / "bookmarks_v2");
    settings.set("slowHardDrive", true);
    // What lives beside the data root stays, and the warning says so.
    const fs::path mailIndex = platform::paths::applicationSupportDir() / "MailIndex" / "mail_fts_v9.sqlite";
    fs::create_directories(mailIndex.parent_path());
    // The temporary stream is closed at the end of the statement, so the file is on disk before
    // the reset starts.
    std::ofstream(mailIndex) << "mail";
    std::ofstream(orv::FeedbackHistory::defaultFile()) << "{}";

    // Presses a named button of an open box, as both confirmations are separate windows known by
    // their message.
    const auto press = [](const char* message, const char* button) {
        auto* box = shownWindow(message);
        ASSERT_NE(box, nullptr) << message;
        clickButton(box, button);
    };
    clickButton(&pane, "resetAppData");
    auto* warning = qobject_cast<QMessageBox*>(shownWindow("Reset App Data"));
    ASSERT_NE(warning, nullptr);
    for (const char* kept : {"These stay: the mail index", "the feedback history", "crash reports"})
        EXPECT_TRUE(warning->informativeText().contains(kept)) << kept;
    press("Reset App Data", "Cancel");
    // The second question comes after a delay. Advancing by the same 0.25 as in the confirmed
    // round below makes its absence meaningful.
    time.advance(0.25);
    EXPECT_EQ(shownWindow("Delete All Data"), nullptr) << "Cancel does nothing";

    clickButton(&pane, "resetAppData");
    press("Reset App Data", "Delete All Data");
    EXPECT_TRUE(fs::exists(root)) << "the first answer only asks again";
    time.advance(0.25);
    // The second box and its button share one name, so the box is found among the windows and the
    // button inside it.
    press("Delete All Data", "Delete All Data");
    EXPECT_FALSE(fs::exists(root));
    EXPECT_FALSE(settings.hasValue("slowHardDrive"));
    EXPECT_TRUE(fs::exists(mailIndex));
    EXPECT_TRUE(fs::exists(orv::FeedbackHistory::defaultFile()));
    // Counted over both rounds: the cancelled one must not have quit, and the confirmed one quits
    // once.
    EXPECT_EQ(quits, 1);
}

} // namespace
