/*
 * Runs AppDelegate through launches, links, alerts, update checks and termination, with recorded
 * windows in place of real ones. Each Launch joins a delegate to its own global state and to
 * callbacks that only count, while the settings, the clock, the update service and the registry
 * belong to the test. Time stands still until a test advances it, and queued work is carried out
 * by pump or pumpUntil, so a check usually follows an advance and a pump. A launch has a fixed
 * order: applicationWillFinishLaunching, which may refuse, then applicationDidFinishLaunching,
 * then the first showing of the window. Several launches in one test share the stored settings,
 * which is how the tests show what happens once and what happens at every start.
 */
#include "Trovix/app/AppDelegate.hpp"

#include "OrvEndpoints/OrvEndpoints.hpp"
#include "Platform/Paths.hpp"
#include "Platform/SecretStore.hpp"
#include "TestSupport/FileBytes.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/StandInUpdateService.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/app/ShellTexts.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/mail/MailRootBookmark.hpp"
#include "Trovix/mail/sources/AppleMailSource.hpp"
#include "Trovix/mail/sources/SourceRegistry.hpp"
#include "Trovix/mail/sources/StartupSources.hpp"
#include "Trovix/state/tests/ShellTestSupport.hpp"
#include "TrovixGlobal/SecurityBookmarks.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaTools/AppHelpers.hpp"
#include "UlaTools/JsonFiles.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include <chrono>
#include <fstream>

using namespace std::chrono_literals;
using trovix::app::AppDelegate;
using trovix::models::sheets::ModalSheetViewStates;
using trovix::models::sheets::SettingsViewTabs;
using trovix::state::GlobalStateViewModel;
using trovix::state::testing::pump;
using trovix::state::testing::pumpUntil;
using trovix::state::testing::RecordingViews;

namespace {

// The identifier decides the edition. In these tests the direct one asks for updates and enforces
// the build deadline; the App Store one does neither.
const std::string direct = orv::webStoreBundleIdentifier();
const std::string appStore = orv::appStoreBundleIdentifier();

/// One launch of the application on the test's settings: its own global
/// state, recorded windows and delegate.
struct Launch {
    // The defaults describe a first start with no build deadline and no folders left over from a
    // reset. The registry is only referred to, so it must outlive the Launch.
    Launch(trovix::indexing::CoreManagerData& registry, std::optional<std::string> bundleIdentifier,
           std::optional<platform::WallTime> buildDeadline = std::nullopt, bool earlierInstallation = false,
           std::vector<trovix::state::ContainerResetFailure> resetFailures = {})
        : gs({.registry = &registry, .bookmarks = {}, .watchFolders = false}),
          delegate(
              [&] {
                  // The callbacks capture this, so a Launch has to stay where it was built; a copy
                  // or move would leave them counting in the old object.
                  trovix::app::AppDelegateServices services;
                  // The same store that the fixture's settings() writes to, so values set before a
                  // Launch are what the delegate finds.
                  services.settings = &platform::SettingsStore::standard();
                  services.registry = &registry;
                  services.bundleIdentifier = std::move(bundleIdentifier);
                  services.buildDeadline = buildDeadline;
                  services.earlierInstallation = earlierInstallation;
                  services.startApiServer = [this] { ++apiServerStarts; };
                  services.stopApiServer = [this] { ++apiServerStops; };
                  services.quitEventLoop = [this] { ++eventLoopEnds; };
                  services.startMailIndexer = [this] { ++mailIndexerStarts; };
                  services.stopMailIndexer = [this] { ++mailIndexerStops; };
                  services.resetFailures = std::move(resetFailures);
                  return services;
              }(),
              views, gs) {}

    /// Both start-up steps and the first appearance of the root view.
    bool start() {
        // A refused launch ends here, with no window shown and applicationDidFinishLaunching not
        // called.
        if (!delegate.applicationWillFinishLaunching()) return false;
        delegate.applicationDidFinishLaunching();
        // The recorded window never really appears, so its first showing is raised by hand. Alerts
        // held back until the window is there depend on it.
        if (views.events.firstShown) views.events.firstShown();
        return true;
    }

