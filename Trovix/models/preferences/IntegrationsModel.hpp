#pragma once
// The "Integrations" pane's state: the MCP status line, the assistant
// client's registration (Claude Desktop), file transfer through the API, the
// developer section (server switch, port, network reach, token, docs) and
// the troubleshooting section (MCP figures and report), and what the snippet
// sheet shows.
//
// The pane meets the API server only through the settings store, the token
// vault and two reads of the running server (its bound port, 0 while not
// listening, and its bind address). It never builds a server: preparing
// for MCP clients (ensureServerRunning) goes through the application's own
// start, which makes a token first.
//
// Rules:
//  (1) File transfer and network access are written only once the user has
//      confirmed the warning; while it is open the switch shows on but the
//      stored value (which the server reads per request) stays off.
//  (2) A new token comes only from the vault's cryptographic source; when no
//      token can be made or stored, the old one stays valid and tokenNote()
//      says so.
//  (3) The token is never shown in clear (masked() covers it) and never
//      logged; the copy actions hand it over in full.
//  (4) Changing the server or network switch (not by ensureServerRunning)
//      asks to quit: the server reads them only when it starts.
//
// Every question goes through `ask` (the alert host), answered with the
// button position or -1. Main thread.

#include "Platform/Scheduler.hpp"
#include "Trovix/mcp/ClaudeDesktopInstaller.hpp"
#include "Trovix/mcp/McpDiagnostics.hpp"
#include "Trovix/models/preferences/StoredSettings.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaTools/Alerts.hpp"

#include <QLocale>
#include <QObject>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace trovix::api {
class ApiTokenVault;
}

namespace trovix::models::preferences {

struct IntegrationsServices {
    platform::SettingsStore* settings = nullptr;
    api::ApiTokenVault* vault = nullptr;
    api::DiagnosticsCollector* diagnostics = nullptr;
    /// The running server's port, 0 while it does not listen.
    std::function<std::uint16_t()> actualPort;
    /// The running server's bind address ("127.0.0.1" or "0.0.0.0").
    std::function<std::string()> boundHost;
    /// The application's server start (makes a token first).
    std::function<void()> startServer;
    std::function<void()> quitApplication;
    /// Shows an alert; `answered` gets the button position or -1.
    std::function<void(const ula::Alert&, std::function<void(int)>)> ask;
    /// Lets the user choose the client's configuration file, starting in
    /// `folder`; none when cancelled.
    std::function<std::optional<std::filesystem::path>(const std::filesystem::path& folder)> chooseConfigFile;
    /// The local-network IPv4 address, when there is one.
    std::function<std::optional<std::string>()> lanAddress;
    /// The bridge program; empty: the one beside the running program.
    std::filesystem::path bridgeProgram;
};

class IntegrationsModel : public QObject {
    Q_OBJECT
public:
    enum class McpStatus { ready, tokenMissing, notRunning, notSetUp };
    enum class Snippet { http, stdio };

    static constexpr int defaultPort = 44477;
    static constexpr const char* developerExpandedKey = "integrationsDeveloperExpanded";
    static constexpr const char* troubleshootingExpandedKey = "integrationsTroubleshootingExpanded";
    static constexpr double copiedSeconds = 3.0;
    static constexpr double refreshSeconds = 1.0;
    /// The maker's article on connecting AI assistants.
    static constexpr const char* learnMoreAddress = "https://velmar.software/trovix/ai-assistants";

    explicit IntegrationsModel(IntegrationsServices services, QObject* parent = nullptr);
    ~IntegrationsModel() override;

    /// The pane came on screen: token, developer section, registration.
    void refreshOnAppear();

    // --- Status and registration ------------------------------------------------
    McpStatus mcpStatus() const;
    const mcp::ClaudeDesktopStatus& claudeStatus() const { return claude; }
    /// The server's port while it listens, else the configured one.
    int effectivePort() const;
    /// Asks to continue, prepares the server and writes the client's entry.
    void startAssistantClientInstall();
    void removeAssistantClientEntry();
    /// The server on (without the quit question), a token, the listener.
    void ensureServerRunning();

    // --- File transfer ----------------------------------------------------------
    bool fileTransferShown() const { return fileTransferPending || stored(SettingsKeys::apiFileTransferEnabledKey, false); }
    /// The switch is usable only while the server is switched on.
    bool fileTransferAvailable() const { return serverEnabled(); }
    void setFileTransfer(bool on);

    // --- Developer section ------------------------------------------------------
    bool serverEnabled() const { return stored(SettingsKeys::apiServerEnabledKey, false); }
    void setServerEnabled(bool on);
    int port() const;
    /// Stores a port typed by the user: not a whole number leaves it as it
    /// was (false); outside 1024…65535 stores 44477.
    bool setPort(const QString& text);
    bool allowLanShown() const { return allowLanPending || stored(SettingsKeys::apiServerAllowLanKey, false); }
    void setAllowLan(bool on);
    const std::string& token() const { return shownToken; }
    /// Empty, or why the token could not be replaced.
    const QString& tokenNote() const { return note; }
    void generateToken();
    /// http://127.0.0.1:<port>/api/v1/docs while the server listens.
    std::optional<QString> docsUrl() const;
    bool expanded(const char* sectionKey) const { return stored(sectionKey, false); }
    void setExpanded(const char* sectionKey, bool open);

    // --- Snippets ---------------------------------------------------------------
    std::string mcpServerUrl() const;
    std::string snippet(Snippet which) const;
    /// `text` with every occurrence of the token shown as bullets.
    QString masked(const std::string& text) const;
    /// The confirmation beside a copy button; cleared 3 s after the copy.
    bool copied(Snippet which) const { return which == Snippet::http ? httpCopied : stdioCopied; }
    void noteCopied(Snippet which);
    int serverStateTick() const { return tick; }

    // --- Troubleshooting --------------------------------------------------------
    QString mcpDiagnosticsSummary(const QLocale& locale = QLocale()) const;
    std::optional<QString> lastMcpEventLine() const;
    std::string diagnosticsReport() const;
    /// Writes the report to `file` (atomically); a failure shows the error alert.
    void saveDiagnostics(const std::filesystem::path& file);

    /// The pane's error alert.
    void showError(const QString& message);

Q_SIGNALS:
    void changed();

private:
    bool stored(const char* key, bool fallback) const { return values.boolValue(key, fallback); }
    mcp::ClaudeDesktopInstaller installer() const;
    mcp::McpDiagnostics mcpDiagnostics() const;
    void refreshClaudeStatus();
    void refreshServerState();
    void showRestartPrompt();
    /// Shows the switch on (`pending`) while the warning is open; stores
    /// `key` only when the user confirms, then runs `confirmed`.
    void confirmSwitch(bool IntegrationsModel::*pending, const char* key, const char* titleKey, const char* messageKey,
                       const char* confirmKey, std::function<void()> confirmed);
    /// Runs `change` on the installer; offers the file dialog when the file
    /// can't be written, and ends in the error alert or the restart notice.
    void changeRegistration(const std::function<void(const mcp::ClaudeDesktopInstaller&)>& change, bool mayChoose);
    void after(double seconds, std::function<void(IntegrationsModel&)> work);

    IntegrationsServices services;
    StoredSettings values;
    std::string shownToken;
    QString note;
    mcp::ClaudeDesktopStatus claude;
    bool fileTransferPending = false;
    bool allowLanPending = false;
    bool httpCopied = false;
    bool stdioCopied = false;
    int tick = 0;
    std::shared_ptr<IntegrationsModel*> lifetime;
};

} // namespace trovix::models::preferences
