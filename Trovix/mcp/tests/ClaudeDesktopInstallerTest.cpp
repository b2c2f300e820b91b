// The assistant client's configuration file, edited for real under a fresh
// home: created, merged, refused when damaged, followed through links, and
// kept private.
#include "Trovix/mcp/ClaudeDesktopInstaller.hpp"

#include "Platform/SettingsStore.hpp"
#include "TestSupport/SourceTree.hpp"
#include "TestSupport/TempHome.hpp"
#include "TestSupport/Unprivileged.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <set>
#include <sys/stat.h>

namespace trovix::mcp {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Case = ClaudeDesktopErrorCase;

// failureOf searches error messages for this text, so it has to be something that no path or
// wording contains by chance.
const std::string token = "secret-token-1";
constexpr int port = 44477;

// The stream is a temporary that closes at the end of its statement, so the bytes are on file
// before the mode changes. The chmod is needed because the umask trims the mode of a new file and
// an existing file keeps its old one; it also allows modes such as 0400 that would forbid the
// writing itself.
void writeText(const fs::path& path, const std::string& text, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Follows links, so a linked configuration reports the mode of its target. The mask drops the file
// type bits: a regular file's 0100600 becomes 0600.
mode_t modeOf(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// A file renamed over the old one brings its own inode, while an untouched file keeps the one it
// had. That tells a rewrite from no write even where the bytes would be equal.
ino_t inodeOf(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_ino;
}

// Hidden names are included, as directory_iterator skips only the dot and dot-dot entries, so a
// leftover temporary file shows up whatever it is called.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) names.insert(item.path().filename().string());
    return names;
}

// What a caught failure of `action` was, or nothing when it succeeded.
std::optional<Case> failureOf(const std::function<void()>& action) {
    // Only ClaudeDesktopError is turned into a case; an exception of another type passes through
    // to the caller instead of counting as an expected failure.
    try {
        action();
    } catch (const ClaudeDesktopError& e) {
        // Checked here so that each test that provokes a failure through this helper also proves
        // that its message keeps the token out.
        EXPECT_EQ(std::string(e.what()).find(token), std::string::npos) << "the token leaked into: " << e.what();
        return e.errorCase;
    }
    return std::nullopt;
}

class ClaudeDesktopInstallerTest : public ::testing::Test {
protected:
    // The client counts as installed when the folder of its configuration exists, so the folder is
    // made here while the file itself is left absent.
    ClaudeDesktopInstallerTest() {
        fs::create_directories(folder);
        fs::create_directories(home.scratch());
    }

    // The port is written as text, "44477" and not 44477; isRegistered treats an entry with the
    // number as out of date.
    json entry() const {
        return {{"command", testsupport::trovixMcpProgram().string()},
                {"env", {{"TRVX_PORT", std::to_string(port)}, {"TRVX_TOKEN", token}}}};
    }
    // The file as the installer must write it: pretty-printed, keys sorted.
    static std::string formatted(const json& config) { return config.dump(2) + "\n"; }

    // Members are initialized from top to bottom: folder needs home, file needs folder and
    // installer needs file, so this order must stay.
    testsupport::TempHome home;
    fs::path folder = home.home() / ".config" / "Claude";
    fs::path file = folder / "claude_desktop_config.json";
    ClaudeDesktopInstaller installer{file, testsupport::trovixMcpProgram()};
};

// Each row starts from an empty folder, arranges its own state, runs install and compares the file
// byte for byte. A refusal must leave the old bytes exactly as they were.
TEST_F(ClaudeDesktopInstallerTest, installMergesOurEntryOrLeavesTheFileAlone) {
    // Mixed value types and a nested array show that foreign members survive the round trip. The
    // rows write this compactly with dump(), so a rewritten file, which is indented, can't be
    // mistaken for an untouched one.
    const json others = {{"globalShortcut", "Ctrl+Space"},
                         {"mcpServers", {{"files", {{"command", "/usr/bin/files-mcp"}, {"args", {"--root", "/srv"}}}}}},
                         {"zeta", {{"nested", {3, 2.5, nullptr, true}}}}};
    json merged = others;
    merged["mcpServers"]["trovix"] = entry();
    // Cut off in the middle of our own entry. Such a file must not be taken for an empty
    // configuration, or the user's other servers would be lost.
    const std::string damaged = "{\"mcpServers\": {\"trovix\": ";
    // Valid JSON, but without an object at the top there is no place for a member, so it is
    // refused like damaged text.
    const std::string array = "[{\"mcpServers\":{}}]";

    struct Row {
        std::string name;
        std::function<void()> arrange;
        std::optional<Case> failure;
        std::optional<std::string> after;  ///< the file's bytes afterwards; nothing: no file
    };
    // Odd content is handled in three ways: an empty file counts as an empty configuration, an
    // mcpServers that is no object is replaced by one, and a top level that doesn't parse or is no
    // object is refused. The read-only row shows that the file's own mode is respected, although a
    // writable folder would allow replacing the file by a rename.
    const std::vector<Row> rows{
        {"no file", [] {}, std::nullopt, formatted({{"mcpServers", {{"trovix", entry()}}}})},
        {"empty file", [&] { writeText(file, ""); }, std::nullopt, formatted({{"mcpServers", {{"trovix", entry()}}}})},
        {"other members and servers, readable by all before",
         [&] { writeText(file, others.dump(), 0644); }, std::nullopt, formatted(merged)},
        {"an older entry of ours with members we no longer write",
         [&] {
             // The old entry is replaced as a whole, not merged member by member: the expected
             // text is the same as in the row before, so args must be gone.
             json old = others;
             old["mcpServers"]["trovix"] = {{"command", "/old/trovix-mcp"}, {"args", {"-v"}}, {"env", {{"TRVX_TOKEN", "old"}}}};
             writeText(file, old.dump());
         },
         std::nullopt, formatted(merged)},
        {"mcpServers of another type",
         [&] { writeText(file, R"({"mcpServers":"none","a":1})"); }, std::nullopt,
         formatted({{"a", 1}, {"mcpServers", {{"trovix", entry()}}}})},
        {"damaged file", [&] { writeText(file, damaged); }, Case::configInvalidJson, damaged},
        {"a JSON array", [&] { writeText(file, array); }, Case::configInvalidJson, array},
        {"folder that takes no new files",
         [&] { ::chmod(folder.c_str(), 0500); }, Case::accessDenied, std::nullopt},
        {"writable file in a folder that takes no new files",
         [&] {
             // The file has to be written before the folder is locked, as creating it needs write
             // permission there. Install then fails although the file itself is writable, because
             // it puts its new version into the folder first.
             writeText(file, others.dump(), 0600);
             ::chmod(folder.c_str(), 0500);
         },
         Case::accessDenied, others.dump()},
        {"read-only file", [&] { writeText(file, others.dump(), 0400); }, Case::accessDenied, others.dump()},
    };
    // Permission bits bind only without root's powers.
    testsupport::runUnprivileged([&] {
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            // Depends on the mode being set back to 0700 after the previous row's install: in a
            // folder with mode 0500 the entries could not be deleted.
            fs::remove_all(folder);
            fs::create_directories(folder);
            row.arrange();
            EXPECT_EQ(failureOf([&] { installer.install(token, port); }), row.failure);
            ::chmod(folder.c_str(), 0700);
            // Rows without expected bytes had no file to begin with, so a failed install must not
            // have created one.
            if (!row.after) {
                EXPECT_FALSE(fs::exists(file));
                continue;
            }
            EXPECT_EQ(readText(file), *row.after);
            // The file now holds the token, so success narrows it to its owner even where it was
            // 0644 before. Failed rows arrange different modes and are not compared.
            if (!row.failure) {
                EXPECT_EQ(modeOf(file), 0600u);
            }
            // Holds for refused installs too: whatever was created on the way has to be cleaned
            // up.
            EXPECT_EQ(namesIn(folder), std::set<std::string>{"claude_desktop_config.json"}) << "temporary file left";
        }
    });
}

// Rows with two faults at once show the order of the checks: with an empty token as well, the
// missing client or bridge is still what gets reported.
TEST_F(ClaudeDesktopInstallerTest, installChecksClientBridgeAndTokenFirst) {
    const ClaudeDesktopInstaller noBridge{file, home.scratch() / "trovix-mcp"};
    // Mode 0644 has no execute bit, so this bridge exists but can't be run, which counts as
    // missing.
    writeText(home.scratch() / "not-executable", "#!/bin/sh\n", 0644);
    const ClaudeDesktopInstaller plainFileBridge{file, home.scratch() / "not-executable"};
    // The fixture creates only the Claude folder, so the parent of this path doesn't exist.
    const ClaudeDesktopInstaller noClient{home.home() / ".config" / "Absent" / "claude_desktop_config.json",
                                          testsupport::trovixMcpProgram()};
    struct Row {
        std::string name;
        const ClaudeDesktopInstaller* installer;
        std::string token;
        Case failure;
    };
    const std::vector<Row> rows{
        {"client missing, token empty", &noClient, "", Case::claudeNotInstalled},
        {"bridge missing, token empty", &noBridge, "", Case::bridgeBinaryMissing},
        {"bridge not executable", &plainFileBridge, token, Case::bridgeBinaryMissing},
        {"token empty", &installer, "", Case::tokenMissing},
    };
    testsupport::runUnprivileged([&] {
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            EXPECT_EQ(failureOf([&] { row.installer->install(row.token, port); }), row.failure);
            EXPECT_FALSE(fs::exists(file));
        }
    });
    std::string text;
    // failureOf returns just the case, so the message is caught by hand. If install didn't throw,
    // text would stay empty and the comparison below would fail.
    try {
        noBridge.install(token, port);
    } catch (const ClaudeDesktopError& e) {
        text = e.what();
    }
    EXPECT_EQ(text, "The MCP bridge binary is missing at " + (home.scratch() / "trovix-mcp").string() +
                        ". Rebuild the app with the MCP bridge build phase.");
}