    RecordingViews views;
    GlobalStateViewModel gs;
    int apiServerStarts = 0;
    int apiServerStops = 0;
    int eventLoopEnds = 0;
    std::atomic<int> mailIndexerStarts{0}; // from the shell's launch thread
    int mailIndexerStops = 0;
    // Declared last, so it is built after the views and the global state handed to it, and
    // destroyed before them and before the counters its callbacks raise.
    AppDelegate delegate;
};

class AppDelegateTest : public ::testing::Test {
protected:
    AppDelegateTest() {
        trovix::state::testing::application();
        ula::setMainBundle({{}, {{"name", "Trovix"}, {"identifier", direct}, {"version", "1.0.0"}, {"build", "100"}}});
        // This lives in the settings of the current home. A test that opens a further TempHome
        // starts with other settings and has to store the address again before launches that ask
        // the service.
        settings().set(orv::OrvEndpoints::updateServiceBaseUrlKey, service.baseUrl());
        // The service offers exactly the build that the bundle above claims to be, 100, so by
        // default there is nothing newer and nothing is forced.
        service.setLatest("trovix", {{"version", "1.0.0"}, {"build", 100}});
    }
    ~AppDelegateTest() override {
        // Stopped while the home, clock and service still exist, since members are destroyed only
        // after this body.
        registry->shutdown();
        // The main bundle is global to the process and would otherwise leak into later tests.
        ula::setMainBundle({});
    }

    static platform::SettingsStore& settings() { return platform::SettingsStore::standard(); }

    // The order of the members counts: the home is set up before the others and, as destruction
    // runs backwards, removed after them.
    testsupport::TempHome home;
    testsupport::ManualTime time;
    testsupport::StandInUpdateService service;
    std::shared_ptr<trovix::indexing::CoreManagerData> registry = trovix::indexing::CoreManagerData::create();
};

} // namespace

TEST_F(AppDelegateTest, SettingsLinksOpenTheSettingsWindowOnTheirPane) {
    struct Case {
        const char* url;
        bool opensSettings;
        SettingsViewTabs pane;
    };
    // Each launch starts on the performance pane, so a row that expects performance means the pane
    // was left alone. "Mail" opens the window but matches no pane, because names are
    // case-sensitive; "Settings" as the host opens nothing. Further path parts and a query are
    // ignored, as the second row shows.
    const Case cases[] = {
        {"trovix://settings/mail", true, SettingsViewTabs::mail},
        {"trovix.orv://settings/search/further?q=1", true, SettingsViewTabs::search},
        {"trovix://settings/sharing", true, SettingsViewTabs::sharing},
        {"trovix://settings/appearance", true, SettingsViewTabs::appearance},
        {"trovix://settings/api-server", true, SettingsViewTabs::integrations},
        {"trovix://settings", true, SettingsViewTabs::performance},             // keeps the last pane
        {"trovix://settings/performance", true, SettingsViewTabs::performance}, // has no name of its own
        {"trovix://settings/Mail", true, SettingsViewTabs::performance},
        {"trovix://Settings/mail", false, SettingsViewTabs::performance},
        {"trovix://other/mail", false, SettingsViewTabs::performance},
        {"https://settings/mail", false, SettingsViewTabs::performance},
    };
    settings().set(trovix::SettingsKeys::apiServerEnabledKey, true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // A new delegate for each link: the clock doesn't move in this loop, so one delegate would
        // drop every link that follows an accepted one within three seconds.
        Launch launch(*registry, direct);
        launch.gs.setSelectedSettingsViewTab(SettingsViewTabs::performance);
        launch.delegate.handleOpenUrls(c.url);
        pump();
        // Exactly one call is required, so a link that opened the window twice would count as a
        // failure too.
        const bool opened =
            std::count(launch.views.calls.begin(), launch.views.calls.end(), "showPreferencesWindow") == 1;
        EXPECT_EQ(opened, c.opensSettings);
        EXPECT_EQ(launch.gs.selectedSettingsViewTab(), c.pane);
        launch.gs.stopStartup();
    }
}

