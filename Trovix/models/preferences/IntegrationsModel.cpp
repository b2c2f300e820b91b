/*
 * Turns the pane's switches and buttons into settings writes, vault calls and questions, and
 * derives what the pane shows from the stored values, the bound port and a cached token.
 * refreshOnAppear() fills that cache, and the status, the snippets and the registration check all
 * read it. Answers and delayed work arrive later through callbacks that hold the shared `lifetime`
 * cell instead of a bare pointer, so one that arrives after the model is gone does nothing.
 * Installing and removing the assistant client's entry both run through changeRegistration(),
 * which owns the error handling and the closing notice.
 */
#include "Trovix/models/preferences/IntegrationsModel.hpp"

#include "Platform/AtomicFile.hpp"
#include "Platform/Executor.hpp"
#include "Trovix/api/server/ApiLog.hpp"
#include "Trovix/api/server/ApiTokenVault.hpp"
#include "Trovix/models/preferences/IntegrationsTexts.hpp"
#include "Trovix/models/preferences/McpClientConfig.hpp"

#include <QStringList>

namespace trovix::models::preferences {

namespace {

constexpr std::string_view integrationsConfigFileName = "claude_desktop_config.json";
// Must match the marker inside the mcpDiagnosticsSummaryFormat text, in translations too, or the
// figures have nowhere to go.
constexpr const char* integrationsMagicPlaceholder = "__magic_placeholder__";

std::string integrationsPlain(const char* key) { return integrationsText(key).toStdString(); }

} // namespace

// The parameter is moved into the member first, so the later initialisers read this->services.
// That relies on `services` being declared before `values` in the class. The settings pointer is
// dereferenced here and must not be null.
IntegrationsModel::IntegrationsModel(IntegrationsServices services, QObject* parent)
    : QObject(parent), services(std::move(services)),
      values(*this->services.settings,
             {SettingsKeys::apiServerEnabledKey, SettingsKeys::apiServerPortKey, SettingsKeys::apiServerAllowLanKey,
              SettingsKeys::apiFileTransferEnabledKey, developerExpandedKey, troubleshootingExpandedKey,
              std::string(mcp::ClaudeDesktopInstaller::configPathKey)}),
      lifetime(std::make_shared<IntegrationsModel*>(this)) {
    connect(&values, &StoredSettings::changed, this, &IntegrationsModel::changed);
}

// Callbacks still held by the alert host or the scheduler share this cell and find null in it from
// now on.
IntegrationsModel::~IntegrationsModel() { *lifetime = nullptr; }

void IntegrationsModel::refreshOnAppear() {
    // A vault without a token gives an empty string, which mcpStatus() reports as tokenMissing
    // while the server listens.
    shownToken = services.vault->currentToken().value_or("");
    // With network access stored as on, the section holding that switch is opened even if the user
    // had collapsed it.
    if (stored(SettingsKeys::apiServerAllowLanKey, false)) setExpanded(developerExpandedKey, true);
    refreshClaudeStatus();
    Q_EMIT changed();
}

// The bound port wins over the stored switch: a server that still listens after being switched off
// is reported by its token, while port 0 with the switch on gives notRunning.
IntegrationsModel::McpStatus IntegrationsModel::mcpStatus() const {
    if (services.actualPort() != 0) return shownToken.empty() ? McpStatus::tokenMissing : McpStatus::ready;
    return serverEnabled() ? McpStatus::notRunning : McpStatus::notSetUp;
}

// With 50000 newly stored and the server still listening on 44477, this gives 44477, because
// clients have to reach the listener that runs now.
int IntegrationsModel::effectivePort() const {
    const std::uint16_t listening = services.actualPort();
    return listening != 0 ? listening : port();
}

int IntegrationsModel::port() const {
    return static_cast<int>(values.intValue(SettingsKeys::apiServerPortKey, defaultPort));
}

// Built anew for each use, so a configuration path that changeRegistration() has just stored
// counts at the next call. A bridge program in `services` replaces only the bridge; the path still
// comes from the settings.
mcp::ClaudeDesktopInstaller IntegrationsModel::installer() const {
    auto standard = mcp::ClaudeDesktopInstaller::standard(*services.settings);
    if (services.bridgeProgram.empty()) return standard;
    return {mcp::ClaudeDesktopInstaller::configPath(*services.settings), services.bridgeProgram};
}

// The cached result holds for the token and port passed here; claudeStatus() returns it without
// checking again.
void IntegrationsModel::refreshClaudeStatus() { claude = installer().isRegistered(shownToken, effectivePort()); }

void IntegrationsModel::startAssistantClientInstall() {
    ula::Alert explain{integrationsPlain("mcpClaudeAccessExplainTitle"),
                       integrationsPlain("mcpClaudeAccessExplainMessage"),
                       ula::AlertStyle::informational,
                       {integrationsPlain("mcpClaudeAccessContinue"), integrationsPlain("mcpClaudeAccessCancel")},
                       std::nullopt};
    services.ask(explain, [alive = lifetime](int answer) {
        IntegrationsModel* self = *alive;
        // Button 0 is Continue. Cancel (1) and a closed alert (-1) both end here with nothing
        // changed.
        if (!self || answer != 0) return;
        // Has to come before the registration: it may make the token and start the listener, and
        // install() writes the token and port as they stand afterwards.
        self->ensureServerRunning();
        self->changeRegistration(
            [self](const mcp::ClaudeDesktopInstaller& target) {
                target.install(self->shownToken, self->effectivePort());
            },
            true);
    });
}

void IntegrationsModel::removeAssistantClientEntry() {
    changeRegistration([](const mcp::ClaudeDesktopInstaller& target) { target.remove(); }, true);
}

// Runs `change` at most twice. The retry passes mayChoose as false, so a second denial ends in the
// error alert instead of another file dialog.
void IntegrationsModel::changeRegistration(const std::function<void(const mcp::ClaudeDesktopInstaller&)>& change,
                                           bool mayChoose) {
    try {
        change(installer());
    } catch (const mcp::ClaudeDesktopError& error) {
        // Only a denied access can be solved by naming another file. Other errors, a retry, or a
        // missing dialog service go straight to the alert.
        if (error.errorCase != mcp::ClaudeDesktopErrorCase::accessDenied || !mayChoose || !services.chooseConfigFile) {
            showError(QString::fromUtf8(error.what()));
            return;
        }
        // The file or its folder can't be written as it stands: the user
        // names the file to use (cancelling ends the flow silently).
        const auto folder = mcp::ClaudeDesktopInstaller::configPath(*services.settings).parent_path();
        const auto chosen = services.chooseConfigFile(folder);
        if (!chosen) return;
        // Only the file name is compared, so the folder is the user's choice. Another name gets
        // the access-denied text and is not stored.
        if (chosen->filename() != integrationsConfigFileName) {
            showError(QString::fromUtf8(mcp::ClaudeDesktopError::accessDenied().what()));
            return;
        }
        try {
            // Stored before the retry because installer() takes its path from the settings. The
            // path stays stored even if the retry fails.
            services.settings->set(std::string(mcp::ClaudeDesktopInstaller::configPathKey), chosen->string());
        } catch (const platform::SettingsError& failure) {
            showError(QString::fromUtf8(failure.what()));
            return;
        }
        changeRegistration(change, false);
        return;
    }
    // Reached only when `change` succeeded in this very call. After a retry the outer call has
    // already returned, so the restart notice appears once.
    refreshClaudeStatus();
    Q_EMIT changed();
    services.ask({integrationsPlain("mcpClaudeDesktopRestartTitle"),
                  std::string(mcp::ClaudeDesktopInstaller::restartNotice),
                  ula::AlertStyle::informational,
                  {"OK"},
                  std::nullopt},
                 [](int) {});
}

void IntegrationsModel::ensureServerRunning() {
    // Switched on here without the quit question: the listener starts below.
    if (!serverEnabled()) values.set(SettingsKeys::apiServerEnabledKey, true);
    if (shownToken.empty()) {
        // When the vault gives no token, shownToken stays empty and the steps below still run.
        if (const auto token = services.vault->ensureToken()) shownToken = *token;
    }
    if (services.actualPort() == 0) {
        // The store is read again rather than assuming that the write above took hold; the server
        // starts only if the switch is really stored as on.
        if (services.settings->boolValue(SettingsKeys::apiServerEnabledKey, false))
            services.startServer();
        else
            api::apiLog("Server nicht aktiviert");
    }
    ++tick;
    Q_EMIT changed();
    // A second look after one second, so that a port bound only after this call returns still
    // reaches the pane and the registration check.
    after(refreshSeconds, [](IntegrationsModel& self) { self.refreshServerState(); });
}

void IntegrationsModel::refreshServerState() {
    ++tick;
    refreshClaudeStatus();
    Q_EMIT changed();
}

void IntegrationsModel::setFileTransfer(bool on) {
    if (!on) {
        // Switching off while the warning is open withdraws the question: confirmSwitch() ignores
        // an answer that finds the flag down.
        fileTransferPending = false;
        values.set(SettingsKeys::apiFileTransferEnabledKey, false);
        Q_EMIT changed();
        return;
    }
    // Already shown as on, whether stored or still being asked about, so no second warning opens.
    if (!fileTransferShown())
        confirmSwitch(&IntegrationsModel::fileTransferPending, SettingsKeys::apiFileTransferEnabledKey,
                      "apiFileTransferWarningTitle", "apiFileTransferWarningMessage", "apiFileTransferWarningConfirm",
                      [] {});
}

// `pending` is a pointer to member that picks the flag, which lets file transfer and network
// access share one flow while each keeps its own state.
void IntegrationsModel::confirmSwitch(bool IntegrationsModel::*pending, const char* key, const char* titleKey,
                                      const char* messageKey, const char* confirmKey,
                                      std::function<void()> confirmed) {
    this->*pending = true;
    Q_EMIT changed();
    services.ask({integrationsPlain(titleKey),
                  integrationsPlain(messageKey),
                  ula::AlertStyle::warning,
                  {integrationsPlain(confirmKey), integrationsPlain("Cancel")},
                  0},
                 [alive = lifetime, pending, key, confirmed = std::move(confirmed)](int answer) {
                     IntegrationsModel* self = *alive;
                     if (!self || !(self->*pending)) return;
                     // Lowered before changed() goes out, so the switch falls back to the stored
                     // value: on after button 0, off after Cancel or -1. `confirmed` runs last
                     // because it may open a question of its own.
                     self->*pending = false;
                     if (answer == 0) self->values.set(key, true);
                     Q_EMIT self->changed();
                     if (answer == 0) confirmed();
                 });
}

void IntegrationsModel::setServerEnabled(bool on) {
    // Setting the value it already has must not bring up the restart question.
    if (serverEnabled() == on) return;
    values.set(SettingsKeys::apiServerEnabledKey, on);
    Q_EMIT changed();
    showRestartPrompt();
}

// Spaces around the number are ignored: " 8080 " stores 8080, while 80 and 70000 are out of range
// and store 44477. Text such as "abc" stores nothing.
bool IntegrationsModel::setPort(const QString& text) {
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok);
    if (!ok) {
        // Sent although nothing was stored, so the pane can put the stored port back in place of
        // the rejected text.
        Q_EMIT changed();
        return false;
    }
    values.set(SettingsKeys::apiServerPortKey,
               static_cast<std::int64_t>(value >= 1024 && value <= 65535 ? value : defaultPort));
    Q_EMIT changed();
    return true;
}

