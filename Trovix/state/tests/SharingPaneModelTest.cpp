// The sharing pane's model against the stand-in sync server: which folders
// are listed, sharing a folder on and off with its questions and failures,
// one run at a time per folder, pairing with a code, the device list with its
// removal, and the 30 s refresh on the manual clock.
#include "Trovix/models/preferences/SharingPaneModel.hpp"

#include "Platform/SettingsStore.hpp"
#include "TestSupport/QtManualTime.hpp"
#include "TestSupport/RecordedAlerts.hpp"
#include "TestSupport/SpinWait.hpp"
#include "TestSupport/StandInSyncServer.hpp"
#include "TestSupport/TempHome.hpp"
#include "TestSupport/TimeZone.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/models/sidebar/SidebarManager.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"
#include "Trovix/state/PreferencesPaneStates.hpp"
#include "TrovixGlobal/DataDirectories.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unicode/locid.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

namespace {

namespace fs = std::filesystem;
using trovix::models::preferences::SharingPaneModel;
using trovix::models::sidebar::SidebarItem;
using trovix::models::sidebar::SidebarItemTypes;
using Folders = trovix::mobile::MobileClientConnectManagerSearchableFolders;

// Status defaults to 200, so a caller names one only when the server is to refuse; the same JSON
// content type goes out either way.
testsupport::StandInResponse sharingJson(const nlohmann::json& body, int status = 200) {
    return {status, {{"Content-Type", "application/json"}}, body.dump()};
}

// Every device claims folder 7, even when a test puts it in the answer for folder 8. The
// assertions therefore tell devices apart by id, name and list size, not by this field.
nlohmann::json sharingDevice(std::int64_t id, const std::string& name, const std::string& type = "ios") {
    return {{"id", id}, {"folder_id", 7}, {"device_name", name}, {"device_type", type},
            {"paired_at", "2026-03-05T14:30:00Z"}};
}

/// A fresh home, the global state with a sidebar of its own, the shared
/// folders against the stand-in server, and the model.
class SharingPaneModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        gs = std::make_unique<trovix::state::GlobalStateViewModel>(trovix::state::GlobalStateViewModel::Services{
            .registry = registry.get(), .bookmarks = {}, .watchFolders = false});
        // The test thread is also the main queue's thread, so it has to pump while it waits or
        // work posted there would not run.
        ASSERT_TRUE(testsupport::eventually([&] {
            testsupport::pumpMainQueue();
            return gs->asyncInitCompleted();
        }));
        for (const auto& root : {photos, letters, research}) fs::create_directories(root);
        folders = Folders::create({.defaults = &platform::SettingsStore::standard(),
                                   .clientFactory =
                                       [this] { return std::make_unique<trovix::mobile::FileSyncClient>(server.baseUrl()); },
                                   .debounceInterval = 5.0,
                                   .dataManager = [](const fs::path&) { return nullptr; },
                                   .connectionKey = {},
                                   .dataDirectory = {},
                                   .log = [](const std::string&) {},
                                   .sourceDeviceName = "Desk"});
        // Serves only to build items in the usual shape and is gone when SetUp returns; the global
        // state keeps the list it is given below.
        trovix::models::sidebar::SidebarManager sidebar(platform::SettingsStore::standard());
        SidebarItem header;
        header.id = ula::Uuid::random();
        header.sidebarItemType = SidebarItemTypes::groupHeader;
        header.groupTitle = "Work";
        // Built as an ordinary folder item first, so that it has a folder record, and only then
        // given the AI type.
        SidebarItem ai = sidebar.makeFolderItem(research.string());
        ai.sidebarItemType = SidebarItemTypes::aiFolderPimItem;
        // Has a shareable type but no folder record, which makes it the null case for everything
        // that would look up a root folder.
        SidebarItem bare;
        bare.id = ula::Uuid::random();
        bare.sidebarItemType = SidebarItemTypes::searchableFolderPimItem;
        // Of these seven entries four can be shared, and their order fixes the indexes used
        // throughout: listed[0] is Photos, listed[1] is Research (the AI folder), listed[2] is
        // Letters and listed[3] is the entry without a record.
        gs->setSidebarItems({header, sidebar.makeFolderItem(photos.string()), sidebar.makeAppleMailSourceItem(),
                             sidebar.makeScannedFilesItem(), ai, sidebar.makeFolderItem(letters.string()), bare});
        model = std::make_unique<SharingPaneModel>(trovix::state::sharingPaneGlobalState(*gs), services());
        // Taken once and not refreshed. Tests hold references into this list and go on using its
        // ids after a new pane is made.
        listed = model->shareableFolders();
    }
    // The pane must go first and explicitly. Its callbacks reach alerts, pollingRestarts, mutex
    // and lines through this, and those members are declared after model, so implicit destruction
    // would end them while the pane still existed.
    void TearDown() override {
        model.reset();
        folders.reset();
    }

    // Called again for each new pane. All panes share the same folders, alert recorder, restart
    // counter and log, so the counts run on across freshModel().
    trovix::models::preferences::SharingPaneServices services() {
        trovix::models::preferences::SharingPaneServices made;
        made.folders = folders;
        made.restartHTTPPolling = [this] { ++pollingRestarts; };
        made.syncClient = [this] { return std::make_unique<trovix::mobile::FileSyncClient>(server.baseUrl()); };
        made.ask = [this](const ula::Alert& alert, std::function<void(int)> answered) {
            alerts.ask(alert, std::move(answered));
        };
        // The lock allows a line to arrive from another thread while the test reads the log.
        made.log = [this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        };
        return made;
    }

    /// Pumps the main queue until `done` holds.
    template <class Condition> void until(Condition done) {
        // A timeout is a fatal failure, but ASSERT leaves only this function. The calling test
        // carries on with its next line, so later failures in the same test may just follow from
        // the first one.
        ASSERT_TRUE(testsupport::eventually([&] {
            testsupport::pumpMainQueue();
            return done();
        }));
    }
    /// Waits until every request the server has seen so far is answered and
    /// its result applied: the model is idle when no load or run is open.
    void settle() {
        // Work still waiting on the manual clock does not count as open, so a test advances the
        // time first and settles afterwards. A reload over a list already known leaves
        // deviceLoading false; tests that need such a reload wait for its request or its result
        // before they settle.
        until([&] {
            if (model->activationBusy()) return false;
            for (const auto& folder : listed)
                if (model->deviceLoading(folder.id) || model->pairingInProgress(folder.id)) return false;
            return true;
        });
    }
    /// Shares `root` as server folder `id` (through the model's own switch).
    void shareThroughThePane(const SidebarItem& folder, int id) {
        // Scripted answers are used up one per request, whereas server.answer stands for repeated
        // requests. The token follows from the id, so folder 8 gets "tok-8", and tests can predict
        // what the pane must send back.
        server.script("POST", "/sync/folders",
                      {sharingJson({{"id", id}, {"name", "x"}, {"status", "active"},
                                    {"folder_token", "tok-" + std::to_string(id)}})});
        model->setToggle(folder, true);
        until([&] { return !model->activationBusy(); });
        // Reads the record without a check, so this helper takes only entries that have one, not
        // listed[3].
        ASSERT_TRUE(folders->isSharingActive(folder.pimItem->rootFolderUrl()));
        // The global state's sharing refresh that follows, and its loads.
        time.advance(1);
        // Loads left open here would fall into the request counts that tests take later as their
        // base.
        settle();
    }
    /// A pane made afresh: it knows no switch and no device yet.
    void freshModel() {
        // Resetting first ends the old pane before the new one is built. Assignment alone would
        // construct the second while the first was still attached to the same global state.
        model.reset();
        model = std::make_unique<SharingPaneModel>(trovix::state::sharingPaneGlobalState(*gs), services());
    }
    // Matches whole request lines and counts from the server's start, including those made by
    // shareThroughThePane(). That is why most checks compare with a base taken just before the
    // step they test.
    std::size_t count(const std::string& line) const {
        const auto all = server.requestLines();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), line));
    }
    // Returns a copy, so the caller can search it without holding the lock.
    std::vector<std::string> log() {
        std::lock_guard lock(mutex);
        return lines;
    }

    // Declared first, so the manual clock is in place before anything that may set a timer and
    // outlives all of it.
    testsupport::QtManualTime<> time;
    testsupport::TempHome home;
    testsupport::StandInSyncServer server;
    // The global state receives this as a plain pointer, so it must stay declared before gs, which
    // is then destroyed first.
    std::shared_ptr<trovix::indexing::CoreManagerData> registry = trovix::indexing::CoreManagerData::create();
    std::unique_ptr<trovix::state::GlobalStateViewModel> gs;
    // The three paths are computed from home during construction and so have to follow it.
    const fs::path photos = home.scratch() / "Photos";
    const fs::path letters = home.scratch() / "Letters";
    const fs::path research = home.scratch() / "Research";
    std::shared_ptr<Folders> folders;
    std::unique_ptr<SharingPaneModel> model;
    trovix::models::sidebar::SidebarItemList listed;
    testsupport::RecordedAlerts alerts;
    int pollingRestarts = 0;
    std::mutex mutex;
    std::vector<std::string> lines; // guarded by mutex
};