TEST_F(AppDelegateTest, URLsWithinThreeSecondsOfTheLastAcceptedOneAreDropped) {
    Launch launch(*registry, direct);
    // Pumps first, because the window opens from queued work. The result is the total since the
    // launch, not the number since the last check.
    const auto opened = [&] {
        pump();
        return std::count(launch.views.calls.begin(), launch.views.calls.end(), "showPreferencesWindow");
    };
    launch.delegate.handleOpenUrls("trovix://settings/mail");
    launch.delegate.handleOpenUrls("trovix://settings/search"); // same message: dropped
    EXPECT_EQ(opened(), 1);
    // The dropped link must not change the pane either.
    EXPECT_EQ(launch.gs.selectedSettingsViewTab(), SettingsViewTabs::mail);

    // The limit itself still counts as too early; only 3.001 s after the first link is the next
    // one accepted.
    time.advance(3.0);
    launch.delegate.handleOpenUrls("trovix://settings/search"); // exactly 3 s: dropped
    EXPECT_EQ(opened(), 1);
    time.advance(0.001);
    launch.delegate.handleOpenUrls("mailto:settings");      // another scheme moves nothing
    launch.delegate.handleOpenUrls("trovix://elsewhere/x"); // accepted, moves the time, opens nothing
    // Now 5.001 s after the mail link but only 2 s after the one accepted at 3.001 s, so it is
    // dropped. This shows that an accepted link restarts the wait even if it opens nothing.
    time.advance(2.0);
    launch.delegate.handleOpenUrls("trovix://settings/search");
    EXPECT_EQ(opened(), 1);
    // At 6.501 s the last accepted link is 3.5 s old. The link dropped at 5.001 s is only 1.5 s
    // old, so dropped links don't extend the wait.
    time.advance(1.5);
    launch.delegate.handleOpenUrls("trovix://settings/search");
    EXPECT_EQ(opened(), 2);
    EXPECT_EQ(launch.gs.selectedSettingsViewTab(), SettingsViewTabs::search);
}

TEST_F(AppDelegateTest, TheAssistantLinkOffersTheApiServerOnlyWhileItIsOff) {
    Launch launch(*registry, direct);
    launch.delegate.handleOpenUrls("trovix://settings/mcp");
    pump();
    EXPECT_EQ(launch.gs.selectedSettingsViewTab(), SettingsViewTabs::integrations);
    // The offer waits half a second after the link: nothing at 0.49 s, and the 0.01 s below
    // completes it.
    time.advance(0.49);
    pump();
    EXPECT_TRUE(launch.views.alerts.empty());
    time.advance(0.01);
    ASSERT_TRUE(pumpUntil([&] { return !launch.views.alerts.empty(); }));
    // A reference into the recorded alerts; it must be used before another alert is added, which
    // could move the elements.
    const auto& offer = launch.views.alerts.front();
    EXPECT_EQ(offer.request.buttons.size(), 2u);
    // Button 0 accepts: the setting is stored and the server starts at once, without a new launch.
    offer.answered(0);
    EXPECT_TRUE(settings().boolValue(trovix::SettingsKeys::apiServerEnabledKey, false));
    EXPECT_EQ(launch.apiServerStarts, 1);

    // More than three seconds, so the second link is accepted and its silence comes from the
    // running server, not from the drop rule.
    time.advance(3.1);
    launch.delegate.handleOpenUrls("trovix://settings/mcp");
    pump();
    // Well past the half second after which an offer would have come; checking earlier would prove
    // nothing.
    time.advance(1);
    pump();
    EXPECT_EQ(launch.views.alerts.size(), 1u);
}