void IntegrationsModel::setAllowLan(bool on) {
    if (!on) {
        allowLanPending = false;
        // Network access was not stored as on, so at most an open warning is withdrawn and there
        // is no reason to ask for a restart.
        if (!stored(SettingsKeys::apiServerAllowLanKey, false)) {
            Q_EMIT changed();
            return;
        }
        values.set(SettingsKeys::apiServerAllowLanKey, false);
        Q_EMIT changed();
        showRestartPrompt();
        return;
    }
    // The restart question follows only a confirmed warning. Its lambda may use `this` because
    // confirmSwitch() runs it after finding the model alive.
    if (!allowLanShown())
        confirmSwitch(&IntegrationsModel::allowLanPending, SettingsKeys::apiServerAllowLanKey,
                      "apiServerAllowLanWarningTitle", "apiServerAllowLanWarningMessage",
                      "apiServerAllowLanWarningConfirm", [this] { showRestartPrompt(); });
}

// Button 0 quits. Later or -1 keeps the application running with the new value already stored, to
// be used at the next start.
void IntegrationsModel::showRestartPrompt() {
    services.ask({integrationsPlain("Quit Application?"),
                  integrationsPlain("Restart the application that the changes can take effect."),
                  ula::AlertStyle::warning,
                  {integrationsPlain("Quit"), integrationsPlain("Later")},
                  std::nullopt},
                 [alive = lifetime](int answer) {
                     IntegrationsModel* self = *alive;
                     if (self && answer == 0) self->services.quitApplication();
                 });
}