TEST_F(SharingPaneModelTest, listsSearchableAndAiFoldersInSidebarOrderAndReadsTheirMarkers) {
    ASSERT_EQ(listed.size(), 4u) << "no header, mail source or recent scans";
    EXPECT_EQ(listed[0].pimItem->rootFolderUrl(), photos);
    EXPECT_EQ(listed[1].sidebarItemType, SidebarItemTypes::aiFolderPimItem);
    EXPECT_EQ(listed[2].pimItem->rootFolderUrl(), letters);
    EXPECT_FALSE(listed[3].pimItem);

    shareThroughThePane(listed[1], 8);
    // Exactly one restart for one folder shared; opening panes or showing rows is not what counts
    // here.
    EXPECT_EQ(pollingRestarts, 1);
    // A new pane knows nothing until the rows show.
    freshModel();
    for (const auto& folder : listed) model->folderRowShown(folder);
    until([&] { return model->initComplete(listed[3].id); });
    EXPECT_FALSE(model->toggleState(listed[0].id));
    EXPECT_TRUE(model->toggleState(listed[1].id));
    EXPECT_FALSE(model->toggleState(listed[3].id)) << "an entry without a record is never shared";

    // The global state's refresh re-reads every folder and loads its devices;
    // the folder without a record asks the server nothing.
    server.answer("GET", "/sync/folders/8/devices", sharingJson({{"devices", {sharingDevice(3, "Phone")}}}));
    // Sharing the folder has already caused device loads, so the refresh is measured from here and
    // not from zero.
    const std::size_t loads = count("GET /sync/folders/8/devices");
    // The refresh is not carried out by this call alone: it is due on the manual clock and comes
    // with the second advanced next.
    gs->requestSharingRefresh();
    time.advance(1);
    until([&] { return model->pairedDevices(listed[1].id) != nullptr; });
    EXPECT_EQ(model->pairedDevices(listed[1].id)->at(0).deviceName, "Phone");
    EXPECT_EQ(count("GET /sync/folders/8/devices"), loads + 1);
    // Null means that no load has finished for the folder. It differs from an empty list, which a
    // finished load can leave, even a failed one.
    EXPECT_EQ(model->pairedDevices(listed[3].id), nullptr);
}