TEST_F(AppDelegateTest, LaunchMigratesTheLanDefaultOnceAndStartsTheApiServerWhenItIsOn) {
    struct Case {
        // An empty enabled or allowLan means the key is not stored at all, which is different from
        // a stored false. Only an upgrade with the server on and no stored LAN choice gets the
        // alert and a stored true; a choice of false is kept.
        const char* name;
        bool upgrade;
        std::optional<bool> enabled;
        std::optional<bool> allowLan;
        bool alert;
        std::optional<bool> allowLanAfter;
    };
    const Case cases[] = {
        {"upgrade, server on, no LAN choice yet", true, true, std::nullopt, true, true},
        {"upgrade, server on, LAN chosen off", true, true, false, false, false},
        {"upgrade, server never enabled", true, std::nullopt, std::nullopt, false, std::nullopt},
        {"first start with the server on", false, true, std::nullopt, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A home for each case, so neither the settings nor the migration mark of one case reach
        // the next.
        testsupport::TempHome caseHome;
        settings().set(orv::OrvEndpoints::updateServiceBaseUrlKey, service.baseUrl());
        if (c.enabled) settings().set(trovix::SettingsKeys::apiServerEnabledKey, *c.enabled);
        if (c.allowLan) settings().set(trovix::SettingsKeys::apiServerAllowLanKey, *c.allowLan);
        for (int run = 0; run < 2; ++run) {
            // The second run always counts as an upgrade, since the first one has left an
            // installation behind. For the "first start" case this shows that the mark stored by
            // run 0 prevents a later migration.
            Launch launch(*registry, appStore, std::nullopt, c.upgrade || run > 0);
            ASSERT_TRUE(launch.start());
            EXPECT_EQ(launch.views.alerts.size(), c.alert && run == 0 ? 1u : 0u) << "run " << run;
            // The counter belongs to this Launch, so one start is expected in each run and not two
            // in the second.
            EXPECT_EQ(launch.apiServerStarts, c.enabled.value_or(false) ? 1 : 0);
            launch.gs.stopStartup();
        }
        // Read as a raw value, because boolValue with a default could not tell an absent key from
        // a stored false.
        const auto allowLan = settings().value(trovix::SettingsKeys::apiServerAllowLanKey);
        EXPECT_EQ(allowLan ? std::optional<bool>(allowLan->get<bool>()) : std::nullopt, c.allowLanAfter);
        // The mark is set in every case, even where there was nothing to migrate; otherwise a
        // later start could still change the LAN choice.
        EXPECT_TRUE(settings().boolValue(trovix::SettingsKeys::lanDefaultMigrationDoneKey, false));
    }
}

TEST_F(AppDelegateTest, DamagedSettingsAndSecretsAreKeptAndToldOnceTheWindowShows) {
    testsupport::TempHome caseHome; // the settings are first read with the damage in place
    // Both paths are taken after caseHome exists, so they lie inside it.
    const auto settingsFile = platform::paths::settingsFile();
    const auto secretsFile = platform::paths::secretsFile();
    std::filesystem::create_directories(settingsFile.parent_path());
    // Cut off in the middle of "true", so it can't be parsed as JSON.
    std::ofstream(settingsFile) << R"({"apiServerEnabledKey": tru)";
    // Makes a test for alerts whose message names the given file. The path is captured by value
    // because the returned function outlives the argument.
    const auto sameFile = [](const std::filesystem::path& file) {
        return [file](const trovix::state::testing::RecordingViews::Alert& alert) {
            return alert.request.message.find(file.string()) != std::string::npos;
        };
    };

    Launch launch(*registry, appStore);
    // Building the Launch alone must already leave a report waiting, not showing; the alert may
    // only come with start().
    pump();
    EXPECT_TRUE(launch.views.alerts.empty()) << "nothing is shown before the window";
    ASSERT_TRUE(launch.start());
    pump();
    const auto keptSettings = testsupport::damagedCopies(settingsFile);
    ASSERT_EQ(keptSettings.size(), 1u);
    ASSERT_EQ(launch.views.alerts.size(), 1u);
    EXPECT_EQ(launch.views.alerts[0].request.title, "Some saved settings could not be read");
    EXPECT_EQ(launch.views.alerts[0].request.message,
              "Trovix could not read its settings and started with the default settings. The damaged file is kept as " +
                  keptSettings[0].string() + ".");
    EXPECT_EQ(launch.apiServerStarts, 0); // the defaults: the server stays off

    // A secret store found damaged while the program runs is told at once, and
    // a second damage keeps the first copy.
    for (int damage = 1; damage <= 2; ++damage) {
        std::ofstream(secretsFile, std::ios::trunc) << R"({"software.velmar.trovix.apiserver.token": )";
        // Storing a secret makes the store read its file, which is where the damage is noticed.
        platform::SecretStore().setSecret("feedback", "token", "new");
        pump();
        const auto keptSecrets = testsupport::damagedCopies(secretsFile);
        // One copy after the first round and two after the second: a new copy must not overwrite
        // the older one.
        ASSERT_EQ(keptSecrets.size(), static_cast<std::size_t>(damage));
        // The settings alert from the launch plus one for each round, so 2 and then 3.
        ASSERT_EQ(launch.views.alerts.size(), 1u + damage);
        EXPECT_TRUE(sameFile(keptSecrets.back())(launch.views.alerts.back()));
        EXPECT_NE(launch.views.alerts.back().request.message.find("new token"), std::string::npos);
    }
    // Counted over all alerts: the damage to the secrets must not bring the settings report up
    // again.
    EXPECT_EQ(std::count_if(launch.views.alerts.begin(), launch.views.alerts.end(), sameFile(keptSettings[0])), 1);
    launch.gs.stopStartup();
}

TEST_F(AppDelegateTest, FoldersAResetLeftAreToldOnceTheWindowShows) {
    const std::string reason =
        "cannot move /home/anna/.local/share/trovix to the trash: no free name in the trash: File exists";
    // The failure is handed in as the reset would report it, a folder with its reason; no real
    // reset runs here.
    Launch launch(*registry, direct, std::nullopt, false, {{"/home/anna/.local/share/trovix", reason}});
    pump();
    EXPECT_TRUE(launch.views.alerts.empty()) << "nothing is shown before the window";
    ASSERT_TRUE(launch.start());
    pump();
    ASSERT_EQ(launch.views.alerts.size(), 1u);
    EXPECT_EQ(launch.views.alerts[0].request.title, "Trovix could not be reset completely");
    // The reason is appended unchanged, so the user sees which folder stayed and why.
    EXPECT_EQ(launch.views.alerts[0].request.message,
              "--reset-container moves Trovix's data, settings and logs to the trash. Some of them could not be "
              "moved, so Trovix started with them as they are:\n\n" +
                  reason);
    launch.gs.stopStartup();
}

TEST_F(AppDelegateTest, SettingsThatCantBeReadNorSetAsideAreToldOnceAndTheLaunchGoesOn) {
    testsupport::TempHome caseHome;
    // With a plain file where the folder should be, the settings can't be read, written or copied
    // aside. The delegate has to go on with defaults.
    testsupport::writeFileBytes(platform::paths::configDir(), "a file where the settings folder belongs");
    Launch launch(*registry, appStore);
    ASSERT_TRUE(launch.start());
    pump();
    ASSERT_EQ(launch.views.alerts.size(), 1u);
    EXPECT_EQ(launch.views.alerts[0].request.title, "Some saved settings could not be read");
    // Unlike the message for a damaged file, this one names the settings file itself, as no copy
    // could be kept, and warns that changes are not saved for now.
    EXPECT_EQ(launch.views.alerts[0].request.message,
              "Trovix could not read its settings file " + platform::paths::settingsFile().string() +
                  " and started with the default settings. Settings you change are not saved until the file can be "
                  "read again.");
    launch.gs.stopStartup();
}

TEST_F(AppDelegateTest, TheMainWindowOpensAtItsStoredFrameAndStoresItAfterAMove) {
    // The stored form is "{{x, y}, {width, height}}".
    settings().set(AppDelegate::mainWindowFrameKey, "{{40, 30}, {1300, 850}}");
    {
        // The inner block ends this launch before the stored frame is overwritten below.
        Launch launch(*registry, direct);
        ASSERT_TRUE(launch.start());
        EXPECT_EQ(launch.views.frame, QRect(40, 30, 1300, 850));
        // A move in two steps: the recorded window gets its new frame first, then the event is
        // raised, and the delegate stores the frame it finds at that moment.
        launch.views.frame = QRect(60, 70, 1250, 820);
        launch.views.events.frameChanged();
        EXPECT_EQ(settings().stringValue(AppDelegate::mainWindowFrameKey), "{{60, 70}, {1250, 820}}");
    }
    settings().set(AppDelegate::mainWindowFrameKey, "garbage");
    Launch damaged(*registry, direct);
    // Set before start(), which places the window. With no usable stored frame the default of 1200
    // by 800 is centred on this screen: (1600 - 1200) / 2 = 200 and (1000 - 800) / 2 = 100.
    damaged.views.screens = {QRect(0, 0, 1600, 1000)};
    ASSERT_TRUE(damaged.start());
    EXPECT_EQ(damaged.views.frame, QRect(200, 100, 1200, 800));
}

TEST_F(AppDelegateTest, ANewSheetReplacesTheShownOneAndClosingItClearsTheFlag) {
    Launch launch(*registry, direct);
    ASSERT_TRUE(launch.start());
    launch.gs.showModalSheet(ModalSheetViewStates::keyboardShortcuts);
    pump();
    ASSERT_EQ(launch.views.sheets.size(), 1u);
    EXPECT_EQ(launch.views.sheets[0].fontPointSize, 13);
    EXPECT_TRUE(launch.gs.showingModalSheet());

    // The font size is read when a sheet is opened, so the second sheet gets 15 while the first
    // was made with the default 13.
    settings().set(trovix::SettingsKeys::listFontSizeKey, 15);
    launch.views.shownNormally = false; // minimised meanwhile
    launch.gs.showModalSheet(ModalSheetViewStates::mailOnboarding);
    pump();
    ASSERT_EQ(launch.views.sheets.size(), 2u);
    EXPECT_EQ(launch.views.sheets[1].fontPointSize, 15);
    EXPECT_TRUE(launch.gs.showingModalSheet()); // the first sheet's end left the second one's state alone
    // A reference to the growing list, so the counts further down include calls made later.
    const auto& calls = launch.views.calls;
    // The order matters for a minimised window: it has to be activated and restored before a sheet
    // can be seen on it.
    EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
              (std::vector<std::string>{"activateApplication", "restoreMainWindow", "beginSheet mailOnboarding"}));
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "endSheet"), 1);

    // The sheet has already closed itself here, so only the flag is cleared. The final count
    // confirms it: one endSheet for the replaced sheet and one for the flag set to false, none for
    // this one.
    launch.views.sheets[1].ended(); // the sheet's own Close button
    EXPECT_FALSE(launch.gs.showingModalSheet());
    launch.gs.showModalSheet(ModalSheetViewStates::supportTicket);
    pump();
    launch.gs.setShowingModalSheet(false); // a sheet's view closes it through the flag
    pump();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "endSheet"), 2);
}