void IntegrationsModel::generateToken() {
    if (const auto token = services.vault->replaceToken()) {
        shownToken = *token;
        note.clear();
    } else {
        note = integrationsText("apiServerTokenFailed");
    }
    // Checked again because an entry written with the previous token no longer fits the new one.
    refreshClaudeStatus();
    Q_EMIT changed();
}

std::optional<QString> IntegrationsModel::docsUrl() const {
    const std::uint16_t listening = services.actualPort();
    // The port is read once, so the test and the address use the same value. The loopback address
    // also reaches a server bound to every interface.
    if (listening == 0) return std::nullopt;
    return QStringLiteral("http://127.0.0.1:%1/api/v1/docs").arg(listening);
}

void IntegrationsModel::setExpanded(const char* sectionKey, bool open) {
    values.set(sectionKey, open);
    Q_EMIT changed();
}

std::string IntegrationsModel::mcpServerUrl() const {
    const bool allInterfaces = services.actualPort() != 0 ? services.boundHost() == "0.0.0.0"
                                                          : stored(SettingsKeys::apiServerAllowLanKey, false);
    std::string host = "127.0.0.1";
    if (allInterfaces && services.lanAddress)
        if (auto lan = services.lanAddress()) host = std::move(*lan);
    return mcpEndpointUrl(host, effectivePort());
}

