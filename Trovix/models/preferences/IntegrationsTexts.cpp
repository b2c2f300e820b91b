/*
 * Finds the text to show for a key: a translation when the application has one, else the built-in
 * English, else the key itself. integrationsText() owns this pane's English table and leaves the
 * lookup to localizedText(), which accepts a table from its caller and so can serve other sets of
 * texts. A key found in neither place raises no error; it simply appears on screen as written.
 */
#include "Trovix/models/preferences/IntegrationsTexts.hpp"

#include <QCoreApplication>

namespace trovix::models::preferences {

// Some callers pass keys that are deliberately readable and have no entry here: IntegrationsModel
// asks for "Quit Application?", "Later", "Cancel" and "Dismiss", and without a translation the key
// itself is the English text. A symbolic key such as mcpStatusReady does need an entry, or its
// bare name would be shown.
QString integrationsText(const char* key) {
    // Built on the first call and kept for the rest of the run. Keys and texts only point at
    // string literals, which live as long as the program; an entry made from a temporary string
    // would dangle. The marker in mcpDiagnosticsSummaryFormat must stay exactly as spelled, since
    // mcpDiagnosticsSummary() replaces it with four figures in the order that text names them.
    static const std::map<std::string_view, const char*> english{
        {"mcpAssistantsSectionTitle", "AI Assistants"},
        {"mcpAssistantsIntro",
         "Let AI assistants search your documents and mail through the Model Context Protocol (MCP). Everything "
         "stays on this computer."},
        {"mcpStatusReady", "MCP server is ready"},
        {"mcpStatusTokenMissing", "MCP server is running, but no token is set"},
        {"mcpStatusNotRunning", "API server is enabled but not running"},
        {"mcpStatusNotSetUp", "MCP is not set up yet"},
        {"mcpClaudeDesktopSetupHelp", "Registers Trovix in Claude Desktop's configuration file."},
        {"mcpClaudeDesktopCaption",
         "Writes the Trovix entry, with the API token and port, into Claude Desktop's configuration."},
        {"mcpClaudeDesktopSetup", "Set Up"},
        {"mcpClaudeDesktopUpdate", "Update"},
        {"mcpClaudeDesktopRemove", "Remove"},
        {"mcpClaudeDesktopNotInstalled", "Claude Desktop was not found on this computer."},
        {"mcpClaudeDesktopRegistered", "Registered"},
        {"mcpClaudeDesktopEntryOutdated", "The entry is out of date: update it"},
        {"mcpClaudeDesktopNotRegistered", "Not registered"},
        {"mcpClaudeAccessExplainTitle", "Set up Claude Desktop?"},
        {"mcpClaudeAccessExplainMessage",
         "Trovix switches on its local API server, makes a token when there is none and writes its entry into "
         "Claude Desktop's configuration file. Other entries stay as they are."},
        {"mcpClaudeAccessContinue", "Continue"},
        {"mcpClaudeAccessCancel", "Cancel"},
        {"mcpClaudeDesktopErrorTitle", "Claude Desktop"},
        {"mcpClaudeDesktopRestartTitle", "Restart Claude Desktop"},
        {"mcpOtherAppsTitle", "Other MCP Apps"},
        {"mcpOtherAppsCaption", "Configuration for any MCP client, over HTTP or through the trovix-mcp bridge."},
        {"mcpOtherAppsButton", "Show Configuration…"},
        {"apiFileTransferToggle", "Allow file upload and download via MCP/API"},
        {"apiFileTransferHelp",
         "Lets API and MCP clients download the files of indexed documents and upload new files into your "
         "folders."},
        {"apiFileTransferWarningTitle", "Allow file transfer?"},
        {"apiFileTransferWarningMessage",
         "Every client with the API token can then read the files of your indexed documents and add files to your "
         "folders."},
        {"apiFileTransferWarningConfirm", "Allow"},
        {"mcpLearnMore", "Learn More…"},
        {"mcpLearnMoreHelp", "Opens the article about AI assistants in the browser."},
        {"developerSectionTitle", "Developer"},
        {"developerSectionCaption", "The local HTTP API that MCP and other clients use."},
        {"apiServerEnableToggleShort", "Enable API server"},
        {"apiServerEnableCaption", "Starts the local HTTP API when Trovix starts."},
        {"apiServerEnableHelp", "Switches the local HTTP API server on or off (takes effect at the next start)."},
        {"apiServerPortHelp", "The port of the API server, 1024 to 65535."},
        {"apiServerAllowLanToggleShort", "Allow access from the local network"},
        {"apiServerAllowLanCaption", "Listens on every network interface instead of this computer only."},
        {"apiServerAllowLanHelp", "Other devices on your network may reach the API (they still need the token)."},
        {"apiServerAllowLanWarningTitle", "Allow network access?"},
        {"apiServerAllowLanWarningMessage",
         "Other devices on your network can then reach the API. Every request still needs the token."},
        {"apiServerAllowLanWarningConfirm", "Allow"},
        {"apiServerTokenCaption",
         "Clients send the token as \"Authorization: Bearer <token>\". Generate makes a new one; the old one stops "
         "working at once."},
        {"apiServerTokenHelp", "The bearer token of the API. Copy puts it on the clipboard."},
        {"apiServerTokenFailed", "No new token could be made; the old token stays valid."},
        {"apiServerOpenDocsButton", "Open API Documentation"},
        {"apiServerOpenDocsHelp", "Opens the API documentation of the running server in the browser."},
        {"troubleshootingSectionTitle", "Troubleshooting"},
        {"troubleshootingSectionCaption", "MCP figures since launch and the last MCP problem; the report helps support."},
        {"mcpDiagnosticsHelp", "Requests, tool calls, requests refused for the token, and errors."},
        {"mcpDiagnosticsSaveButton", "Save Report…"},
        {"mcpDiagnosticsCopyButton", "Copy Report"},
        {"mcpDiagnosticsSummaryFormat", "Requests / tool calls / refused / errors: __magic_placeholder__"},
        {"mcpSnippetSheetTitle", "Connect Other MCP Apps"},
        {"mcpSnippetSheetIntro",
         "Paste one of these into your MCP client's configuration. The token is hidden here; Copy takes it along."},
        {"mcpUrlLabel", "MCP URL:"},
        {"mcpUrlHelp", "The address of the MCP endpoint."},
        {"mcpSnippetHttpTitle", "HTTP"},
        {"mcpSnippetHttpDescription", "For clients that speak MCP over HTTP."},
        {"mcpSnippetStdioTitle", "Standard input and output"},
        {"mcpSnippetStdioDescription", "For clients that start a program: the trovix-mcp bridge."},
        {"mcpConfigCopied", "Copied"},
    };
    return localizedText(key, english);
}

// Without a translator, "mcpClaudeDesktopSetup" comes back from translate() unchanged, is found in
// the table and gives "Set Up". "Cancel" also comes back unchanged, has no entry in this pane's
// table and is returned as "Cancel". The key must be a valid, null-terminated string.
QString localizedText(const char* key, const std::map<std::string_view, const char*>& english) {
    const QString translated = QCoreApplication::translate("Localizable", key);
    // translate() returns the source text itself when no installed translator knows it, so
    // equality with the key is the only sign of a missing translation. Keys with a table entry
    // should be plain ASCII: translate() decodes the key as UTF-8 and this comparison as Latin-1,
    // so an untranslated key with an accented letter would look translated and skip the table.
    if (translated != QLatin1String(key)) return translated;
    // The map compares characters, not pointers, so a key from any other string with the same
    // spelling finds its entry.
    const auto found = english.find(key);
    // The texts are decoded as UTF-8 because some hold characters beyond ASCII, such as the
    // ellipsis in "Learn More…".
    return found == english.end() ? translated : QString::fromUtf8(found->second);
}

} // namespace trovix::models::preferences