TEST_F(AppDelegateTest, LaunchRegistersTheSourcesOverTheStoredMailRootAndStartsTheMailIndexerWhenSwitchedOn) {
    using trovix::mail::SourceID;
    // Both objects are shared by the whole process, so every round and the end of the test have to
    // undo what was left in them.
    auto& sources = trovix::mail::SourceRegistry::shared();
    auto& bookmark = trovix::mail::MailRootBookmark::shared();
    const auto mailRoot = home.scratch() / "Copied Mail";
    std::filesystem::create_directories(mailRoot);
    // Stores the record of the folder and activates it. The loop drops only the active folder, so
    // each launch has to find the root through the record.
    ASSERT_TRUE(bookmark.saveAndActivate(mailRoot));
    for (const bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "mail source on" : "mail source off");
        // Only the stored record, not an active folder, leads the launch to the Mail root.
        bookmark.deactivate();
        // Without this, the second round's wait for two sources would be met at once by those of
        // the first, and the checks would look at old objects.
        sources.unregister(SourceID::filesystemLocal());
        sources.unregister(SourceID::appleMailLocal());
        settings().set(trovix::mail::mailSourceEnabledKey, enabled);
        Launch launch(*registry, appStore);
        ASSERT_TRUE(launch.start());
        // The sources are registered after start() has returned, so their number is waited for.
        ASSERT_TRUE(pumpUntil([&] { return sources.allSources().size() == 2; }));
        const auto files = sources.source(SourceID::filesystemLocal());
        ASSERT_NE(files, nullptr);
        EXPECT_TRUE(files->isEnabled());
        const auto mail = std::dynamic_pointer_cast<trovix::mail::AppleMailSource>(
            sources.source(SourceID::appleMailLocal()));
        ASSERT_NE(mail, nullptr);
        // A switched-off mail source is still registered and knows its root; only its enabled
        // state differs.
        EXPECT_EQ(mail->isEnabled(), enabled);
        EXPECT_EQ(mail->mailRoot(), mailRoot);
        // The starts are counted on another thread, so they are read only after the application
        // has been ended.
        launch.delegate.applicationWillTerminate();
        EXPECT_EQ(launch.mailIndexerStarts, enabled ? 1 : 0);
        EXPECT_EQ(launch.mailIndexerStops, 1); // the end stops it, made or not
    }
    // Leaves no active folder behind for the tests that follow.
    bookmark.deactivate();
}

