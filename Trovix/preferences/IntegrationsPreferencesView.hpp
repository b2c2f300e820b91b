#pragma once
// The "Integrations" tab: the AI assistants section (MCP status line,
// Claude Desktop registration, other MCP apps with their snippet sheet, the
// file-transfer switch, learn more), the developer section (API server
// switch, port, network reach, token, documentation) and the troubleshooting
// section (MCP figures, report). Both sections fold; their state is stored.
// The state is IntegrationsModel's; questions are window-modal boxes. Main
// thread.

#include "Trovix/models/preferences/IntegrationsModel.hpp"
#include "Trovix/preferences/SettingsParts.hpp"

#include <QDialog>

#include <functional>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace trovix::preferences {

class IntegrationsPreferencesView : public TabItemView {
    Q_OBJECT
public:
    struct Actions {
        /// The application's start of the API server (makes a token first).
        std::function<void()> startApiServer;
        std::function<void()> quitApplication;
    };
    /// The pane over the application's server, token vault and collector.
    IntegrationsPreferencesView(const style::PimStyle& style, Actions actions,
                                platform::SettingsStore& settings = platform::SettingsStore::standard(),
                                QWidget* parent = nullptr);
    /// The pane over `services` (tests).
    IntegrationsPreferencesView(const style::PimStyle& style, models::preferences::IntegrationsServices services,
                                QWidget* parent = nullptr);

    models::preferences::IntegrationsModel& model() { return state; }
    /// The snippet sheet, built on first use; null before.
    QDialog* snippetSheet() const { return sheet; }
    void showSnippetSheet();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    QWidget* assistantsSection();
    QWidget* developerSection();
    QWidget* troubleshootingSection();
    /// A folding section: the header button toggles `key` and `content`.
    QWidget* collapsible(const char* titleKey, const char* key, QWidget* content);
    void showState();
    void saveReport();

    const style::PimStyle& style;
    models::preferences::IntegrationsModel state;
    QDialog* sheet = nullptr;
    std::vector<std::function<void()>> refreshers;
};

/// The sheet with the MCP address and the two configuration snippets.
class McpSnippetSheet : public QDialog {
    Q_OBJECT
public:
    McpSnippetSheet(const style::PimStyle& style, models::preferences::IntegrationsModel& model, QWidget* parent);

private:
    void showState();

    models::preferences::IntegrationsModel& model;
    QLabel* url;
    QPlainTextEdit* http;
    QPlainTextEdit* stdio;
    QLabel* httpCopied;
    QLabel* stdioCopied;
};

} // namespace trovix::preferences