TEST_F(ClaudeDesktopInstallerTest, aLinkedConfigurationIsUpdatedWhereItLivesAndStaysLinked) {
    const fs::path dotfiles = home.scratch() / "dotfiles";
    fs::create_directories(dotfiles);
    const fs::path target = dotfiles / "claude.json";
    writeText(target, R"({"theme":"dark"})", 0644);
    // A relative target is resolved from the link's own folder: three steps up from
    // home/.config/Claude is the parent of home, where scratch lies.
    fs::create_symlink("../../../scratch/dotfiles/claude.json", file);  // relative, as dotfile managers make them
    // exists follows the link, so this stops the test if the relative path misses its target and
    // the rest would prove nothing.
    ASSERT_TRUE(fs::exists(file));

    installer.install(token, port);
    // Renaming a new file over the link's own path would have turned it into a regular file and
    // left the target outdated.
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(readText(target), formatted({{"mcpServers", {{"trovix", entry()}}}, {"theme", "dark"}}));
    EXPECT_EQ(modeOf(target), 0600u);
    // The temporary file belongs beside the target, not beside the link, so this is the folder to
    // search for leftovers.
    EXPECT_EQ(namesIn(dotfiles), std::set<std::string>{"claude.json"});
    EXPECT_EQ(installer.isRegistered(token, port), (ClaudeDesktopStatus{true, true, true}));

    installer.remove();
    EXPECT_TRUE(fs::is_symlink(file));
    // Taking out the only server takes the emptied mcpServers object with it.
    EXPECT_EQ(readText(target), formatted({{"theme", "dark"}}));

    // A link to itself leads nowhere: no entry, and nothing is written.
    fs::remove(file);
    // Resolving this path ends in a loop error and not in a missing file, so install has to report
    // accessDenied instead of creating the file.
    fs::create_symlink(file.filename(), file);
    EXPECT_EQ(installer.isRegistered(token, port), (ClaudeDesktopStatus{true, false, false}));
    EXPECT_EQ(failureOf([&] { installer.install(token, port); }), Case::accessDenied);
    EXPECT_TRUE(fs::is_symlink(file));
}