TEST_F(AppDelegateTest, OnlyTheDirectEditionChecksForUpdatesAndAtMostOnceADay) {
    struct Case {
        std::optional<std::string> identifier;
        bool checks;
    };
    // Only the exact direct identifier qualifies; a foreign one and none at all behave like the
    // App Store edition.
    const Case cases[] = {
        {direct, true}, {appStore, false}, {std::string("com.example.other"), false}, {std::nullopt, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier.value_or("no identifier"));
        testsupport::TempHome caseHome;
        settings().set(orv::OrvEndpoints::updateServiceBaseUrlKey, service.baseUrl());
        // The service counts across all cases, so each case compares against its own starting
        // number.
        const auto before = service.latestRequestCount("trovix");
        {
            Launch launch(*registry, c.identifier);
            EXPECT_EQ(launch.delegate.setupUpdateChecker() != nullptr, c.checks);
            // Repeated calls must give the same checker, not a second one that would ask again.
            // For the other editions both sides are null.
            EXPECT_EQ(launch.delegate.setupUpdateChecker(), launch.delegate.setupUpdateChecker());
            ASSERT_TRUE(launch.start());
            // The update check and the direct edition's forced-update watcher each ask once.
            if (c.checks) {
                EXPECT_TRUE(pumpUntil([&] { return service.latestRequestCount("trovix") - before == 2; }));
            }
            launch.delegate.applicationWillTerminate(); // joins both
        }
        // Counted after termination, so a late request would show up too. For the editions that
        // don't check it must be 0.
        EXPECT_EQ(service.latestRequestCount("trovix") - before, c.checks ? 2u : 0u);
        if (!c.checks) continue;
        // Same settings and the same time as the first launch, so the daily check isn't due again:
        // 2 earlier requests plus 1 from the watcher make 3.
        Launch again(*registry, c.identifier);
        ASSERT_TRUE(again.start());
        EXPECT_TRUE(pumpUntil([&] { return service.latestRequestCount("trovix") - before == 3; }));
        // Ended before the last count; the wait above stops as soon as the third request arrives
        // and could miss a fourth.
        again.delegate.applicationWillTerminate();
        EXPECT_EQ(service.latestRequestCount("trovix") - before, 3u); // the watcher only
    }
}

