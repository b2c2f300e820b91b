// ClaudeDesktopInstaller.cpp — reads and rewrites the assistant client's
// configuration file; the file layout is in the header.
#include "Trovix/mcp/ClaudeDesktopInstaller.hpp"

#include "Platform/AtomicFile.hpp"
#include "Platform/Paths.hpp"

#include <nlohmann/json.hpp>

#include <unistd.h>

namespace fs = std::filesystem;
using nlohmann::json;

namespace trovix::mcp {
namespace {

constexpr const char* configFileName = "claude_desktop_config.json";
// install, isRegistered and remove look up this same member, so changing the name would orphan
// entries already written.
constexpr const char* serversMember = "mcpServers";
// The same bound as the kernel's: a longer chain of links is a loop.
constexpr int maxLinkHops = 40;

// The file a chain of symbolic links at `path` ends in (`path` itself when it
// is no link). The target need not exist. A loop is refused as access denied.
fs::path followLinks(fs::path path) {
    // Each round resolves one link, so a returned path is itself no link, and a rename onto it
    // replaces the real file rather than the link.
    for (int hop = 0; hop < maxLinkHops; ++hop) {
        std::error_code ec;
        // The error code is left unread: a path that does not exist has a status that is no link,
        // so it is returned as it stands and a first install can create it.
        if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
        const fs::path target = fs::read_symlink(path, ec);
        if (ec) throw ClaudeDesktopError::accessDenied();
        // A relative target counts from the folder of the link, not from the working directory: a
        // link /a/b/c.json to ../d.json becomes /a/b/../d.json.
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    throw ClaudeDesktopError::accessDenied();
}

// Whether we may read and replace the file ourselves: its folder exists and
// takes new files (the replacement is a temporary file renamed into place),
// and an existing file may be read and written.
bool canAccessConfigDirectly(const fs::path& file) {
    const fs::path folder = file.parent_path();
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return false;
    // Creating and renaming a file needs write and search permission on the folder, whatever the
    // mode of the file itself.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return false;
    // In a writable folder a missing file is no obstacle; asking access() about it would fail and
    // block the first install.
    if (!fs::exists(file, ec)) return true;
    return ::access(file.c_str(), R_OK | W_OK) == 0;
}

// The configuration as an object; a missing or empty file is {}.
json readConfig(const fs::path& file) {
    std::optional<std::string> bytes;
    try {
        bytes = platform::readFileIfPresent(file, platform::maxJsonFileBytes);
    } catch (const platform::FileError& e) {
        throw ClaudeDesktopError::configReadFailed(e.what());
    }
    // An empty file would not parse, so it is treated like a missing one before the parser sees
    // it. A file of only blanks is not empty and ends in configInvalidJson.
    if (!bytes || bytes->empty()) return json::object();
    // With exceptions off, malformed text gives a discarded value, which is no object, so the one
    // check below refuses both broken text and valid JSON such as [1].
    json config = json::parse(*bytes, nullptr, false);
    if (!config.is_object()) throw ClaudeDesktopError::configInvalidJson();
    return config;
}

void writeConfig(const fs::path& file, const json& config) {
    std::string bytes;
    try {
        // dump throws on a string that is not valid UTF-8. The whole text is built before the file
        // is touched, so that failure leaves the old content in place.
        bytes = config.dump(2) + "\n";
    } catch (const json::exception& e) {
        throw ClaudeDesktopError::configWriteFailed(e.what());
    }
    try {
        platform::writeFileAtomically(file, bytes, 0600, platform::ExistingFileMode::replace);
    } catch (const platform::FileError& e) {
        throw ClaudeDesktopError::configWriteFailed(e.what());
    }
}

// The file to work on for a change: links followed, access checked.
fs::path writableConfig(const fs::path& configFile) {
    // The access check must see the resolved target, since its folder takes the temporary file.
    // install reads and writes through the returned path too, which is what keeps the link intact.
    fs::path file = followLinks(configFile);
    if (!canAccessConfigDirectly(file)) throw ClaudeDesktopError::accessDenied();
    return file;
}

std::string describe(const std::optional<std::string>& underlying) {
    return underlying ? *underlying : std::string("unknown error");
}

} // namespace

ClaudeDesktopError ClaudeDesktopError::bridgeBinaryMissing(const std::string& path) {
    return {ClaudeDesktopErrorCase::bridgeBinaryMissing,
            "The MCP bridge binary is missing at " + path + ". Rebuild the app with the MCP bridge build phase."};
}

ClaudeDesktopError ClaudeDesktopError::configReadFailed(const std::optional<std::string>& underlying) {
    return {ClaudeDesktopErrorCase::configReadFailed,
            "Could not read claude_desktop_config.json: " + describe(underlying)};
}

ClaudeDesktopError ClaudeDesktopError::configWriteFailed(const std::optional<std::string>& underlying) {
    return {ClaudeDesktopErrorCase::configWriteFailed,
            "Could not write claude_desktop_config.json: " + describe(underlying)};
}

ClaudeDesktopError ClaudeDesktopError::claudeNotInstalled() {
    return {ClaudeDesktopErrorCase::claudeNotInstalled, "Claude Desktop is not installed on this computer."};
}

ClaudeDesktopError ClaudeDesktopError::tokenMissing() {
    return {ClaudeDesktopErrorCase::tokenMissing,
            "No API server token is set. Enable the API server and generate a token first."};
}

ClaudeDesktopError ClaudeDesktopError::accessDenied() {
    return {ClaudeDesktopErrorCase::accessDenied, "Access to Claude Desktop's config directory was denied."};
}

ClaudeDesktopError ClaudeDesktopError::configInvalidJson() {
    return {ClaudeDesktopErrorCase::configInvalidJson,
            "claude_desktop_config.json is not valid JSON. Please fix it manually or delete it."};
}

ClaudeDesktopInstaller::ClaudeDesktopInstaller(fs::path configFile, fs::path bridgeProgram)
    : configFile(std::move(configFile)), bridgeProgram(std::move(bridgeProgram)) {}

ClaudeDesktopInstaller ClaudeDesktopInstaller::standard(const platform::SettingsStore& settings) {
    return {configPath(settings), platform::paths::executable().parent_path() / bridgeBinaryName};
}

fs::path ClaudeDesktopInstaller::configPath(const platform::SettingsStore& settings) {
    const std::string chosen = settings.stringValue(configPathKey, "");
    if (chosen.empty()) return platform::paths::xdgConfigHome() / "Claude" / configFileName;
    // Both characters are cut: with the slash left, the rest would be an absolute path and
    // operator/ would drop the home folder. "~/x/c.json" becomes x/c.json below home, while "~"
    // alone or "~name/x" passes through as written.
    if (chosen.starts_with("~/")) return platform::paths::home() / chosen.substr(2);
    return chosen;
}

bool ClaudeDesktopInstaller::isClaudeInstalled() const {
    std::error_code ec;
    // This is the folder of the configured path, not of a link's target. The error code overload
    // turns a failed lookup into false instead of an exception.
    return fs::is_directory(configFile.parent_path(), ec);
}

bool ClaudeDesktopInstaller::isEntryUpToDate(const json* entry, const std::string& bridgePath,
                                             std::string_view token, int port) {
    if (!entry || !entry->is_object()) return false;
    const auto command = entry->find("command");
    const auto env = entry->find("env");
    if (command == entry->end() || !command->is_string() || env == entry->end() || !env->is_object()) return false;
    const auto entryToken = env->find("TRVX_TOKEN");
    const auto entryPort = env->find("TRVX_PORT");
    if (entryToken == env->end() || !entryToken->is_string() || entryPort == env->end() || !entryPort->is_string())
        return false;
    // The type checks above must come first because get_ref throws on a value of another type. The
    // port is compared as text, 8080 as "8080", so an entry with a numeric port counts as
    // outdated.
    return command->get_ref<const std::string&>() == bridgePath && !token.empty() &&
           entryToken->get_ref<const std::string&>() == token &&
           entryPort->get_ref<const std::string&>() == std::to_string(port);
}

ClaudeDesktopStatus ClaudeDesktopInstaller::isRegistered(std::string_view token, int port) const {
    if (!isClaudeInstalled()) return {};
    // Starting from {} means that after a failed read the lookup below simply finds nothing.
    json config = json::object();
    try {
        config = readConfig(followLinks(configFile));
    } catch (const ClaudeDesktopError&) {
        // A file we can't read or understand holds no entry we could vouch for.
    }
    const json* entry = nullptr;
    if (auto servers = config.find(serversMember); servers != config.end() && servers->is_object())
        if (auto found = servers->find(serverKey); found != servers->end()) entry = &*found;
    // An entry with an old token, port or path gives registered true and entryUpToDate false, so a
    // stale entry can be told from a missing one.
    return {true, entry != nullptr, isEntryUpToDate(entry, bridgeProgram.string(), token, port)};
}

void ClaudeDesktopInstaller::install(std::string_view token, int port) const {
    if (!isClaudeInstalled()) throw ClaudeDesktopError::claudeNotInstalled();
    // A folder can also pass the X_OK test, hence the second check.
    if (::access(bridgeProgram.c_str(), X_OK) != 0 || !fs::is_regular_file(bridgeProgram))
        throw ClaudeDesktopError::bridgeBinaryMissing(bridgeProgram.string());
    if (token.empty()) throw ClaudeDesktopError::tokenMissing();

    const fs::path file = writableConfig(configFile);
    json config = readConfig(file);
    // operator[] adds a null member when there is none; the next line turns that, or any other
    // non-object, into {}, since indexing a string or number by key would throw.
    json& servers = config[serversMember];
    if (!servers.is_object()) servers = json::object();
    // The assignment drops extra members of our old entry but leaves other servers alone. Each
    // inner list is a pair starting with a string, which makes the library build objects instead
    // of arrays.
    servers[std::string(serverKey)] = {
        {"command", bridgeProgram.string()},
        {"env", {{"TRVX_TOKEN", std::string(token)}, {"TRVX_PORT", std::to_string(port)}}},
    };
    writeConfig(file, config);
}

void ClaudeDesktopInstaller::remove() const {
    const fs::path file = followLinks(configFile);
    std::error_code ec;
    // Without this exit a missing folder would reach canAccessConfigDirectly and be reported as
    // accessDenied, though there is nothing to remove.
    if (!fs::exists(file, ec) && !fs::is_directory(file.parent_path(), ec)) return;  // nothing was ever written
    if (!canAccessConfigDirectly(file)) throw ClaudeDesktopError::accessDenied();
    json config = readConfig(file);
    auto servers = config.find(serversMember);
    if (servers == config.end() || !servers->is_object()) return;
    // An absent key is no error here, and the file is still rewritten below.
    servers->erase(std::string(serverKey));
    // The iterator is still valid because only the nested object changed. A file holding nothing
    // but our entry ends as {} and is not deleted.
    if (servers->empty()) config.erase(servers);
    writeConfig(file, config);
}

} // namespace trovix::mcp