// One folder goes through the whole cycle: on, on again, off but cancelled, off but refused by the
// server, and finally off. After each step both the switch and the marker on the folder or the
// request count are checked, because the switch alone changes before the server has answered.
TEST_F(SharingPaneModelTest, sharingOnThenOffWithTheQuestionAndAFailedDeletion) {
    const SidebarItem& folder = listed[0];
    server.script("POST", "/sync/folders",
                  {sharingJson({{"id", 7}, {"name", "Photos"}, {"status", "active"}, {"folder_token", "tok-7"}})});
    model->setToggle(folder, true);
    EXPECT_TRUE(model->toggleState(folder.id)) << "the switch shows on at once";
    // Both checks come before any pumping, so they see the state that setToggle() leaves
    // synchronously.
    EXPECT_TRUE(model->activationBusy());
    until([&] { return !model->activationBusy(); });
    EXPECT_TRUE(folders->isSharingActive(photos)) << "the staged marker was promoted";
    EXPECT_TRUE(alerts.shown.empty());
    EXPECT_EQ(pollingRestarts, 1);

    // Switching on a folder that is shared already asks the server nothing.
    model->setToggle(folder, true);
    EXPECT_EQ(count("POST /sync/folders"), 1u);

    // Cancel leaves the server untouched and the switch on.
    model->setToggle(folder, false);
    ASSERT_EQ(alerts.open.size(), 1u);
    EXPECT_EQ(alerts.open.front().alert.messageText, "Deactivate Sharing?");
    EXPECT_EQ(alerts.open.front().alert.buttonTitles, (std::vector<std::string>{"Deactivate", "Cancel"}));
    EXPECT_EQ(alerts.open.front().alert.destructiveButton, 0u);
    // Answers are indexes into buttonTitles: 0 is "Deactivate" and 1 is "Cancel".
    alerts.answer(1);
    EXPECT_TRUE(model->toggleState(folder.id));
    EXPECT_EQ(count("DELETE /sync/folders/7"), 0u);

    // A failed deletion puts the switch back without a word.
    server.script("DELETE", "/sync/folders/7", {sharingJson({{"detail", "down"}}, 500)});
    model->setToggle(folder, false);
    alerts.answer(0);
    until([&] { return !model->activationBusy() && count("DELETE /sync/folders/7") == 1; });
    until([&] { return !model->activationBusy(); });
    EXPECT_TRUE(model->toggleState(folder.id));
    // The marker has to survive the refusal together with the switch; otherwise the pane would
    // show a folder as shared that is no longer treated so locally.
    EXPECT_TRUE(folders->isSharingActive(photos));
    EXPECT_TRUE(alerts.open.empty());

    server.script("DELETE", "/sync/folders/7", {sharingJson({{"status", "deleted"}, {"folder_id", 7}})});
    model->setToggle(folder, false);
    alerts.answer(0);
    // Waiting for the second request matters, since the refused deletion has already put the count
    // at 1.
    until([&] { return count("DELETE /sync/folders/7") == 2 && !model->activationBusy(); });
    EXPECT_FALSE(model->toggleState(folder.id));
    EXPECT_FALSE(folders->isSharingActive(photos));
    // A completed deletion leaves no record at all, which is more than sharing being inactive.
    EXPECT_FALSE(folders->item(photos));
}

