#pragma once
// ClaudeDesktopInstaller — registers the bridge program `trovix-mcp` in the
// configuration file of the desktop assistant client Claude Desktop, so that
// the client starts the bridge and reaches /mcp through it.
//
// The configuration file (default $XDG_CONFIG_HOME/Claude/claude_desktop_config.json,
// i.e. ~/.config/Claude/…; the setting "claudeDesktopConfigPathKey" names
// another, a leading "~/" meaning the home folder) is a JSON object owned by
// the client. We touch only our entry under "mcpServers":
//
//   "mcpServers": { "trovix": { "command": "<bridge path>",
//                               "env": { "TRVX_PORT": "<port>", "TRVX_TOKEN": "<token>" } } }
//
// Every other member and every other server entry is written back unchanged;
// the file is pretty-printed with sorted keys and unescaped slashes.
//
// Rules:
//  (1) The file holds the API token: it is written with mode 0600 (also when
//      it was wider before), through a private temporary file in the same
//      folder renamed into place, so neither a crash nor a failed write leaves
//      a torn file or a moment where the token is readable by others.
//  (2) A file that is not a JSON object is never written over: install and
//      remove stop with configInvalidJson, and the status reports no entry.
//  (3) A symbolic link at the configuration path is followed: the file it
//      points to is replaced and the link stays.
//  (4) The token never appears in an error text or a log line.
//  (5) The client counts as installed when the folder of the configuration
//      file exists (the client creates it at its first start).
//
// Keeps no state in memory; any thread, but two writers of one file must not
// run at once (the integrations pane calls it from the main thread).

#include "Platform/SettingsStore.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace trovix::mcp {

enum class ClaudeDesktopErrorCase {
    bridgeBinaryMissing,
    configReadFailed,
    configWriteFailed,
    claudeNotInstalled,
    tokenMissing,
    accessDenied,
    configInvalidJson,
};

/// A failure of install or remove; what() is the text the pane shows.
struct ClaudeDesktopError : std::runtime_error {
    ClaudeDesktopError(ClaudeDesktopErrorCase errorCase, const std::string& errorDescription)
        : std::runtime_error(errorDescription), errorCase(errorCase) {}

    static ClaudeDesktopError bridgeBinaryMissing(const std::string& path);
    /// `underlying`: the reason of the failed read, or nothing when unknown.
    static ClaudeDesktopError configReadFailed(const std::optional<std::string>& underlying);
    static ClaudeDesktopError configWriteFailed(const std::optional<std::string>& underlying);
    static ClaudeDesktopError claudeNotInstalled();
    static ClaudeDesktopError tokenMissing();
    static ClaudeDesktopError accessDenied();
    static ClaudeDesktopError configInvalidJson();

    ClaudeDesktopErrorCase errorCase;
};

struct ClaudeDesktopStatus {
    bool claudeInstalled = false;
    bool registered = false;
    bool entryUpToDate = false;

    bool operator==(const ClaudeDesktopStatus&) const = default;
};

class ClaudeDesktopInstaller {
public:
    static constexpr std::string_view serverKey = "trovix";
    static constexpr std::string_view bridgeBinaryName = "trovix-mcp";
    /// The setting that names the configuration file; absent or empty means the default.
    static constexpr std::string_view configPathKey = "claudeDesktopConfigPathKey";

    /// An installer for the configuration file `configFile` and the bridge at `bridgeProgram`.
    ClaudeDesktopInstaller(std::filesystem::path configFile, std::filesystem::path bridgeProgram);

    /// The installer of this program: the file named by `settings` and the
    /// bridge beside the running program.
    static ClaudeDesktopInstaller standard(const platform::SettingsStore& settings);
    /// The configuration file named by `settings`, "~/" expanded, or the default.
    static std::filesystem::path configPath(const platform::SettingsStore& settings);

    /// What the pane shows. Never fails: a file that can't be read or parsed
    /// counts as holding no entry.
    ClaudeDesktopStatus isRegistered(std::string_view token, int port) const;
    /// Adds our entry or replaces it whole. Throws ClaudeDesktopError
    /// (claudeNotInstalled, bridgeBinaryMissing, tokenMissing, accessDenied,
    /// configReadFailed, configInvalidJson, configWriteFailed — checked in this
    /// order); the file is then unchanged.
    void install(std::string_view token, int port) const;
    /// Removes our entry, and "mcpServers" when it is left empty; writes
    /// nothing when the file holds no "mcpServers" object or there is no file
    /// and no folder for it. Throws as install does from accessDenied on.
    void remove() const;

    /// The path the entry's "command" holds.
    const std::filesystem::path& bundledBridgeUrl() const { return bridgeProgram; }
    bool isClaudeInstalled() const;

    /// Whether `entry` is exactly what install would write now (other members
    /// of the entry or of its "env" don't matter; an empty token never matches).
    static bool isEntryUpToDate(const nlohmann::json* entry, const std::string& bridgePath, std::string_view token,
                                int port);

    /// The notice shown after a change: the client reads its configuration
    /// only when it starts.
    static constexpr std::string_view restartNotice =
        "Quit and reopen Claude Desktop so that it picks up the change.";

private:
    std::filesystem::path configFile;
    std::filesystem::path bridgeProgram;
};

} // namespace trovix::mcp