TEST_F(AppDelegateTest, AnExpiredBuildAsksTheUserToUpdateAndQuitsOnTheirAnswer) {
    // A deadline two days in the past, measured on the test's clock.
    Launch launch(*registry, direct, time.clock.wallNow() - 48h);
    ASSERT_TRUE(launch.start());
    // The question comes one second after the start: nothing at 0.99 s, then the alert at 1.00 s.
    time.advance(0.99);
    pump();
    EXPECT_TRUE(launch.views.alerts.empty());
    time.advance(0.01);
    ASSERT_TRUE(pumpUntil([&] { return !launch.views.alerts.empty(); }));
    EXPECT_EQ(launch.views.alerts[0].request.message, trovix::app::text("pleaseUpdateToLatestVersion"));
    // Showing the alert doesn't quit the application; the answer does.
    EXPECT_FALSE(launch.gs.isQuitting());
    launch.views.alerts[0].answered(0);
    EXPECT_TRUE(launch.gs.isQuitting());

    Launch store(*registry, appStore, time.clock.wallNow() - 48h);
    ASSERT_TRUE(store.start());
    // Twice the delay after which the direct edition asked, with the same expired deadline, so the
    // silence is due to the edition.
    time.advance(2);
    pump();
    EXPECT_TRUE(store.views.alerts.empty());
}

