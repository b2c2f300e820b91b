// The API token: how it is made, where it is kept, and the one-time move of
// a token that older versions kept in the settings.
#include "Trovix/api/server/ApiTokenVault.hpp"

#include "Platform/Paths.hpp"
#include "TestSupport/FileBytes.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/api/server/ApiLog.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <set>

namespace trovix::api {
namespace {

/// A store whose writes can be made to fail.
class FlakyStore final : public ApiTokenStore {
public:
    // A plain copy of the field, so a test can set `token` beforehand to play a store that already
    // holds one.
    std::optional<std::string> read() override { return token; }
    bool write(const std::string& value) override {
        // Counted before the failure check, so a refused attempt shows up too and 0 means that no
        // write was even tried.
        ++writes;
        if (failWrites) return false;
        token = value;
        return true;
    }
    std::optional<std::string> token;
    bool failWrites = false;
    int writes = 0;
};

// Runs the vault against settings and a secrets file in a temporary home, and collects what it
// logs as "category: text". Tests use either the file-backed store or the `FlakyStore` in memory.
class ApiTokenVaultTest : public ::testing::Test {
protected:
    ApiTokenVaultTest() {
        setApiLogSink([this](ApiLogLevel, std::string_view category, std::string_view text) {
            logs.push_back(std::string(category) + ": " + std::string(text));
        });
    }
    // The sink captures `this`, so it has to be gone before `logs` is destroyed; a destructor body
    // runs ahead of the members' destruction.
    ~ApiTokenVaultTest() override { setApiLogSink({}); }

    // Declared first because members are built in this order: the home must exist before
    // `settingsFile()` is asked for its path.
    testsupport::TempHome home;
    platform::SettingsStore settings{platform::paths::settingsFile()};
    // Shared, so the test can look into the store while a vault uses it, and a second vault can be
    // put on the same store.
    std::shared_ptr<FlakyStore> store = std::make_shared<FlakyStore>();
    std::vector<std::string> logs;
};

TEST_F(ApiTokenVaultTest, generatedTokensAre64LowerCaseHexDigitsAndDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        const auto token = ApiTokenVault::generateToken();
        // Has to stop the test on an empty result, since the lines below dereference the token.
        ASSERT_TRUE(token);
        EXPECT_EQ(token->size(), 64u);
        EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos) << *token;
        seen.insert(*token);
    }
    // The set drops duplicates, so one repeated token among the 8 would leave a size of 7.
    EXPECT_EQ(seen.size(), 8u);
}

TEST_F(ApiTokenVaultTest, keepsTheTokenInTheSecretStoreUnderItsServiceAndAccount) {
    ApiTokenVault vault(std::make_shared<SecretStoreApiTokenStore>(), settings);
    EXPECT_FALSE(vault.currentToken());
    const auto token = vault.ensureToken();
    ASSERT_TRUE(token);
    EXPECT_EQ(vault.ensureToken(), token) << "an existing token is kept";

    std::ifstream file(platform::paths::secretsFile());
    const auto stored = nlohmann::json::parse(file);
    // The file nests the account `api` under the service name; renaming either would leave stored
    // tokens unfound.
    EXPECT_EQ(stored["software.velmar.trovix.apiserver.token"]["api"], *token);
    // A new process reads it back.
    ApiTokenVault later(std::make_shared<SecretStoreApiTokenStore>(), settings);
    EXPECT_EQ(later.currentToken(), token);
    EXPECT_NE(later.replaceToken(), token);
}

TEST_F(ApiTokenVaultTest, aDamagedSecretStoreGivesANewTokenAndIsKept) {
    const auto file = platform::paths::secretsFile();
    // An `ofstream` creates the file but not its directories.
    std::filesystem::create_directories(file.parent_path());
    // Cut off inside the string value: service and account can be made out, yet the text isn't
    // valid JSON.
    const std::string damaged = R"({"software.velmar.trovix.apiserver.token": {"api": "0123)";
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // vault reads them.
    std::ofstream(file) << damaged;

    ApiTokenVault vault(std::make_shared<SecretStoreApiTokenStore>(), settings);
    EXPECT_FALSE(vault.currentToken());
    const auto token = vault.ensureToken();
    ASSERT_TRUE(token);
    // A fresh store object has to read the token from the file, which shows that the new token
    // replaced the damaged content.
    EXPECT_EQ(ApiTokenVault(std::make_shared<SecretStoreApiTokenStore>(), settings).currentToken(), token);
    const auto kept = testsupport::damagedCopies(file);
    ASSERT_EQ(kept.size(), 1u);
    // The copy is byte for byte the old content, so nothing in it is lost when the new token is
    // written.
    EXPECT_EQ(testsupport::fileBytes(kept[0]), damaged);
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs[0], "ApiTokenVault: Token nicht lesbar (secret store is damaged: " + file.string() + ")");
}

