// The integrations pane's model: the MCP status line, the server, network and
// file-transfer switches with their questions, the port, the token, the MCP
// address and snippets, the diagnostics figures, and the assistant client's
// registration end to end against a real API server.
#include "Trovix/models/preferences/IntegrationsModel.hpp"
#include "Trovix/models/preferences/McpClientConfig.hpp"

#include "Platform/Paths.hpp"
#include "TestSupport/QtManualTime.hpp"
#include "TestSupport/RawHttpClient.hpp"
#include "TestSupport/RecordedAlerts.hpp"
#include "TestSupport/TempHome.hpp"
#include "TestSupport/Unprivileged.hpp"
#include "Trovix/api/server/ApiServer.hpp"
#include "Trovix/api/server/ApiTokenVault.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/mcp/McpToolExecutor.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <deque>
#include <fstream>
#include <regex>

namespace {

namespace fs = std::filesystem;
using trovix::models::preferences::IntegrationsModel;
using Snippet = IntegrationsModel::Snippet;
using McpStatus = IntegrationsModel::McpStatus;

/// A token store that can't keep anything (a broken secret store).
class BrokenTokenStore final : public trovix::api::ApiTokenStore {
public:
    // Reading still works, so a test can plant an earlier token in kept and check that it survives
    // a failed replacement. Left empty, the store behaves as one that has no token and can't get
    // one.
    std::optional<std::string> read() override { return kept; }
    bool write(const std::string&) override { return false; }
    std::optional<std::string> kept;
};

// A file that can't be opened gives an empty string rather than an error, so a comparison with
// expected text fails instead of the helper.
std::string readText(const fs::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Surrounds the model with a temporary home, a settings store, an in-memory token store and
// recorded alerts. The service functions capture the fixture, so a test can change port, host or
// lan after building the model and the next call sees the new value. Questions stay in alerts
// until the test answers them by button position.
class IntegrationsModelTest : public ::testing::Test {
protected:
    IntegrationsModelTest() {
        // The members are initialized before this body runs, so bridge already names a path inside
        // the scratch folder. The stub script gets the owner's execute permission, as a real
        // bridge program would have.
        fs::create_directories(bridge.parent_path());
        std::ofstream(bridge) << "#!/bin/sh\n";
        fs::permissions(bridge, fs::perms::owner_all);
    }

    // Returns a fresh copy each time, so a test can replace single entries, such as the vault,
    // before it builds its model. The pointers lead to fixture members, which outlive a model that
    // is local to the test body.
    trovix::models::preferences::IntegrationsServices services() {
        trovix::models::preferences::IntegrationsServices made;
        made.settings = &settings;
        made.vault = &vault;
        made.diagnostics = &collector;
        // Port 0 stands for no listening server, and it is the fixture's starting value.
        made.actualPort = [this] { return port; };
        made.boundHost = [this] { return host; };
        // Only counts the call: port stays 0 and nothing listens, so tests on this fixture see the
        // request to start but no running server.
        made.startServer = [this] { ++serverStarts; };
        made.quitApplication = [this] { ++quits; };
        made.ask = [this](const ula::Alert& alert, std::function<void(int)> answered) {
            alerts.ask(alert, std::move(answered));
        };
        made.lanAddress = [this] { return lan; };
        made.bridgeProgram = bridge;
        return made;
    }

    testsupport::QtManualTime<> time;
    // Order matters from here on: the settings path is resolved after the temporary home exists,
    // the vault takes the settings store and the token store, and bridge is built from the home's
    // scratch folder. Moving home down would break those initializers.
    testsupport::TempHome home;
    platform::SettingsStore settings{platform::paths::settingsFile()};
    std::shared_ptr<trovix::api::InMemoryApiTokenStore> tokens = std::make_shared<trovix::api::InMemoryApiTokenStore>();
    trovix::api::ApiTokenVault vault{tokens, settings};
    trovix::api::DiagnosticsCollector collector{platform::Clock::system()};
    fs::path bridge = home.scratch() / "bin" / "trovix-mcp";
    std::uint16_t port = 0;
    std::string host = "127.0.0.1";
    std::optional<std::string> lan = "192.168.1.20";
    int serverStarts = 0;
    int quits = 0;
    testsupport::RecordedAlerts alerts;
};

// A listening port is looked at first: with 45000 the token alone separates ready from
// tokenMissing. With port 0 the switch decides, so a present token still gives notRunning when
// enabled and notSetUp when not.
TEST_F(IntegrationsModelTest, statusLineFollowsListenerTokenAndSwitch) {
    struct Case {
        std::uint16_t port;
        bool token;
        bool enabled;
        McpStatus status;
    };
    for (const Case& c : std::vector<Case>{{45000, true, true, McpStatus::ready},
                                           {45000, false, true, McpStatus::tokenMissing},
                                           {0, true, true, McpStatus::notRunning},
                                           {0, true, false, McpStatus::notSetUp}}) {
        // Every case gets its own home, store and vault, so neither a token nor a switch from the
        // row before can influence the result.
        testsupport::TempHome fresh;
        platform::SettingsStore store{platform::paths::settingsFile()};
        trovix::api::ApiTokenVault own{std::make_shared<trovix::api::InMemoryApiTokenStore>(), store};
        if (c.token) {
            ASSERT_TRUE(own.replaceToken());
        }
        store.set(trovix::SettingsKeys::apiServerEnabledKey, c.enabled);
        port = c.port;
        auto made = services();
        // The case's own store and vault replace the fixture's; both are declared before the model
        // and so are destroyed after it.
        made.settings = &store;
        made.vault = &own;
        IntegrationsModel model(made);
        model.refreshOnAppear();
        EXPECT_EQ(model.mcpStatus(), c.status) << c.port << " " << c.token << " " << c.enabled;
    }
}

// A number outside 1024 to 65535 is accepted but stored as 44477, while text that is no number is
// refused and leaves the setting alone. Both edges are tried from each side: 1023 and 65536 give
// the default, 1024 and 65535 are kept.
TEST_F(IntegrationsModelTest, portEntriesOutsideTheRangeBecomeTheDefaultAndTextChangesNothing) {
    IntegrationsModel model(services());
    struct Case {
        const char* typed;
        bool accepted;
        int stored;
    };
    // Starts from a value that is neither the default nor in the table, so the 44477 expected in
    // the first row has to come from setPort itself.
    settings.set(trovix::SettingsKeys::apiServerPortKey, std::int64_t{50000});
    // The rows share one store and build on each other. The second 65535 replaces the default left
    // by 65536, so the two text rows can tell an untouched setting from one reset to 44477.
    for (const Case& c : std::vector<Case>{{"1023", true, 44477},
                                           {"1024", true, 1024},
                                           {"65535", true, 65535},
                                           {"65536", true, 44477},
                                           {"65535", true, 65535},
                                           {"port", false, 65535},
                                           {"", false, 65535}}) {
        EXPECT_EQ(model.setPort(c.typed), c.accepted) << c.typed;
        EXPECT_EQ(model.port(), c.stored) << c.typed;
    }
    EXPECT_TRUE(alerts.open.empty());
    // The listening server's port wins over the setting.
    port = 45123;
    EXPECT_EQ(model.effectivePort(), 45123);
}

// Follows the two-step switch: the model shows it on while the warning is open, but the store
// changes only after button 0. Only a stored change leads to the quit question, in which button 0
// quits and button 1 keeps running.
TEST_F(IntegrationsModelTest, networkAccessIsStoredOnlyOnceConfirmed) {
    IntegrationsModel model(services());
    // Written straight to the store, because setServerEnabled would open a quit question of its
    // own and disturb the alert counts below.
    settings.set(trovix::SettingsKeys::apiServerEnabledKey, true);
    auto lanStored = [this] { return settings.boolValue(trovix::SettingsKeys::apiServerAllowLanKey, false); };

    // Cancel: back off, nothing stored, no quit question.
    model.setAllowLan(true);
    EXPECT_TRUE(model.allowLanShown());
    EXPECT_FALSE(lanStored()) << "the warning is still open";
    alerts.answer(1);
    EXPECT_FALSE(model.allowLanShown());
    EXPECT_FALSE(lanStored());
    EXPECT_TRUE(alerts.open.empty());

    // Confirm, then Later: stored, the application keeps running.
    model.setAllowLan(true);
    alerts.answer(0);
    EXPECT_TRUE(lanStored());
    // Answering the warning opened the next question in the same call, so exactly one alert is
    // waiting again.
    ASSERT_EQ(alerts.open.size(), 1u);
    EXPECT_EQ(alerts.answer(1), "Quit Application?");
    EXPECT_EQ(quits, 0);

    // Off: the quit question at once, without a warning; Quit quits.
    model.setAllowLan(false);
    EXPECT_FALSE(lanStored());
    ASSERT_EQ(alerts.open.size(), 1u);
    EXPECT_EQ(alerts.answer(0), "Quit Application?");
    EXPECT_EQ(quits, 1);
}

// Flipping the switch by hand asks to quit in both directions, and answering 1 still leaves the
// new value stored. ensureServerRunning instead enables the server, makes a token and calls
// startServer without any question.
TEST_F(IntegrationsModelTest, serverSwitchAsksToQuitBothWaysButEnsureServerRunningDoesNot) {
    IntegrationsModel model(services());
    model.setServerEnabled(true);
    EXPECT_EQ(alerts.answer(1), "Quit Application?");
    model.setServerEnabled(false);
    EXPECT_EQ(alerts.answer(1), "Quit Application?");
    EXPECT_FALSE(model.serverEnabled());

    model.ensureServerRunning();
    EXPECT_TRUE(alerts.open.empty());
    EXPECT_TRUE(model.serverEnabled());
    EXPECT_EQ(serverStarts, 1);
    EXPECT_EQ(model.token().size(), 64u);
    // The tick moves once at the call and again a second later, which gives a view a second chance
    // to read the port of a server that needs a moment to bind.
    EXPECT_EQ(model.serverStateTick(), 1);
    time.advance(1.0);
    EXPECT_EQ(model.serverStateTick(), 2);
}

// Switching on is shown at once but stored only after button 0; button 1 takes the shown state
// back. Switching off skips the question and is stored directly.
TEST_F(IntegrationsModelTest, fileTransferNeedsConfirmationAndGoesOffAtOnce) {
    IntegrationsModel model(services());
    auto stored = [this] { return settings.boolValue(trovix::SettingsKeys::apiFileTransferEnabledKey, false); };

    model.setFileTransfer(true);
    EXPECT_TRUE(model.fileTransferShown());
    EXPECT_FALSE(stored()) << "the server refuses transfers while the question is open";
    alerts.answer(1);
    EXPECT_FALSE(model.fileTransferShown());
    EXPECT_FALSE(stored());
    EXPECT_TRUE(alerts.open.empty());

    model.setFileTransfer(true);
    alerts.answer(0);
    EXPECT_TRUE(stored());
    model.setFileTransfer(false);
    EXPECT_FALSE(stored());
    EXPECT_TRUE(alerts.open.empty()) << "switching off asks nothing";

    // Goes past the model to the store: the transfer setting alone isn't enough, since
    // availability also needs the server switch, and the model must notice both outside writes.
    settings.set(trovix::SettingsKeys::apiFileTransferEnabledKey, true);
    EXPECT_FALSE(model.fileTransferAvailable()) << "disabled while the server is off";
    settings.set(trovix::SettingsKeys::apiServerEnabledKey, true);
    EXPECT_TRUE(model.fileTransferAvailable());
}

// A new token is 64 lowercase hexadecimal digits and becomes the vault's current one. When the
// token store refuses the write, model and vault both keep the old token and the note becomes
// non-empty.
TEST_F(IntegrationsModelTest, generatedTokenReplacesTheOldOneOrTheOldOneStays) {
    IntegrationsModel model(services());
    model.refreshOnAppear();
    EXPECT_TRUE(model.token().empty());
    model.generateToken();
    const std::string first = model.token();
    EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{64}")));
    EXPECT_EQ(vault.currentToken(), first);
    EXPECT_TRUE(model.tokenNote().isEmpty());

    auto broken = std::make_shared<BrokenTokenStore>();
    // The planted token reads back normally, so only the write fails and the old value has
    // something to survive with.
    broken->kept = first;
    trovix::api::ApiTokenVault stuck{broken, settings};
    auto made = services();
    made.vault = &stuck;
    IntegrationsModel failing(made);
    failing.refreshOnAppear();
    failing.generateToken();
    EXPECT_EQ(failing.token(), first);
    EXPECT_EQ(stuck.currentToken(), first);
    EXPECT_FALSE(failing.tokenNote().isEmpty());
}

// Checks the two halves separately: finding the default route's interface in a routing table, then
// choosing an address from an interface list and that optional route name.
TEST_F(IntegrationsModelTest, lanAddressPrefersTheDefaultRouteAndSkipsVirtualInterfaces) {
    using trovix::models::preferences::InterfaceAddress;
    // Laid out like Linux's /proc/net/route, where a destination of all zeros marks the default
    // route. docker0 comes first with another destination, so taking the first row would give the
    // wrong name.
    const std::string routes = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
                               "docker0\t000011AC\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n"
                               "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
    EXPECT_EQ(trovix::models::preferences::defaultRouteInterface(routes), "eth0");
    // A table with only its header has no default route, which must give no value rather than an
    // empty name.
    EXPECT_EQ(trovix::models::preferences::defaultRouteInterface("Iface\tDestination\n"), std::nullopt);

    struct Case {
        const char* what;
        std::vector<InterfaceAddress> interfaces;
        std::optional<std::string> route;
        std::optional<std::string> address;
    };
    // The route beats list order: eth0 wins although enp3s0 comes first. A route through docker0
    // doesn't rescue it, so that case passes over docker0 and veth12ab and ends at 10.1.2.3.
    // Loopback, interfaces that are down and those without an IPv4 address yield nothing, even
    // when the route names them.
    const std::vector<Case> cases{
        {"default route on eth0",
         {{"enp3s0", true, "10.0.0.5"}, {"eth0", true, "192.168.1.7"}},
         "eth0",
         "192.168.1.7"},
        {"wlp2s0 only", {{"lo", true, "127.0.0.1"}, {"wlp2s0", true, "192.168.178.30"}}, std::nullopt,
         "192.168.178.30"},
        {"docker0 and veth ignored",
         {{"docker0", true, "172.17.0.1"}, {"veth12ab", true, "169.254.3.3"}, {"enp0s31f6", true, "10.1.2.3"}},
         "docker0",
         "10.1.2.3"},
        {"down interfaces ignored", {{"eth0", false, "10.9.9.9"}}, std::nullopt, std::nullopt},
        {"IPv6 only", {{"eth0", true, std::nullopt}}, "eth0", std::nullopt},
        {"none", {}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(trovix::models::preferences::lanIPv4Address(c.interfaces, c.route), c.address) << c.what;
}

// While port is 0, the stored port and the LAN setting make up the address. Once a server listens,
// its real port and bound host decide instead, so a LAN setting changed afterwards has no effect
// on the address shown.
TEST_F(IntegrationsModelTest, mcpUrlFollowsTheBindAddressAndTheSettingWhileStopped) {
    IntegrationsModel model(services());
    settings.set(trovix::SettingsKeys::apiServerPortKey, std::int64_t{45000});
    EXPECT_EQ(model.mcpServerUrl(), "http://127.0.0.1:45000/mcp");
    settings.set(trovix::SettingsKeys::apiServerAllowLanKey, true);
    EXPECT_EQ(model.mcpServerUrl(), "http://192.168.1.20:45000/mcp");
    port = 44478; // listening on loopback, LAN switched on since
    EXPECT_EQ(model.mcpServerUrl(), "http://127.0.0.1:44478/mcp");
    host = "0.0.0.0";
    EXPECT_EQ(model.mcpServerUrl(), "http://192.168.1.20:44478/mcp");
    lan.reset();
    EXPECT_EQ(model.mcpServerUrl(), "http://127.0.0.1:44478/mcp");
}

TEST_F(IntegrationsModelTest, snippetsAreValidJsonWithTheTokenMaskedOnScreen) {
    // The quote and the backslash both need escaping in JSON. Text pasted in unescaped would fail
    // to parse or come back changed, so parsing and comparing proves the round trip.
    const std::string odd = "a\"b\\c";
    const auto http =
        nlohmann::json::parse(trovix::models::preferences::httpSnippet("http://127.0.0.1:44477/mcp", odd));
    EXPECT_EQ(http["mcpServers"]["trovix"]["headers"]["Authorization"], "Bearer " + odd);
    EXPECT_EQ(http["mcpServers"]["trovix"]["type"], "http");
    const auto stdio =
        nlohmann::json::parse(trovix::models::preferences::stdioSnippet("/opt/My \"Apps\"/trovix-mcp", odd, 44477));
    EXPECT_EQ(stdio["mcpServers"]["trovix"]["command"], "/opt/My \"Apps\"/trovix-mcp");
    // The port is passed as an environment variable, so it must be the string "44477" and not a
    // JSON number.
    EXPECT_EQ(stdio["mcpServers"]["trovix"]["env"]["TRVX_PORT"], "44477");
    EXPECT_EQ(stdio["mcpServers"]["trovix"]["env"]["TRVX_TOKEN"], odd);

    IntegrationsModel model(services());
    model.generateToken();
    for (Snippet which : {Snippet::http, Snippet::stdio}) {
        // The full snippet carries the real token, for copying; masked derives the on-screen text
        // from it, and the token must not appear there.
        const std::string full = model.snippet(which);
        EXPECT_NE(full.find(model.token()), std::string::npos);
        EXPECT_FALSE(model.masked(full).contains(QString::fromStdString(model.token())));
    }
    EXPECT_EQ(nlohmann::json::parse(model.snippet(Snippet::stdio))["mcpServers"]["trovix"]["command"], bridge.string());
}

// The second copy, at 2 seconds, doesn't extend the confirmation: it ends 3 seconds after the
// first, which is 1 second after the second. Each snippet has its own mark, so stdio stays
// unmarked.
TEST_F(IntegrationsModelTest, copyConfirmationEndsThreeSecondsAfterTheFirstCopy) {
    IntegrationsModel model(services());
    model.noteCopied(Snippet::http);
    time.advance(2.0);
    model.noteCopied(Snippet::http);
    EXPECT_TRUE(model.copied(Snippet::http));
    EXPECT_FALSE(model.copied(Snippet::stdio));
    time.advance(1.0);
    EXPECT_FALSE(model.copied(Snippet::http));
}

// The summary groups digits by the locale it is given, so 12345 reads 12.345 in German, while the
// saved report writes the plain number.
TEST_F(IntegrationsModelTest, diagnosticsSummaryUsesTheLocalesGrouping) {
    IntegrationsModel model(services());
    EXPECT_EQ(model.mcpDiagnosticsSummary(QLocale(QLocale::English)),
              "Requests / tool calls / refused / errors: 0 / 0 / 0 / 0");
    EXPECT_FALSE(model.lastMcpEventLine());
    collector.increment("mcp.requests", 12345);
    EXPECT_TRUE(model.mcpDiagnosticsSummary(QLocale(QLocale::German)).endsWith("12.345 / 0 / 0 / 0"));

    const fs::path saved = home.scratch() / "trovix-mcp-diagnose.txt";
    model.saveDiagnostics(saved);
    const std::string report = readText(saved);
    EXPECT_TRUE(report.starts_with("Trovix — MCP-Diagnose\n"));
    EXPECT_NE(report.find("mcp.requests           12345\n"), std::string::npos);
    // The parent folder doesn't exist, so the report can't be written and the failure has to
    // surface as an alert.
    model.saveDiagnostics(home.scratch() / "missing" / "report.txt");
    ASSERT_EQ(alerts.open.size(), 1u);
    EXPECT_EQ(alerts.answer(0), "Claude Desktop");
}

// When the client's folder can't be written, the install asks for a file instead. Three answers
// are tried in turn: none, a file with the wrong name, and the expected file name. Only the last
// is stored and registered.
TEST_F(IntegrationsModelTest, anUnwritableClientFolderLetsTheUserNameTheFile) {
    const fs::path folder = platform::paths::xdgConfigHome() / "Claude";
    const fs::path elsewhere = home.scratch() / "chosen";
    fs::create_directories(folder);
    fs::create_directories(elsewhere);
    // Permission bits don't stop the superuser, so with root rights the folder below would stay
    // writable and the file question would never come up.
    testsupport::runUnprivileged([&] {
        // Read and execute without write still lets the folder be entered and listed, but no file
        // can be created in it.
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
        std::optional<fs::path> chosen;
        std::vector<fs::path> offered;
        auto made = services();
        // Records the folder the dialog would open in and returns whatever the test last put into
        // chosen; an empty value plays a cancelled dialog.
        made.chooseConfigFile = [&](const fs::path& start) {
            offered.push_back(start);
            return chosen;
        };
        IntegrationsModel model(made);
        // Button 0 accepts the explanation; all that follows, up to the result alert, has happened
        // when answer returns.
        auto install = [&] {
            model.startAssistantClientInstall();
            alerts.answer(0);
        };

        install(); // the dialog cancelled: nothing said, nothing stored
        EXPECT_TRUE(alerts.open.empty());
        EXPECT_EQ(offered, std::vector<fs::path>{folder});

        // The folder is writable, so it is the file name that gets this choice turned down, with
        // the access-denied text and no stored path.
        chosen = elsewhere / "settings.json";
        install();
        ASSERT_EQ(alerts.open.size(), 1u);
        EXPECT_EQ(alerts.open.front().alert.informativeText, trovix::mcp::ClaudeDesktopError::accessDenied().what());
        alerts.answer(0);
        EXPECT_EQ(settings.stringValue("claudeDesktopConfigPathKey", ""), "");

        chosen = elsewhere / "claude_desktop_config.json";
        install();
        EXPECT_EQ(settings.stringValue("claudeDesktopConfigPathKey", ""), chosen->string());
        EXPECT_TRUE(model.claudeStatus().registered);
        EXPECT_TRUE(nlohmann::json::parse(readText(*chosen))["mcpServers"].contains("trovix"));
        ASSERT_EQ(alerts.open.size(), 1u);
        EXPECT_EQ(alerts.open.front().alert.informativeText, trovix::mcp::ClaudeDesktopInstaller::restartNotice);
    });
}

// The store has no token and refuses to write one, so the install must stop before touching the
// client's configuration. The status is compared before and after, and the file must not exist.
TEST_F(IntegrationsModelTest, anInstallWithoutATokenShowsTheInstallersTextAndWritesNothing) {
    const fs::path clientConfig = platform::paths::xdgConfigHome() / "Claude" / "claude_desktop_config.json";
    fs::create_directories(clientConfig.parent_path());
    trovix::api::ApiTokenVault stuck{std::make_shared<BrokenTokenStore>(), settings};
    auto made = services();
    made.vault = &stuck;
    IntegrationsModel model(made);
    model.refreshOnAppear();
    const auto before = model.claudeStatus();
    // The client counts as installed because its folder exists, even without a configuration file.
    // The other two flags need an entry that is registered and up to date.
    EXPECT_EQ(before, (trovix::mcp::ClaudeDesktopStatus{true, false, false}));

    model.startAssistantClientInstall();
    alerts.answer(0);
    ASSERT_EQ(alerts.open.size(), 1u);
    EXPECT_EQ(alerts.open.front().alert.informativeText, trovix::mcp::ClaudeDesktopError::tokenMissing().what());
    alerts.answer(0);
    EXPECT_EQ(model.claudeStatus(), before);
    EXPECT_FALSE(fs::exists(clientConfig));
}

/// The application around the pane: a real API server with /mcp, started
/// the way the program starts it (a token first), in fresh XDG folders with
/// the token in the real secret store and a client configuration folder.
class IntegrationsEndToEndTest : public IntegrationsModelTest {
protected:
    IntegrationsEndToEndTest() {
        fs::create_directories(clientConfig.parent_path());
    }
    // Destroys the server first, while the settings, collector, vault and registry it was given as
    // raw pointers are all still alive.
    ~IntegrationsEndToEndTest() override { server.reset(); }

    // Keeps the base services but swaps in the vault on the secret store and functions that ask
    // the real server. Until one exists they report port 0 and loopback, which the model takes as
    // stopped.
    trovix::models::preferences::IntegrationsServices appServices() {
        auto made = services();
        made.vault = &keychainVault;
        made.actualPort = [this] { return server ? server->actualPort() : std::uint16_t{0}; };
        made.boundHost = [this] { return server ? server->host() : std::string("127.0.0.1"); };
        made.startServer = [this] {
            // The token comes before the server, so the server has one to check requests against
            // from its first request on.
            keychainVault.ensureToken();
            // The server object is built once; a later call only starts it again and keeps the
            // options and default ports chosen the first time.
            if (!server) {
                trovix::api::ApiServerOptions options;
                options.settings = &settings;
                options.vault = &keychainVault;
                options.diagnostics = &collector;
                options.scheduler = &platform::Scheduler::shared();
                options.registry = registry.get();
                options.mainExecutor = &platform::mainExecutor();
                options.makeMcpEndpoint = trovix::mcp::McpToolExecutor::endpointFactory();
                // Ports found free a moment ago: another process may take one before the
                // server binds it, and the server takes the next.
                options.defaultPorts = {testsupport::freeLoopbackPort(), testsupport::freeLoopbackPort(),
                                        testsupport::freeLoopbackPort()};
                server = std::make_unique<trovix::api::ApiServer>(std::move(options));
            }
            server->start();
        };
        return made;
    }

    // Sends one authorized request and returns the HTTP status, which tells whether the server
    // accepts the token: 200 if so, 401 if not. The server must be running, since the pointer
    // isn't checked.
    int status(const std::string& token) {
        return testsupport::rawHttpExchange(server->actualPort(), "GET /api/v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                                  "Authorization: Bearer " + token +
                                                                      "\r\nConnection: close\r\n\r\n")
            .status;
    }

    trovix::api::ApiTokenVault keychainVault{std::make_shared<trovix::api::SecretStoreApiTokenStore>(), settings};
    fs::path clientConfig = platform::paths::xdgConfigHome() / "Claude" / "claude_desktop_config.json";
    // Declared ahead of server, which gets a raw pointer to it.
    std::shared_ptr<trovix::indexing::CoreManagerData> registry = trovix::indexing::CoreManagerData::create();
    std::unique_ptr<trovix::api::ApiServer> server;
};

// Walks one registration through its whole life: cancelled, installed, outdated by a new token and
// removed. After each step it compares the model's status with the file on disk or with the
// server's answers.
TEST_F(IntegrationsEndToEndTest, setupStartsTheServerAndRegistersTheBridgeAndGenerateOutdatesIt) {
    // The theme and the other server's entry don't belong to this program; they are there to prove
    // that the install merges its entry instead of rewriting the file.
    std::ofstream(clientConfig) << R"({"theme": "dark", "mcpServers": {"other": {"command": "/bin/true"}}})";
    IntegrationsModel model(appServices());
    model.refreshOnAppear();
    EXPECT_EQ(model.mcpStatus(), McpStatus::notSetUp);
    EXPECT_TRUE(model.claudeStatus().claudeInstalled);
    EXPECT_FALSE(model.claudeStatus().registered);

    // Cancelling the explanation changes nothing.
    model.startAssistantClientInstall();
    alerts.answer(1);
    EXPECT_FALSE(server);
    EXPECT_FALSE(model.serverEnabled());

    model.startAssistantClientInstall();
    EXPECT_EQ(alerts.answer(0), "Set up Claude Desktop?");
    ASSERT_TRUE(server);
    EXPECT_TRUE(model.serverEnabled());
    const std::string token = model.token();
    EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}")));
    // Reads through a newly made store object, so the token must really have reached the secret
    // store and not just the vault's memory.
    EXPECT_EQ(trovix::api::SecretStoreApiTokenStore().read(), token);
    EXPECT_EQ(model.mcpStatus(), McpStatus::ready);
    ASSERT_EQ(alerts.open.size(), 1u) << "only the restart notice, no quit question";
    EXPECT_EQ(alerts.open.front().alert.informativeText, trovix::mcp::ClaudeDesktopInstaller::restartNotice);
    alerts.answer(0);

    const auto written = nlohmann::json::parse(readText(clientConfig));
    EXPECT_EQ(written["theme"], "dark");
    EXPECT_EQ(written["mcpServers"]["other"]["command"], "/bin/true");
    EXPECT_EQ(written["mcpServers"]["trovix"]["env"]["TRVX_TOKEN"], token);
    // The entry must carry the port actually bound, which can differ from the configured one when
    // a default port was taken.
    EXPECT_EQ(written["mcpServers"]["trovix"]["env"]["TRVX_PORT"], std::to_string(server->actualPort()));
    struct stat info {};
    ASSERT_EQ(::stat(clientConfig.c_str(), &info), 0);
    // The file now contains the token, so only its owner may read or write it. The mask drops the
    // file type bits, leaving the permissions to compare.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(model.claudeStatus(), (trovix::mcp::ClaudeDesktopStatus{true, true, true}));
    EXPECT_EQ(status(token), 200);

    // The running server switches tokens without a restart: the old one gets 401 at once and the
    // new one 200. The client file still holds the old token, so the entry stays registered but
    // its last status flag turns false.
    model.generateToken();
    EXPECT_NE(model.token(), token);
    EXPECT_EQ(status(token), 401);
    EXPECT_EQ(status(model.token()), 200);
    EXPECT_EQ(model.claudeStatus(), (trovix::mcp::ClaudeDesktopStatus{true, true, false}));

    // Removal asks nothing first; the single alert is the restart notice.
    model.removeAssistantClientEntry();
    ASSERT_EQ(alerts.open.size(), 1u);
    EXPECT_EQ(alerts.open.front().alert.informativeText, trovix::mcp::ClaudeDesktopInstaller::restartNotice);
    alerts.answer(0);
    EXPECT_FALSE(model.claudeStatus().registered);
    EXPECT_FALSE(nlohmann::json::parse(readText(clientConfig))["mcpServers"].contains("trovix"));
}

// The JSON is cut off in the middle of an object. The install reports this and keeps the file byte
// for byte, because rewriting it could lose the user's other entries. The server was prepared
// before the file was read, so it stays enabled.
TEST_F(IntegrationsEndToEndTest, aDamagedClientFileIsLeftAloneWithTheErrorAlert) {
    const std::string damaged = "{\"mcpServers\": {";
    std::ofstream(clientConfig) << damaged;
    IntegrationsModel model(appServices());
    model.refreshOnAppear();
    model.startAssistantClientInstall();
    alerts.answer(0);
    ASSERT_EQ(alerts.open.size(), 1u);
    EXPECT_EQ(alerts.open.front().alert.messageText, "Claude Desktop");
    EXPECT_EQ(alerts.open.front().alert.informativeText,
              trovix::mcp::ClaudeDesktopError::configInvalidJson().what());
    EXPECT_EQ(readText(clientConfig), damaged);
    EXPECT_TRUE(model.serverEnabled()) << "the server stays prepared";
}

TEST_F(IntegrationsEndToEndTest, figuresCountRefusedTokensAndOriginsButNotNotifications) {
    IntegrationsModel model(appServices());
    model.ensureServerRunning();
    ASSERT_TRUE(server);
    // Without an id this is a JSON-RPC notification, which expects no result, hence the 202 below.
    const std::string body = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
    // The extra text goes between the fixed headers, so it must be empty or consist of whole
    // header lines, each with its own line ending.
    auto post = [&](const std::string& token, const std::string& extra) {
        return testsupport::rawHttpExchange(server->actualPort(),
                                            "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                                                "\r\nContent-Type: application/json\r\nAccept: application/json, "
                                                "text/event-stream\r\n" + extra + "Content-Length: " +
                                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body)
            .status;
    };
    const QLocale english(QLocale::English);
    // Cutting at the first colon and space drops the label and leaves the four figures: requests,
    // tool calls, refused and errors.
    auto figures = [&] { return model.mcpDiagnosticsSummary(english).section(QStringLiteral(": "), 1).toStdString(); };
    EXPECT_EQ(figures(), "0 / 0 / 0 / 0");
    // Every POST counts as a request; the notification counter stays out.
    EXPECT_EQ(post(model.token(), ""), 202);
    EXPECT_EQ(figures(), "1 / 0 / 0 / 0");
    // Has the length and alphabet of a real token but isn't the current one. The request is
    // counted and so is a refusal, giving 2 and 1.
    EXPECT_EQ(post(std::string(64, '0'), ""), 401);
    EXPECT_EQ(figures(), "2 / 0 / 1 / 0");
    // The token is right here, so it is the foreign Origin header that brings the 403. It raises
    // the errors figure and leaves refused at 1.
    EXPECT_EQ(post(model.token(), "Origin: https://evil.example\r\n"), 403);
    EXPECT_EQ(figures(), "3 / 0 / 1 / 1");
    ASSERT_TRUE(model.lastMcpEventLine());
}

} // namespace