// Letters is shared first as a control. Two other folders then fail in separate runs, and the
// re-read that follows must turn off just those two.
TEST_F(SharingPaneModelTest, aFailingActivationShowsOneAlertAndRereadsEverySwitch) {
    shareThroughThePane(listed[2], 9);
    server.answer("POST", "/sync/folders", sharingJson({{"detail", "busy"}}, 503));
    model->setToggle(listed[0], true);
    // The first run has to be over before the next switch is set, or the second folder would meet
    // a busy pane instead of starting a run of its own.
    until([&] { return !alerts.shown.empty() && !model->activationBusy(); });
    model->setToggle(listed[1], true);
    // The switch goes on before the refusal arrives, so the wait for both switches to go off below
    // tests a real change back.
    EXPECT_TRUE(model->toggleState(listed[1].id));
    until([&] { return alerts.shown.size() == 2 && !model->activationBusy(); });
    until([&] { return !model->toggleState(listed[0].id) && !model->toggleState(listed[1].id); });
    EXPECT_TRUE(model->toggleState(listed[2].id)) << "the shared folder stays on";
    // One successful request for Letters and one for each failing folder: 1 + 2 = 3, so a refused
    // activation is not retried.
    EXPECT_EQ(count("POST /sync/folders"), 3u);
    ASSERT_EQ(alerts.shown.size(), 2u) << "one alert per failed run";
    for (const auto& alert : alerts.shown) {
        EXPECT_EQ(alert.messageText, "Error");
        // The server's own detail, "busy", does not reach the user; the alert carries fixed text
        // instead.
        EXPECT_EQ(alert.informativeText, "Time out - please try again later");
        EXPECT_EQ(alert.buttonTitles, std::vector<std::string>{"Dismiss"});
    }
    EXPECT_FALSE(folders->isSharingActive(photos));
}