TEST_F(ApiTokenVaultTest, aStoreThatCantBeReadIsLoggedOnceNotAtEveryRead) {
    // While the vault holds no token, the token check asks the store at every
    // request, and any client that reaches the port can send requests.
    const auto file = platform::paths::secretsFile();
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "{damaged";
    ApiTokenVault vault(std::make_shared<SecretStoreApiTokenStore>(), settings);
    for (int i = 0; i < 100; ++i) EXPECT_FALSE(vault.currentToken());
    EXPECT_EQ(logs, (std::vector<std::string>{
                        "ApiTokenVault: Token nicht lesbar (secret store is damaged: " + file.string() + ")"}));
    // Once a read succeeded, a later failure is said again.
    std::ofstream(file, std::ios::trunc) << "{}";
    // `{}` parses but holds no token: the result is empty as before, yet it counts as a successful
    // read and arms the log again.
    EXPECT_FALSE(vault.currentToken());
    std::ofstream(file, std::ios::trunc) << "{damaged";
    EXPECT_FALSE(vault.currentToken());
    // One line for the first 100 failures, none for `{}`, one for the new failure.
    EXPECT_EQ(logs.size(), 2u);
}

TEST_F(ApiTokenVaultTest, movesAnOldSettingsTokenIntoTheStoreOnce) {
    settings.set(SettingsKeys::apiServerTokenKey, "old-token");
    ApiTokenVault vault(store, settings);
    EXPECT_EQ(vault.currentToken(), "old-token");
    EXPECT_EQ(store->token, "old-token");
    EXPECT_FALSE(settings.hasValue(SettingsKeys::apiServerTokenKey));
    EXPECT_EQ(logs, (std::vector<std::string>{"ApiTokenVault: API-Token aus den Einstellungen in die Keychain uebernommen"}));
}

TEST_F(ApiTokenVaultTest, aTokenAlreadyInTheStoreWinsOverTheOldSetting) {
    store->token = "stored-token";
    settings.set(SettingsKeys::apiServerTokenKey, "old-token");
    ApiTokenVault vault(store, settings);
    EXPECT_EQ(vault.currentToken(), "stored-token");
    // The old setting is dropped without copying it, so it can't overwrite the stored token.
    EXPECT_EQ(store->writes, 0);
    EXPECT_FALSE(settings.hasValue(SettingsKeys::apiServerTokenKey));
}

TEST_F(ApiTokenVaultTest, aFailedMoveKeepsTheOldTokenWorkingAndTriesAgainNextTime) {
    settings.set(SettingsKeys::apiServerTokenKey, "old-token");
    store->failWrites = true;
    {
        ApiTokenVault vault(store, settings);
        EXPECT_EQ(vault.currentToken(), "old-token");
        EXPECT_TRUE(settings.hasValue(SettingsKeys::apiServerTokenKey));
        EXPECT_EQ(logs.back(), "ApiTokenVault: Token-Umzug in die Keychain fehlgeschlagen — alter Eintrag bleibt vorerst");

        // A failed store of a new token changes nothing.
        EXPECT_FALSE(vault.replaceToken());
        EXPECT_EQ(vault.currentToken(), "old-token");
    }
    store->failWrites = false;
    // A second vault over the same store and settings plays the next start; with writes working
    // again, the move goes through.
    ApiTokenVault nextStart(store, settings);
    EXPECT_EQ(nextStart.currentToken(), "old-token");
    EXPECT_EQ(store->token, "old-token");
    EXPECT_FALSE(settings.hasValue(SettingsKeys::apiServerTokenKey));
}

TEST_F(ApiTokenVaultTest, storingANewTokenRemovesTheOldSetting) {
    ApiTokenVault vault(store, settings);
    // Reads while no old setting exists, so the entry added next appears after the vault has
    // already looked once.
    EXPECT_FALSE(vault.currentToken());
    settings.set(SettingsKeys::apiServerTokenKey, "left-behind");
    EXPECT_EQ(vault.setToken("fresh"), "fresh");
    EXPECT_EQ(vault.currentToken(), "fresh");
    EXPECT_FALSE(settings.hasValue(SettingsKeys::apiServerTokenKey));
}

} // namespace
} // namespace trovix::api