// The result carries the token in clear, so anything put on screen has to pass through masked()
// first.
std::string IntegrationsModel::snippet(Snippet which) const {
    if (which == Snippet::http) return httpSnippet(mcpServerUrl(), shownToken);
    return stdioSnippet(installer().bundledBridgeUrl().string(), shownToken, effectivePort());
}

// Each occurrence becomes one bullet per byte of the token: a token of 32 bytes shows as 32
// bullets. With no token the text is returned unchanged.
QString IntegrationsModel::masked(const std::string& text) const {
    QString shown = QString::fromStdString(text);
    if (!shownToken.empty())
        shown.replace(QString::fromStdString(shownToken),
                      QString(static_cast<qsizetype>(shownToken.size()), QChar(0x2022)));
    return shown;
}

void IntegrationsModel::noteCopied(Snippet which) {
    (which == Snippet::http ? httpCopied : stdioCopied) = true;
    Q_EMIT changed();
    after(copiedSeconds, [which](IntegrationsModel& self) {
        (which == Snippet::http ? self.httpCopied : self.stdioCopied) = false;
        Q_EMIT self.changed();
    });
}

// The scheduler only does the waiting; the work is posted to the main executor, where the model
// lives. The cell is read inside the posted step, because the model may be destroyed between the
// timer firing and that step running.
void IntegrationsModel::after(double seconds, std::function<void(IntegrationsModel&)> work) {
    platform::Scheduler::shared().after(platform::seconds(seconds), [alive = lifetime, work = std::move(work)] {
        platform::mainExecutor().post([alive, work] {
            if (IntegrationsModel* self = *alive) work(*self);
        });
    });
}

// Assembled for each call from the pointers in `services`. `diagnostics` must not be null, since
// its clock is taken here.
mcp::McpDiagnostics IntegrationsModel::mcpDiagnostics() const {
    return mcp::McpDiagnostics({services.diagnostics, services.settings, services.vault, services.actualPort,
                                &api::AppIdentity::current, &services.diagnostics->clock()});
}

QString IntegrationsModel::mcpDiagnosticsSummary(const QLocale& locale) const {
    const auto counters = mcpDiagnostics().counterSnapshot();
    auto count = [&counters](const char* name) {
        const auto found = counters.find(name);
        // A counter missing from the snapshot counts as 0.
        return found == counters.end() ? std::int64_t{0} : found->second;
    };
    // The order must follow the wording of the summary text: requests, tool calls, refused,
    // errors. The last figure adds three counters, so 2 tool errors, 1 protocol error and 1
    // rejection show as 4.
    const std::int64_t figures[] = {
        count("mcp.requests"), count("mcp.tool_calls"), count("mcp.unauthorized"),
        count("mcp.tool_errors") + count("mcp.protocol_errors") + count("mcp.rejected")};
    QStringList texts;
    for (std::int64_t figure : figures) texts << locale.toString(static_cast<qlonglong>(figure));
    // Figures 12, 5, 0 and 4 become "12 / 5 / 0 / 4" in place of the marker.
    return integrationsText("mcpDiagnosticsSummaryFormat")
        .replace(QLatin1String(integrationsMagicPlaceholder), texts.join(QStringLiteral(" / ")));
}

std::optional<QString> IntegrationsModel::lastMcpEventLine() const {
    const auto events = mcpDiagnostics().recentMcpEvents(1);
    if (events.empty()) return std::nullopt;
    return QString::fromStdString(events.back().time + " " + events.back().detail);
}

std::string IntegrationsModel::diagnosticsReport() const { return mcpDiagnostics().report(); }

void IntegrationsModel::saveDiagnostics(const std::filesystem::path& file) {
    try {
        // The report is built inside the try as well, so a failure while making it reaches the
        // user like a failed write.
        platform::writeFileAtomically(file, diagnosticsReport());
    } catch (const std::exception& error) {
        showError(QString::fromUtf8(error.what()));
    }
}

void IntegrationsModel::showError(const QString& message) {
    services.ask({integrationsPlain("mcpClaudeDesktopErrorTitle"), message.toStdString(), ula::AlertStyle::warning,
                  {integrationsPlain("Dismiss")}, std::nullopt},
                 [](int) {});
}

} // namespace trovix::models::preferences