// Changes made during a run are not queued one by one; only the last wish counts. Here off opens
// the question, then on, off, on follow while it waits. Once the deletion is confirmed and done,
// the wish is on, so the folder is shared anew and the server hands out id 12 in place of 7.
TEST_F(SharingPaneModelTest, aSwitchSetWhileItsFolderIsBusyWaitsForTheRun) {
    const SidebarItem& folder = listed[0];
    shareThroughThePane(folder, 7);
    // A standing answer for the deletion, with a new folder id scripted next, lets the end state
    // show whether sharing really began again.
    server.answer("DELETE", "/sync/folders/7", sharingJson({{"status", "deleted"}, {"folder_id", 7}}));
    server.script("POST", "/sync/folders",
                  {sharingJson({{"id", 12}, {"name", "Photos"}, {"status", "active"}, {"folder_token", "tok-12"}})});
    model->setToggle(folder, false);
    // The question is open: the deactivation's run is under way.
    model->setToggle(folder, true);
    model->setToggle(folder, false);
    model->setToggle(folder, true);
    EXPECT_EQ(alerts.open.size(), 1u) << "no second run starts";
    alerts.answer(0);
    // The first of the two POST requests is the one from shareThroughThePane(); the second can
    // only come from the run that follows the deletion.
    until([&] { return count("POST /sync/folders") == 2 && !model->activationBusy(); });
    const auto lines = server.requestLines();
    const auto deleted = std::find(lines.begin(), lines.end(), "DELETE /sync/folders/7");
    ASSERT_NE(deleted, lines.end());
    // The search starts at the deletion, so the earlier POST that first shared the folder cannot
    // satisfy it.
    EXPECT_NE(std::find(deleted, lines.end(), "POST /sync/folders"), lines.end()) << "sharing again came after";
    EXPECT_TRUE(folders->isSharingActive(photos));
    // The server's numeric id is kept as text, and "12" proves that the old record was replaced.
    EXPECT_EQ(folders->item(photos)->clientIdentifier, "12");
    EXPECT_TRUE(model->toggleState(folder.id));
}