// The inode shows whether remove wrote at all: where there is no entry of ours, the file must keep
// its bytes and its formatting.
TEST_F(ClaudeDesktopInstallerTest, removeTakesOnlyOurEntry) {
    const json otherServer = {{"command", "/usr/bin/files-mcp"}};
    struct Row {
        std::string name;
        std::string before;
        std::optional<Case> failure;
        std::string after;
        bool rewritten;
    };
    const std::vector<Row> rows{
        {"ours is the only server", json{{"a", 1}, {"mcpServers", {{"trovix", entry()}}}}.dump(), std::nullopt,
         formatted({{"a", 1}}), true},
        {"other servers stay", json{{"mcpServers", {{"trovix", entry()}, {"files", otherServer}}}}.dump(),
         std::nullopt, formatted({{"mcpServers", {{"files", otherServer}}}}), true},
        {"no mcpServers: not written", R"({"b": 2})", std::nullopt, R"({"b": 2})", false},
        {"mcpServers of another type: not written", R"({"mcpServers": 7})", std::nullopt, R"({"mcpServers": 7})",
         false},
        {"damaged file", "{{", Case::configInvalidJson, "{{", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        writeText(file, row.before);
        // Taken after writeText, which truncates and refills an existing file in place. The new
        // version is created while the old one still exists, so the two can't share a number.
        const ino_t before = inodeOf(file);
        EXPECT_EQ(failureOf([&] { installer.remove(); }), row.failure);
        EXPECT_EQ(readText(file), row.after);
        EXPECT_EQ(inodeOf(file) != before, row.rewritten);
    }

    // Without a file or a folder for it there is nothing to remove.
    fs::remove_all(folder);
    // Removing from nothing succeeds, and must not create the folder, which would make the client
    // look installed.
    EXPECT_EQ(failureOf([&] { installer.remove(); }), std::nullopt);
    EXPECT_FALSE(fs::exists(folder));
}

// The three flags are: the client's folder exists, an entry of ours exists, and that entry matches
// the present command, port and token. Unreadable content gives no entry instead of an exception.
TEST_F(ClaudeDesktopInstallerTest, statusTellsRegisteredFromCurrent) {
    json stale = entry();
    stale["env"]["TRVX_PORT"] = port;  // a number, not the text install writes
    // Only the members that install writes are compared, so additions by the user leave the entry
    // current.
    json extra = entry();
    extra["args"] = {"-v"};
    extra["env"]["DEBUG"] = "1";
    struct Row {
        std::string name;
        std::optional<std::string> content;  ///< nothing: no file
        std::string token;
        int port;
        ClaudeDesktopStatus status;
    };
    const auto with = [](const json& ours) { return json{{"mcpServers", {{"trovix", ours}}}}.dump(); };
    // An entry of any type counts as registered, even the text "x", but it is current only if it
    // matches. If mcpServers is no object there is no entry, although the array contains our name.
    const std::vector<Row> rows{
        {"no file", std::nullopt, token, port, {true, false, false}},
        {"empty file", "", token, port, {true, false, false}},
        {"current entry", with(entry()), token, port, {true, true, true}},
        {"extra members don't matter", with(extra), token, port, {true, true, true}},
        {"no token now", with(entry()), "", port, {true, true, false}},
        {"another token now", with(entry()), "other", port, {true, true, false}},
        {"another port now", with(entry()), token, port + 1, {true, true, false}},
        {"port as a number", with(stale), token, port, {true, true, false}},
        {"entry of another type", with("x"), token, port, {true, true, false}},
        {"mcpServers of another type", R"({"mcpServers":["trovix"]})", token, port, {true, false, false}},
        {"damaged file", "{\"mcpServers\":", token, port, {true, false, false}},
        {"a JSON array", "[]", token, port, {true, false, false}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears the previous row's file for the row that wants none; removing an absent file is
        // no error.
        fs::remove(file);
        if (row.content) writeText(file, *row.content);
        EXPECT_EQ(installer.isRegistered(row.token, row.port), row.status);
    }
    fs::remove_all(folder);
    EXPECT_EQ(installer.isRegistered(token, port), (ClaudeDesktopStatus{false, false, false}));
}

TEST_F(ClaudeDesktopInstallerTest, configurationPlaceIsASetting) {
    platform::SettingsStore settings(home.scratch() / "defaults.json");
    // Nothing is stored under the key yet, so this is the default place.
    EXPECT_EQ(ClaudeDesktopInstaller::configPath(settings), file);  // XDG_CONFIG_HOME is home/.config here
    settings.set(ClaudeDesktopInstaller::configPathKey, "~/elsewhere/claude.json");
    // A leading tilde is expanded to the home folder, while the absolute path below is taken
    // unchanged.
    EXPECT_EQ(ClaudeDesktopInstaller::configPath(settings), home.home() / "elsewhere" / "claude.json");
    settings.set(ClaudeDesktopInstaller::configPathKey, "/srv/claude/config.json");
    EXPECT_EQ(ClaudeDesktopInstaller::configPath(settings), fs::path("/srv/claude/config.json"));
    EXPECT_EQ(ClaudeDesktopInstaller::standard(settings).bundledBridgeUrl().filename(), "trovix-mcp");
}

} // namespace
} // namespace trovix::mcp