TEST(BuildDeadlineTest, TheDaysLeftAreLoggedFromNinetyNineDaysOn) {
    // A fixed time passed to the function, so the day counts don't depend on when the test runs.
    const platform::WallTime now{std::chrono::seconds(1'700'000'000)};
    struct Case {
        std::chrono::hours ahead;
        std::optional<std::string> days;
    };
    // The limit lies between 99 days, which is logged, and 100, which isn't. Part days are cut
    // off, so 5 hours give "0", and a deadline two days ago gives "-2" rather than no lines.
    const Case cases[] = {{40 * 24h, "40"},          {150 * 24h, std::nullopt}, {99 * 24h, "99"},
                          {100 * 24h, std::nullopt}, {-(2 * 24h), "-2"},        {5h, "0"}};
    for (const auto& c : cases) {
        const auto lines = trovix::app::buildDeadlineDaysLeftLines(now + c.ahead, now);
        if (!c.days) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        // The message stands between two rows of 31 number signs, each a line of its own.
        EXPECT_EQ(lines, (std::vector<std::string>{std::string(31, '#'),
                                                   "Critical handle instruction 282. Days left " + *c.days,
                                                   std::string(31, '#')}));
    }
}

TEST_F(AppDelegateTest, ANewerForcedVersionStopsTheRunningApplicationAndTheNextLaunchBeforeAnyWindow) {
    // The minimum build of 200 is above the bundle's 100, which makes the update compulsory; a
    // newer build alone would only be on offer.
    service.setLatest("trovix", {{"version", "2.0.0"},
                                 {"build", 200},
                                 {"minimumBuild", 200},
                                 {"downloadUrl", "https://store.example/trovix-2"}});
    {
        Launch running(*registry, direct);
        ASSERT_TRUE(running.start());
        EXPECT_TRUE(running.delegate.applicationShouldTerminateAfterLastWindowClosed());
        // Time goes on until the watcher, having asked the service, blocks the build.
        ASSERT_TRUE(pumpUntil([&] {
            // The clock moves one second per attempt, because the watcher's progress depends both
            // on the test's time and on an answer that arrives in real time.
            time.advance(1);
            return !running.views.forced->alerts.empty();
        }));
        EXPECT_EQ(running.views.forced->alerts[0].updatePageURL, "https://store.example/trovix-2");
        EXPECT_TRUE(running.delegate.expirationEnforced());
        // Before the block, closing the last window ended the application. Now it must not, so
        // that the forced-update alert can stay up after the other windows are gone.
        EXPECT_FALSE(running.delegate.applicationShouldTerminateAfterLastWindowClosed());
        EXPECT_EQ(running.eventLoopEnds, 1);
        running.delegate.applicationWillTerminate();
    }

    // Uses the settings the first launch left behind and is refused in its very first step,
    // without any pumping or waiting.
    Launch next(*registry, direct);
    EXPECT_FALSE(next.delegate.applicationWillFinishLaunching());
    EXPECT_EQ(next.views.forced->alerts.size(), 1u);
    EXPECT_TRUE(next.delegate.expirationEnforced());
    // start() would not get this far after a refusal. Called directly, the second step must do
    // nothing either.
    next.delegate.applicationDidFinishLaunching();
    EXPECT_TRUE(next.views.calls.empty()); // no menu, no window
    EXPECT_EQ(next.apiServerStarts, 0);
}

TEST_F(AppDelegateTest, TerminationEndsTheEventLoopOnceAndStopsTheEngine) {
    // A bookmarked folder with one file gives the engine something to open, so there is a manager
    // whose shutdown can be checked at the end.
    const auto folder = home.scratch() / "Belege";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "a.txt") << "Quittung";
    ASSERT_TRUE(trovix::SecurityBookmarks().saveBookmark(folder));
    Launch launch(*registry, direct);
    ASSERT_TRUE(launch.start());
    // The manager is looked up below, so the start-up has to be complete before the termination
    // begins.
    ASSERT_TRUE(pumpUntil([&] { return launch.gs.asyncInitCompleted(); }));
    int announced = 0;
    // The subscription is kept in a variable for the rest of the test, and the counter is declared
    // before it because the callback refers to it.
    auto subscription = ula::AppEventHandler::shared().applicationWillTerminate.subscribe([&] { ++announced; });

    // Both calls ask for the end, as happens when closing the last window and quitting come
    // together. The fade and the end of the event loop must each happen once.
    launch.delegate.lastWindowClosed();
    launch.delegate.terminate();
    EXPECT_EQ(launch.eventLoopEnds, 1);
    EXPECT_EQ(std::count(launch.views.calls.begin(), launch.views.calls.end(), "fadeMainWindow 0.400000"), 1);

    // Called by hand, because ending the event loop is only counted here. The order is that of a
    // real end: first the loop, then this step, which stops the server and the engine.
    launch.delegate.applicationWillTerminate();
    EXPECT_EQ(launch.apiServerStops, 1);
    EXPECT_EQ(announced, 1);
    // The registry still hands out the manager after the end, so its state can be read; it is shut
    // down, not removed.
    ASSERT_NE(registry->manager(folder), nullptr);
    EXPECT_TRUE(registry->manager(folder)->isShutDown());
}