TEST_F(SharingPaneModelTest, pairingChecksTheCodeThenConfirmsItWithTheServer) {
    const SidebarItem& folder = listed[0];
    // Not shared: no server folder to pair with.
    model->setPairingCodeInput(folder.id, "123 456 789");
    model->connectWithPairingCode(folder);
    // Checked without a wait: the refusal is decided locally and shows as soon as the call
    // returns.
    EXPECT_EQ(model->pairingFeedback(folder.id).toStdString(), "Error");
    shareThroughThePane(folder, 7);

    struct Case {
        const char* typed;
        std::optional<testsupport::StandInResponse> answer;
        const char* feedback;
        const char* sent; ///< the code the server saw; null: nothing sent
    };
    // A code must have nine characters once the spaces are removed: "12345678" has 8 and "123 456
    // 7890" has 10, so neither is sent, while letters are accepted. The last code takes ten bytes
    // in UTF-8 because of its "ä" but still passes, which shows that characters are counted and
    // not bytes. Of the refusals, 404 gets a feedback of its own and 429 the general one.
    const std::vector<Case> cases{
        {"12345678", std::nullopt, "Invalid code", nullptr},
        {"123 456 7890", std::nullopt, "Invalid code", nullptr},
        {"123 456 789", sharingJson({{"detail", "no such code"}}, 404), "Code expired or invalid", "123456789"},
        {"abcdefghi", sharingJson({{"detail", "slow down"}}, 429), "Error", "abcdefghi"},
        {"äbcdefghi", sharingJson({{"status", "paired"}}), "Connected!", "äbcdefghi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const std::size_t before = count("POST /sync/pair/confirm");
        // Nothing is scripted for the codes refused locally, as they must not cause a request.
        if (c.answer) server.script("POST", "/sync/pair/confirm", {*c.answer});
        model->setPairingCodeInput(folder.id, QString::fromUtf8(c.typed));
        model->connectWithPairingCode(folder);
        if (c.sent) {
            EXPECT_TRUE(model->pairingInProgress(folder.id));
            until([&] { return !model->pairingInProgress(folder.id); });
        }
        EXPECT_EQ(model->pairingFeedback(folder.id).toStdString(), c.feedback);
        EXPECT_EQ(count("POST /sync/pair/confirm"), before + (c.sent ? 1 : 0));
        if (c.sent) {
            // The confirmation is the latest request because the clock stands still in this loop.
            // The device load due after a pairing would otherwise come behind it.
            const auto body = nlohmann::json::parse(server.requests().back().decodedBody);
            EXPECT_EQ(body["code"], c.sent);
            // The id travels as a string here, although the server gave it as the number 7.
            EXPECT_EQ(body["folder_id"], "7");
            EXPECT_EQ(body["folder_token"], "tok-7");
        }
        const bool paired = std::string(c.feedback) == "Connected!";
        // Comparing with paired covers both directions: the field is emptied on success and keeps
        // the code after each failure, so the user can correct it.
        EXPECT_EQ(model->pairingCodeInput(folder.id).isEmpty(), paired) << "a failed code stays in the field";
        EXPECT_EQ(model->pairingSucceeded(folder.id), paired);
    }

    // 1.5 s after the pairing the devices come again, polling restarts and the
    // feedback goes.
    server.answer("GET", "/sync/folders/7/devices", sharingJson({{"devices", {sharingDevice(1, "Phone")}}}));
    // Taken after the pairing but before the clock moves, so only the delayed follow-up can raise
    // it.
    const int restarts = pollingRestarts;
    const std::size_t loads = count("GET /sync/folders/7/devices");
    // The two steps bracket the delay: at 1.4 s nothing may have been asked, and the further 0.1 s
    // reaches 1.5 s.
    time.advance(1.4);
    EXPECT_EQ(count("GET /sync/folders/7/devices"), loads);
    time.advance(0.1);
    // The checks below rely on the new device list and the polling restart being in place by the
    // time the feedback clears.
    until([&] { return model->pairingFeedback(folder.id).isEmpty(); });
    EXPECT_EQ(model->pairedDevices(folder.id)->size(), 1u);
    EXPECT_EQ(pollingRestarts, restarts + 1);
    // The folder token is sent to the server but must not appear in the log. Searching for its
    // prefix finds it wherever it stands in a line.
    for (const auto& line : log()) EXPECT_EQ(line.find("tok-"), std::string::npos) << line;
}

TEST_F(SharingPaneModelTest, deviceListLoadsKeepsIdsAndRemovesWithConfirmation) {
    const SidebarItem& folder = listed[0];
    shareThroughThePane(folder, 7);
    // Sharing has already loaded devices into the old pane; only a new one can show what a first
    // load does.
    freshModel();
    const std::size_t base = count("GET /sync/folders/7/devices");

    // A failed first load shows an empty list, not a spinner.
    server.script("GET", "/sync/folders/7/devices", {sharingJson({{"detail", "down"}}, 500)});
    model->deviceListShown(folder);
    // With no list known yet the load shows as loading, in contrast to the reload further down.
    EXPECT_TRUE(model->deviceLoading(folder.id));
    settle();
    ASSERT_NE(model->pairedDevices(folder.id), nullptr);
    EXPECT_TRUE(model->pairedDevices(folder.id)->empty());

    // Both answers carry ids 11 and 12, but the second renames the first device. That makes it
    // visible whether the pane compares ids or whole entries.
    server.script("GET", "/sync/folders/7/devices",
                  {sharingJson({{"devices", {sharingDevice(11, "Phone"), sharingDevice(12, "Mac", "macos")}}}),
                   sharingJson({{"devices", {sharingDevice(11, "Renamed"), sharingDevice(12, "Mac", "macos")}}})});
    model->deviceListShown(folder);
    EXPECT_FALSE(model->deviceLoading(folder.id)) << "no spinner over a known list";
    until([&] { return model->pairedDevices(folder.id)->size() == 2; });
    model->deviceListShown(folder);
    // The refused load plus these two make three requests since the base.
    until([&] { return count("GET /sync/folders/7/devices") == base + 3; });
    settle();
    // The second answer has arrived, yet the old name remains: equal ids count as an unchanged
    // list, so a mere rename does not replace it.
    EXPECT_EQ(model->pairedDevices(folder.id)->at(0).deviceName, "Phone") << "same ids: the list stays";

    // "Remove" with nothing chosen does nothing; Cancel does nothing.
    model->confirmRevoke();
    // A copy, because the list it comes from is replaced later while the same device is still used
    // for three removal attempts.
    const auto phone = model->pairedDevices(folder.id)->at(0);
    model->askToRevoke(folder, phone);
    EXPECT_TRUE(model->showRevokeConfirmation());
    ASSERT_EQ(alerts.open.size(), 1u);
    EXPECT_EQ(alerts.open.front().alert.messageText, "Remove device?");
    EXPECT_EQ(alerts.open.front().alert.informativeText, "This device will no longer have access to this folder.");
    alerts.answer(1);
    EXPECT_FALSE(model->showRevokeConfirmation());

    // A failed removal leaves the list and writes one line.
    server.script("DELETE", "/sync/folders/7/devices/11", {sharingJson({{"detail", "nope"}}, 403)});
    model->askToRevoke(folder, phone);
    alerts.answer(0);
    until([&] { return !log().empty(); });
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the error text after it open.
    EXPECT_EQ(log().back().rfind("Failed to revoke device: ", 0), 0u) << log().back();
    EXPECT_EQ(model->pairedDevices(folder.id)->size(), 2u);

    server.script("DELETE", "/sync/folders/7/devices/11", {sharingJson({{"status", "removed"}})});
    // The standing answer already lacks the phone, so the reload that follows the removal agrees
    // with the list the pane has shortened itself.
    server.answer("GET", "/sync/folders/7/devices", sharingJson({{"devices", {sharingDevice(12, "Mac", "macos")}}}));
    model->askToRevoke(folder, phone);
    alerts.answer(0);
    until([&] { return model->pairedDevices(folder.id)->size() == 1; });
    // The clock has not moved since the answer, so the device went without waiting for the delayed
    // reload.
    EXPECT_EQ(model->pairedDevices(folder.id)->at(0).id, 12) << "gone at once";
    const std::size_t loads = count("GET /sync/folders/7/devices");
    time.advance(1.5);
    // The confirming reload comes 1.5 s after the removal, the same delay as after a pairing.
    until([&] { return count("GET /sync/folders/7/devices") == loads + 1; });
    settle();
    EXPECT_TRUE(model->deviceToRevoke()) << "the choice is kept";
}

// Ticks load devices only for folders whose switch this pane has read as on, not for all that are
// shared. The test counts requests for folders 7 and 9 through one tick, a second, a tick during a
// run, the refresh after that run and finally a hidden pane.
TEST_F(SharingPaneModelTest, theDeviceRefreshRunsEveryThirtySecondsWhileShownForFoldersSwitchedOn) {
    shareThroughThePane(listed[0], 7);
    shareThroughThePane(listed[2], 9);
    server.answer("GET", "/sync/folders/7/devices", sharingJson({{"devices", nlohmann::json::array()}}));
    server.answer("GET", "/sync/folders/9/devices", sharingJson({{"devices", nlohmann::json::array()}}));
    // In a new pane only folder 7's row has shown: folder 9's switch reads off.
    freshModel();
    model->folderRowShown(listed[0]);
    until([&] { return model->initComplete(listed[0].id); });
    const std::size_t base7 = count("GET /sync/folders/7/devices");
    const std::size_t base9 = count("GET /sync/folders/9/devices");
    // Sums folders 7 and 9 only; the folder created later as 13 loads its devices outside this
    // sum.
    const auto loads = [&] { return count("GET /sync/folders/7/devices") + count("GET /sync/folders/9/devices"); };
    const std::size_t base = loads();

    model->paneShown();
    model->paneShown(); // showing again replaces the timer
    EXPECT_TRUE(model->deviceRefreshRunning());
    // Stops just short of the period to show that showing the pane loads nothing by itself and
    // that the timer does not fire early.
    time.advance(29.9);
    EXPECT_EQ(loads(), base);
    time.advance(0.1);
    until([&] { return count("GET /sync/folders/7/devices") == base7 + 1; });
    EXPECT_FALSE(model->deviceLoading(listed[0].id)) << "no spinner";
    time.advance(30);
    until([&] { return count("GET /sync/folders/7/devices") == base7 + 2; });
    // Folder 9 is shared on the server all the same. It is left out only because its row has not
    // shown in this pane, so its switch still reads off.
    EXPECT_EQ(count("GET /sync/folders/9/devices"), base9) << "a folder switched off is skipped";

    // While a run is busy a tick loads nothing. The server folder's answer
    // trickles in byte by byte, so the run is still busy at the tick.
    const std::string created =
        nlohmann::json{{"id", 13}, {"name", "x"}, {"status", "active"}, {"folder_token", "tok-13"}}.dump();
    // Advancing the manual clock by 30 s takes hardly any real time, but the run must outlast it.
    // An immediate answer could finish first, and the tick would then load.
    server.script("POST", "/sync/folders",
                  {{200, {{"Content-Type", "application/json"}}, created, std::chrono::milliseconds(40)}});
    model->setToggle(listed[1], true);
    ASSERT_TRUE(model->activationBusy());
    time.advance(30);
    // Still the two loads of the earlier ticks: the tick during the run is dropped.
    EXPECT_EQ(loads(), base + 2);
    until([&] { return !model->activationBusy(); });
    EXPECT_TRUE(alerts.shown.empty());
    time.advance(1); // the sharing refresh after the run loads both folders
    // The refresh reads the markers of all folders, so folder 9 now loads as well: 2 from the
    // ticks plus one each for 7 and 9 makes 4.
    until([&] { return loads() == base + 4; });
    settle();
    const std::size_t settled = loads();

    model->paneHidden();
    EXPECT_FALSE(model->deviceRefreshRunning());
    // Long enough for four ticks, none of which may come once the pane is hidden.
    time.advance(120);
    testsupport::pumpMainQueue();
    EXPECT_EQ(loads(), settled);
}

TEST(SharingPaneTexts, pairingCodesAndPairedDates) {
    EXPECT_EQ(trovix::models::preferences::cleanedPairingCode("123 456 789").toStdString(), "123456789");
    // Only the space character is removed: " 1\t2 " loses its outer spaces but keeps the tab.
    EXPECT_EQ(trovix::models::preferences::cleanedPairingCode(" 1\t2 ").toStdString(), "1\t2");

    // The shown time depends on the local zone, so it is pinned to UTC and 14:30Z reads as 2:30
    // PM.
    testsupport::TimeZone zone("UTC0");
    UErrorCode status = U_ZERO_ERROR;
    // The default locale belongs to the whole process, so it is saved here and put back at the
    // end. The checks in the loop are EXPECTs and do not return early, so a wrong date does not
    // skip the restoring.
    const icu::Locale before = icu::Locale::getDefault();
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    struct Case {
        const char* text;
        const char* shown;
    };
    // A fraction of a second is dropped and an offset is applied: 15:30 at +01:00 is 14:30 UTC.
    // Text that is no date, or a date without a zone, comes back unchanged.
    for (const Case& c : std::vector<Case>{{"2026-03-05T14:30:00Z", "Mar 5, 2026, 2:30\u202fPM"},
                                           {"2026-03-05T14:30:00.123Z", "Mar 5, 2026, 2:30\u202fPM"},
                                           {"2026-03-05T15:30:00+01:00", "Mar 5, 2026, 2:30\u202fPM"},
                                           {"yesterday", "yesterday"},
                                           {"2026-03-05T14:30:00", "2026-03-05T14:30:00"}}) {
        const std::string shown = trovix::models::preferences::formatPairedDate(c.text);
        // ICU versions differ in the space before "PM".
        std::string expected = c.shown;
        // The dates contain ordinary spaces in any case, so it is the missing narrow space that
        // decides. That character takes three bytes in UTF-8, hence the length of 3 in the
        // replacement.
        if (shown.find(' ') != std::string::npos && shown.find("\u202f") == std::string::npos)
            if (const auto at = expected.find("\u202f"); at != std::string::npos) expected.replace(at, 3, " ");
        EXPECT_EQ(shown, expected) << c.text;
    }
    icu::Locale::setDefault(before, status);
}

} // namespace
