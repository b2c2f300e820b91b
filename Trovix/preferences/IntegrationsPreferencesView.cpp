/*
 * Builds the tab that connects assistants to the application and controls its local API server,
 * along with a sheet of configuration snippets to copy. Each section function creates its widgets
 * once and adds closures to the refreshers list; showState runs that list whenever the model emits
 * changed. Clicks go the other way, into the model or out to the clipboard, a file dialog or the
 * default application. Both constructors end in the same setup, one of them after gathering the
 * application's shared services. The sheet works on the same model, so it must not outlive the tab
 * that owns it.
 */
#include "Trovix/preferences/IntegrationsPreferencesView.hpp"

#include "Trovix/api/endpoints/DiagnosticsCollector.hpp"
#include "Trovix/api/server/ApiServer.hpp"
#include "Trovix/api/server/ApiTokenVault.hpp"
#include "Trovix/models/preferences/IntegrationsTexts.hpp"
#include "Trovix/models/preferences/McpClientConfig.hpp"
#include "Trovix/ui/chrome/PimButton.hpp"
#include "Trovix/ui/chrome/PimViewModifiers.hpp"
#include "UlaTools/UrlHelpers.hpp"
#include "UlaViews/ColorHelpers.hpp"
#include "UlaViews/FollowLook.hpp"
#include "UlaViews/StylePalette.hpp"
#include "UlaViews/SymbolIcons.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <optional>
#include <thread>

namespace trovix::preferences {

namespace {

using ula::views::StatusColor;

QString itext(const char* key) {
    return models::preferences::integrationsText(key);
}

/// A text in the caption (or footnote) size, wrapping, in the secondary colour.
QLabel* integrationsCaption(const style::PimStyle& style, const QString& text, double scale = 0.85) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    // A numbered row gives its content only the width it asks for; a
    // wrapping label would ask for very little.
    label->setMinimumWidth(520);
    QFont font = label->font();
    // Scales from the label's current font, so a 13 point font becomes 11.05 points at 0.85. The
    // floating point setter keeps the fraction.
    font.setPointSizeF(font.pointSizeF() * scale);
    label->setFont(font);
    ui::applyPimSecondary(label, style);
    return label;
}

QLabel* integrationsPrimary(const style::PimStyle& style, const QString& text) {
    auto* label = new QLabel(text);
    ui::applyPimPrimary(label, style);
    return label;
}

// Stacks widgets from top to bottom without margins. The layout is already installed on the
// holder, so addWidget makes the holder their parent and they are deleted along with it.
QWidget* integrationsColumn(std::initializer_list<QWidget*> widgets, int spacing) {
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* widget : widgets) layout->addWidget(widget);
    return holder;
}

/// A label with a symbol in front: the status lines, in a colour of the
/// look in force (a status colour, or the style's secondary colour).
class IntegrationsStatusLine : public QWidget {
public:
    // Both labels come from their member initialisers, so they exist before this body adds them.
    // The callback given to followLook repaints from the stored symbol and status, so a change of
    // look needs no new call to show.
    explicit IntegrationsStatusLine(const style::PimStyle& style) : style(style) {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        layout->addWidget(icon);
        layout->addWidget(text, 1);
        ula::views::followLook(this, [this] { paint(); });
    }
    // Keeps the symbol as a bare pointer, so callers must pass text that outlives the widget, such
    // as a literal. A null symbol hides the icon, and an empty status selects the style's
    // secondary colour. The name hides QWidget's show() without arguments for calls made through
    // this type.
    void show(const char* symbol, std::optional<StatusColor> status, const QString& line) {
        shownSymbol = symbol;
        shownStatus = status;
        text->setText(line);
        paint();
    }

private:
    void paint() {
        const QColor color =
            shownStatus ? ula::views::statusColor(*shownStatus) : ula::views::toQColor(style.secondary());
        icon->setVisible(shownSymbol != nullptr);
        // The pixmap is drawn for the device pixel ratio of the widget, so the 14 pixel symbol
        // stays sharp on a dense display.
        if (shownSymbol) icon->setPixmap(ula::views::symbolPixmap(shownSymbol, 14, color, devicePixelRatioF()));
        QPalette palette;
        // A mask of zero marks no colour as set by the label itself. Only the text colour set next
        // then overrides what the label inherits.
        palette.setResolveMask(0);
        ula::views::setEnabledTextColor(palette, color);
        text->setPalette(palette);
    }

    const style::PimStyle& style;
    QLabel* icon = new QLabel;
    QLabel* text = new QLabel;
    const char* shownSymbol = nullptr;
    std::optional<StatusColor> shownStatus;
};

void integrationsCopy(const QString& text) { QGuiApplication::clipboard()->setText(text); }

/// A "Copy" button tells a screen reader what it copies: the text of the label that names it.
void nameCopyButton(QPushButton* copy, const QLabel* what) {
    // "Copy" beside "Token:" becomes "Copy: Token". One trailing colon is cut, and a label without
    // one is used whole.
    QString thing = what->text();
    if (thing.endsWith(QLatin1Char(':'))) thing.chop(1);
    copy->setAccessibleName(QStringLiteral("%1: %2").arg(copy->text(), thing));
}

void integrationsOpen(const std::string& url) {
    // Opening runs on its own thread so that the window doesn't wait for it. The thread is
    // detached and can outlast the caller, so it takes the address by value.
    std::thread([url] { ula::openWithDefaultApplication(url); }).detach();
}

QFont integrationsMonospace(double scale) {
    // The family comes from the system's fixed font but the size from the application font, so
    // code and normal text scale together.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(QApplication::font().pointSizeF() * scale);
    return font;
}

// Gathers what the model needs from the application. The settings are kept by address and must
// outlive the model. The port, host and network address are closures, so each use asks for the
// current value instead of one frozen when the tab was built.
models::preferences::IntegrationsServices applicationIntegrationsServices(IntegrationsPreferencesView::Actions actions,
                                                                          platform::SettingsStore& settings) {
    models::preferences::IntegrationsServices made;
    made.settings = &settings;
    made.vault = &api::ApiTokenVault::shared();
    made.diagnostics = &api::DiagnosticsCollector::shared();
    // The server may not have been made yet, so the lookup is repeated on every call. Without a
    // server the port is reported as 0.
    made.actualPort = [] {
        const auto* server = api::ApiServer::sharedIfMade();
        return server ? server->actualPort() : std::uint16_t{0};
    };
    // Without a server the loopback address stands in, so callers always get a host.
    made.boundHost = [] {
        const auto* server = api::ApiServer::sharedIfMade();
        return server ? server->host() : std::string("127.0.0.1");
    };
    made.startServer = std::move(actions.startApiServer);
    made.quitApplication = std::move(actions.quitApplication);
    made.lanAddress = [] {
        return models::preferences::lanIPv4Address(models::preferences::systemInterfaceAddresses(),
                                                   models::preferences::systemDefaultRouteInterface());
    };
    return made;
}

} // namespace

IntegrationsPreferencesView::IntegrationsPreferencesView(const style::PimStyle& style, Actions actions,
                                                         platform::SettingsStore& settings, QWidget* parent)
    : IntegrationsPreferencesView(style, applicationIntegrationsServices(std::move(actions), settings), parent) {}

// The model takes its services when it is constructed, so a lambda called on the spot completes
// them first. Services the caller supplied are kept and only empty ones are filled in, which lets
// a caller replace the dialogs with its own answers. The base class is already constructed here,
// so this view can serve as the dialogs' parent.
IntegrationsPreferencesView::IntegrationsPreferencesView(const style::PimStyle& style,
                                                         models::preferences::IntegrationsServices services,
                                                         QWidget* parent)
    : TabItemView(parent), style(style), state([this, &services] {
          if (!services.ask) services.ask = windowModalAlertHost(this);
          if (!services.chooseConfigFile)
              services.chooseConfigFile = [this](const std::filesystem::path& folder)
                  -> std::optional<std::filesystem::path> {
                  const QString chosen = QFileDialog::getOpenFileName(
                      this, itext("mcpClaudeDesktopErrorTitle"), QString::fromStdString(folder.string()),
                      QStringLiteral("claude_desktop_config.json (*.json)"));
                  // A cancelled dialog returns an empty string; it is passed on as no choice
                  // rather than as an empty path.
                  if (chosen.isEmpty()) return std::nullopt;
                  return std::filesystem::path(chosen.toStdString());
              };
          return std::move(services);
      }()) {
    setObjectName("IntegrationsPreferencesView");
    // build() fills the refreshers list, so it has to come before the first showState(). That call
    // puts the stored values into widgets that were created without them.
    build();
    connect(&state, &models::preferences::IntegrationsModel::changed, this, [this] { showState(); });
    showState();
}

void IntegrationsPreferencesView::build() {
    auto* col = column();
    col->addWidget(assistantsSection());
    col->addWidget(new SettingsDivider(style));
    // The section is built as an argument, before collapsible() runs, so its own refreshers stand
    // in the list ahead of the one for its header.
    col->addWidget(collapsible("developerSectionTitle", models::preferences::IntegrationsModel::developerExpandedKey,
                               developerSection()));
    col->addWidget(new SettingsDivider(style));
    col->addWidget(collapsible("troubleshootingSectionTitle",
                               models::preferences::IntegrationsModel::troubleshootingExpandedKey,
                               troubleshootingSection()));
}

QWidget* IntegrationsPreferencesView::assistantsSection() {
    auto* title = new QLabel(itext("mcpAssistantsSectionTitle"));
    ui::applyPimSecondary(title, style);

    auto* status = new IntegrationsStatusLine(style);
    status->setObjectName("mcpStatus");
    // The pattern for the whole tab: the widgets are made once, and a closure that copies their
    // state from the model joins the list. The pointers it keeps stay valid because the widgets
    // belong to this view. New widgets with changing content need such a closure too.
    refreshers.push_back([this, status] {
        // The switch has no default branch, so a status added to the model later leaves the line
        // as it was until it gets a case here.
        switch (state.mcpStatus()) {
        case models::preferences::IntegrationsModel::McpStatus::ready:
            status->show("checkmark.circle.fill", StatusColor::green, itext("mcpStatusReady"));
            break;
        case models::preferences::IntegrationsModel::McpStatus::tokenMissing:
            status->show("exclamationmark.triangle.fill", StatusColor::orange, itext("mcpStatusTokenMissing"));
            break;
        case models::preferences::IntegrationsModel::McpStatus::notRunning:
            status->show("exclamationmark.triangle.fill", StatusColor::orange, itext("mcpStatusNotRunning"));
            break;
        case models::preferences::IntegrationsModel::McpStatus::notSetUp:
            status->show("circle", std::nullopt, itext("mcpStatusNotSetUp"));
            break;
        }
    });

    // Claude Desktop.
    auto* install = new ui::PimButton(style, itext("mcpClaudeDesktopSetup"), std::nullopt,
                                      [this] { state.startAssistantClientInstall(); });
    install->setObjectName("mcpClaudeDesktopInstall");
    auto* remove = new ui::PimButton(style, itext("mcpClaudeDesktopRemove"), std::nullopt,
                                     [this] { state.removeAssistantClientEntry(); });
    remove->setObjectName("mcpClaudeDesktopRemove");
    auto* registration = new IntegrationsStatusLine(style);
    registration->setObjectName("mcpClaudeDesktopState");
    // The smaller font is set on the line itself and reaches the icon and text labels by
    // inheritance.
    QFont footnote = registration->font();
    footnote.setPointSizeF(footnote.pointSizeF() * 0.85);
    registration->setFont(footnote);
    // The button and the line depend on separate facts. If Claude Desktop is missing but an entry
    // is still registered, the install button is disabled and reads "update", the remove button
    // stays visible, and the line says that the application isn't installed.
    refreshers.push_back([this, install, remove, registration] {
        const auto& claude = state.claudeStatus();
        install->setText(itext(claude.registered ? "mcpClaudeDesktopUpdate" : "mcpClaudeDesktopSetup"));
        install->setEnabled(claude.claudeInstalled);
        remove->setVisible(claude.registered);
        // The order of the tests matters: a missing application outranks the rest, and an outdated
        // entry is whatever is registered but failed the test for being up to date.
        if (!claude.claudeInstalled)
            registration->show(nullptr, std::nullopt, itext("mcpClaudeDesktopNotInstalled"));
        else if (claude.registered && claude.entryUpToDate)
            registration->show("checkmark.circle.fill", StatusColor::green, itext("mcpClaudeDesktopRegistered"));
        else if (claude.registered)
            registration->show("exclamationmark.triangle.fill", StatusColor::orange,
                               itext("mcpClaudeDesktopEntryOutdated"));
        else
            registration->show("circle", std::nullopt, itext("mcpClaudeDesktopNotRegistered"));
    });
    auto* claudeBlock = integrationsColumn({integrationsPrimary(style, QStringLiteral("Claude Desktop")),
                                            integrationsCaption(style, itext("mcpClaudeDesktopCaption")),
                                            rowLine({install, remove}), registration},
                                           4);

    // Other MCP apps.
    auto* showSnippets =
        new ui::PimButton(style, itext("mcpOtherAppsButton"), std::nullopt, [this] { showSnippetSheet(); });
    showSnippets->setObjectName("mcpOtherAppsButton");
    auto* otherBlock = integrationsColumn({integrationsPrimary(style, itext("mcpOtherAppsTitle")),
                                           integrationsCaption(style, itext("mcpOtherAppsCaption")),
                                           rowLine({showSnippets})},
                                          4);

    // File transfer: the switch shows on while its question is open.
    models::preferences::IntegrationsModel* m = &state;
    // The getter reads what the switch should show, which can differ from the stored setting while
    // the question is open. The last closure decides whether it can be used at all.
    auto* transfer = boundCheckBox(
        style, itext("apiFileTransferToggle"), QStringLiteral("apiFileTransferEnabledKey"), m,
        &models::preferences::IntegrationsModel::changed, [m] { return m->fileTransferShown(); },
        [m](bool on) { m->setFileTransfer(on); }, [m] { return m->fileTransferAvailable(); });
    auto* transferBlock = integrationsColumn({transfer, integrationsCaption(style, itext("apiFileTransferHelp"))}, 2);

    auto* learnMore = new ui::PimButton(style, itext("mcpLearnMore"), std::nullopt, [] {
        integrationsOpen(models::preferences::IntegrationsModel::learnMoreAddress);
    });
    learnMore->setObjectName("mcpLearnMore");

    auto* section = new QWidget;
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(title);
    layout->addWidget(integrationsCaption(style, itext("mcpAssistantsIntro")));
    layout->addSpacing(4);
    // The numbers name the rows and don't fix their order on screen: 9315 stands after 9323
    // because the layout follows the order of these calls.
    layout->addWidget(numberedRow(style, status, 9320, QString()));
    layout->addSpacing(4);
    layout->addWidget(numberedRow(style, claudeBlock, 9322, itext("mcpClaudeDesktopSetupHelp")));
    layout->addSpacing(4);
    layout->addWidget(numberedRow(style, otherBlock, 9323, QString()));
    layout->addSpacing(4);
    layout->addWidget(numberedRow(style, transferBlock, 9315, QString()));
    layout->addSpacing(4);
    layout->addWidget(numberedRow(style, rowLine({learnMore}), 9324, itext("mcpLearnMoreHelp")));
    return section;
}

QWidget* IntegrationsPreferencesView::developerSection() {
    models::preferences::IntegrationsModel* m = &state;
    // Holds only the model pointer, so it can be copied into the check box and asked again on each
    // change.
    auto enabledOnly = [m] { return m->serverEnabled(); };

    auto* server = boundCheckBox(
        style, itext("apiServerEnableToggleShort"), QStringLiteral("apiServerEnabledKey"), m,
        &models::preferences::IntegrationsModel::changed, [m] { return m->serverEnabled(); },
        [m](bool on) { m->setServerEnabled(on); });
    auto* serverRow = integrationsColumn({server, integrationsCaption(style, itext("apiServerEnableCaption"))}, 2);

    auto* portField = new QLineEdit;
    portField->setObjectName("apiServerPortKey");
    portField->setFixedWidth(80);
    // editingFinished comes with Return or when the field loses focus, not with each key. Typing
    // 8080 therefore doesn't send 8, 80 and 808 to the model on the way.
    connect(portField, &QLineEdit::editingFinished, this, [m, portField] { m->setPort(portField->text()); });
    auto* portLabel = integrationsPrimary(style, QStringLiteral("Port:"));
    portLabel->setBuddy(portField);
    auto* portRow = rowLine({portLabel, portField});
    refreshers.push_back([m, portField, portRow] {
        // The field is left alone while it has the focus, since any change in the model runs every
        // refresher and would wipe out a half typed number.
        if (!portField->hasFocus()) portField->setText(QString::number(m->port()));
        portRow->setEnabled(m->serverEnabled());
    });

    // This switch is usable only while the server is enabled, and it shows the model's view of the
    // choice rather than reading the setting directly.
    auto* lan = boundCheckBox(
        style, itext("apiServerAllowLanToggleShort"), QStringLiteral("apiServerAllowLanKey"), m,
        &models::preferences::IntegrationsModel::changed, [m] { return m->allowLanShown(); },
        [m](bool on) { m->setAllowLan(on); }, enabledOnly);
    auto* lanRow = integrationsColumn({lan, integrationsCaption(style, itext("apiServerAllowLanCaption"))}, 2);

    auto* tokenField = new QLineEdit;
    tokenField->setObjectName("apiServerToken");
    tokenField->setEchoMode(QLineEdit::Password);
    // The field is for display only; a new token comes from the "Generate" button.
    tokenField->setEnabled(false);
    tokenField->setMinimumWidth(260);
    auto* generate = new ui::PimButton(style, itext("Generate"), std::nullopt, [m] { m->generateToken(); });
    generate->setObjectName("generateApiToken");
    // The token is read at the moment of the click, so the button copies the current one even
    // after a new one was generated. The field holds only placeholders and can't be the source.
    auto* copy = new ui::PimButton(style, itext("Copy"), std::nullopt,
                                   [m] { integrationsCopy(QString::fromStdString(m->token())); });
    copy->setObjectName("copyApiToken");
    auto* tokenNote = integrationsCaption(style, QString());
    tokenNote->setObjectName("apiServerTokenNote");
    ula::views::followStatusColor(tokenNote, StatusColor::orange);
    auto* tokenLabel = integrationsPrimary(style, QStringLiteral("Token:"));
    tokenLabel->setBuddy(tokenField);
    nameCopyButton(copy, tokenLabel);
    auto* tokenRow = integrationsColumn({rowLine({tokenLabel, tokenField,
                                                  generate, copy}),
                                         integrationsCaption(style, itext("apiServerTokenCaption")), tokenNote},
                                        2);
    // Puts one placeholder per byte of the token into the field, so 32 bytes show as 32 bullets
    // while the token itself stays out of the widget. An empty token leaves the field empty and
    // disables copying. The whole row follows the server switch, so it is disabled while the
    // server is off.
    refreshers.push_back([m, tokenField, copy, tokenNote, tokenRow] {
        // The field only shows that a token exists: its characters are bullets.
        tokenField->setText(QString(static_cast<qsizetype>(m->token().size()), QLatin1Char('x')));
        copy->setEnabled(!m->token().empty());
        tokenNote->setText(m->tokenNote());
        // An empty note is hidden so that it leaves no gap under the caption.
        tokenNote->setVisible(!m->tokenNote().isEmpty());
        tokenRow->setEnabled(m->serverEnabled());
    });

    auto* docs = new ui::PimButton(style, itext("apiServerOpenDocsButton"), std::nullopt, [m] {
        // The address is fetched anew on each click, as it can change or disappear after the last
        // refresh. Without one the click does nothing.
        if (const auto url = m->docsUrl()) integrationsOpen(url->toStdString());
    });
    docs->setObjectName("apiServerOpenDocs");
    refreshers.push_back([m, docs] { docs->setEnabled(m->docsUrl().has_value()); });

    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(4, 4, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(integrationsCaption(style, itext("developerSectionCaption")));
    layout->addWidget(numberedRow(style, serverRow, 9310, itext("apiServerEnableHelp")));
    layout->addWidget(numberedRow(style, portRow, 9311, itext("apiServerPortHelp")));
    layout->addWidget(numberedRow(style, lanRow, 9312, itext("apiServerAllowLanHelp")));
    layout->addWidget(numberedRow(style, tokenRow, 9313, itext("apiServerTokenHelp")));
    layout->addWidget(numberedRow(style, rowLine({docs}), 9314, itext("apiServerOpenDocsHelp")));
    return content;
}

QWidget* IntegrationsPreferencesView::troubleshootingSection() {
    auto* save = new ui::PimButton(style, itext("mcpDiagnosticsSaveButton"), std::nullopt, [this] { saveReport(); });
    save->setObjectName("mcpDiagnosticsSave");
    // The report is requested on the click, so the copy describes the state at that moment and not
    // the one when the tab was opened.
    auto* copy = new ui::PimButton(style, itext("mcpDiagnosticsCopyButton"), std::nullopt, [this] {
        integrationsCopy(QString::fromStdString(state.diagnosticsReport()));
    });
    copy->setObjectName("mcpDiagnosticsCopy");
    auto* summary = new QLabel;
    summary->setObjectName("mcpDiagnosticsSummary");
    summary->setFont(integrationsMonospace(0.85));
    ui::applyPimSecondary(summary, style);
    auto* event = integrationsCaption(style, QString());
    event->setObjectName("lastMcpEvent");
    ula::views::followStatusColor(event, StatusColor::orange);
    event->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Limits the event to two lines: with a line spacing of 16 the limit is 34 pixels, the last 2
    // being slack. The caption font is already set here, and measuring before that would give the
    // wrong height.
    event->setMaximumHeight(event->fontMetrics().lineSpacing() * 2 + 2);
    refreshers.push_back([this, summary, event] {
        summary->setText(state.mcpDiagnosticsSummary());
        // One answer decides both the text and the visibility, so the two can't disagree.
        const auto line = state.lastMcpEventLine();
        event->setText(line.value_or(QString()));
        event->setVisible(line.has_value());
    });

    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(4, 4, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(integrationsCaption(style, itext("troubleshootingSectionCaption")));
    layout->addSpacing(4);
    layout->addWidget(
        numberedRow(style, integrationsColumn({rowLine({save, copy}), summary, event}, 4), 9325,
                    itext("mcpDiagnosticsHelp")));
    return content;
}

// Puts a flat button above the content and lets it open and close it. The open state lives in the
// model under the key, not in the widget. Both text arguments are kept as bare pointers by the
// closures, so they must be literals or constants that outlive the view.
QWidget* IntegrationsPreferencesView::collapsible(const char* titleKey, const char* key, QWidget* content) {
    auto* header = new QPushButton(itext(titleKey));
    header->setObjectName(QString::fromUtf8(key));
    header->setFlat(true);
    header->setCursor(Qt::PointingHandCursor);
    header->setStyleSheet(QStringLiteral("QPushButton { text-align: left; border: none; padding: 2px 0; }"));
    ui::applyPimSecondary(header, style);
    // The click only flips the stored state. The arrow and the content change when the model emits
    // changed and the refresher below runs.
    connect(header, &QPushButton::clicked, this, [this, key] { state.setExpanded(key, !state.expanded(key)); });
    refreshers.push_back([this, header, content, key, titleKey] {
        const bool open = state.expanded(key);
        // The arrow points down when open and right when closed. The title is looked up again
        // because the button's current text already contains an arrow.
        header->setText((open ? QStringLiteral("\u25BE  ") : QStringLiteral("\u25B8  ")) + itext(titleKey));
        // A hidden widget takes no space in the layout, so the rows below move up.
        content->setVisible(open);
    });
    return integrationsColumn({header, content}, 0);
}

// Runs every refresher after any change, without finding out what changed. The refreshers only
// read the model and write to widgets; one that changed the model would start this method again
// through the signal.
void IntegrationsPreferencesView::showState() {
    for (const auto& refresh : refreshers) refresh();
}

void IntegrationsPreferencesView::showEvent(QShowEvent* event) {
    TabItemView::showEvent(event);
    // Runs on each showing, since the tab is kept while hidden and the state from its construction
    // can be out of date.
    state.refreshOnAppear();
}

void IntegrationsPreferencesView::showSnippetSheet() {
    // The server is asked for before the sheet appears, because the sheet shows an address and
    // snippets for connecting to it.
    state.ensureServerRunning();
    // The sheet is made on first use and then kept. As a child of the view it is deleted with it,
    // and later openings show the same object again.
    if (!sheet) sheet = new McpSnippetSheet(style, state, this);
    // open() returns at once and blocks only the parent window, where exec() would hold the caller
    // in a nested event loop.
    sheet->open();
}

void IntegrationsPreferencesView::saveReport() {
    const QString chosen =
        QFileDialog::getSaveFileName(this, itext("mcpDiagnosticsSaveButton"), QStringLiteral("trovix-mcp-diagnose.txt"),
                                     QStringLiteral("Text (*.txt)"));
    // A cancelled dialog gives an empty name, and nothing is written.
    if (!chosen.isEmpty()) state.saveDiagnostics(chosen.toStdString());
}

// Lays out the server address and two snippet blocks, then fills them through showState. The model
// is kept by reference and shared with the tab, so a change made there shows up here as well.
McpSnippetSheet::McpSnippetSheet(const style::PimStyle& style, models::preferences::IntegrationsModel& model,
                                 QWidget* parent)
    : QDialog(parent), model(model) {
    setObjectName("McpSnippetSheet");
    setWindowModality(Qt::WindowModal);
    setWindowTitle(itext("mcpSnippetSheetTitle"));
    setMinimumSize(560, 580);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);

    auto* title = integrationsPrimary(style, itext("mcpSnippetSheetTitle"));
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setBold(true);
    title->setFont(titleFont);
    layout->addWidget(title);
    layout->addWidget(integrationsCaption(style, itext("mcpSnippetSheetIntro"), 0.95));

    url = new QLabel;
    url->setObjectName("mcpServerUrl");
    url->setFont(integrationsMonospace(1.0));
    url->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ui::applyPimSecondary(url, style);
    auto* copyUrl = new ui::PimButton(style, itext("Copy"), std::nullopt,
                                      [this] { integrationsCopy(QString::fromStdString(this->model.mcpServerUrl())); });
    copyUrl->setObjectName("copyMcpServerUrl");
    auto* urlLabel = integrationsPrimary(style, itext("mcpUrlLabel"));
    nameCopyButton(copyUrl, urlLabel);
    auto* urlRow = rowLine({urlLabel, url, copyUrl});
    urlRow->setToolTip(itext("mcpUrlHelp"));
    layout->addWidget(urlRow);

    // Builds one snippet block. The text box and the "copied" label come in as references to
    // member pointers, so the block creates the widgets and stores them where showState finds
    // them. The object names derive from one base: "httpSnippet" also gives "httpSnippetCopied"
    // and "httpSnippetCopy".
    auto block = [&](const char* titleKey, const char* descriptionKey,
                     models::preferences::IntegrationsModel::Snippet which, QPlainTextEdit*& box, QLabel*& copied,
                     const QString& name) {
        auto* heading = integrationsPrimary(style, itext(titleKey));
        QFont headline = heading->font();
        headline.setBold(true);
        heading->setFont(headline);
        box = new QPlainTextEdit;
        box->setObjectName(name);
        heading->setBuddy(box);
        box->setReadOnly(true);
        // Long lines scroll sideways instead of wrapping, so the line structure of the
        // configuration stays visible.
        box->setLineWrapMode(QPlainTextEdit::NoWrap);
        box->setFixedHeight(140);
        box->setFont(integrationsMonospace(0.85));
        box->setFrameShape(QFrame::NoFrame);
        box->setStyleSheet(QStringLiteral("QPlainTextEdit { background: rgba(128, 128, 128, 26); border-radius: 6px; "
                                          "padding: 8px; }"));
        copied = new QLabel(itext("mcpConfigCopied"));
        copied->setObjectName(name + QStringLiteral("Copied"));
        ula::views::followStatusColor(copied, StatusColor::green);
        auto* copy = new ui::PimButton(style, itext("Copy"), std::nullopt, [this, which] {
            // Copies the snippet straight from the model, not from the box, because the box holds
            // the masked form and pasting that wouldn't work. The model is told afterwards, so
            // that it can report the snippet as copied.
            integrationsCopy(QString::fromStdString(this->model.snippet(which)));
            this->model.noteCopied(which);
        });
        copy->setObjectName(name + QStringLiteral("Copy"));
        nameCopyButton(copy, heading);
        return integrationsColumn(
            {heading, integrationsCaption(style, itext(descriptionKey), 0.9), box, rowLine({copy, copied})}, 6);
    };
    layout->addWidget(block("mcpSnippetHttpTitle", "mcpSnippetHttpDescription",
                            models::preferences::IntegrationsModel::Snippet::http, http, httpCopied,
                            QStringLiteral("httpSnippet")));
    layout->addWidget(new SettingsDivider(style));
    layout->addWidget(block("mcpSnippetStdioTitle", "mcpSnippetStdioDescription",
                            models::preferences::IntegrationsModel::Snippet::stdio, stdio, stdioCopied,
                            QStringLiteral("stdioSnippet")));
    auto* close = new ui::PimButton(style, itext("Close"), std::nullopt, [this] { accept(); });
    close->setObjectName("closeMcpSnippetSheet");
    layout->addWidget(rowLine({close}, true));

    // The connection stays in place while the sheet is closed, so a sheet opened again already
    // shows the current address and snippets.
    connect(&model, &models::preferences::IntegrationsModel::changed, this, [this] { showState(); });
    showState();
}

// Writes the address, the masked snippets and the two "copied" labels from the model. It touches
// all five widgets, so both blocks must exist before the first call.
void McpSnippetSheet::showState() {
    url->setText(QString::fromStdString(model.mcpServerUrl()));
    http->setPlainText(model.masked(model.snippet(models::preferences::IntegrationsModel::Snippet::http)));
    stdio->setPlainText(model.masked(model.snippet(models::preferences::IntegrationsModel::Snippet::stdio)));
    // Each label follows the model's own record for its snippet, so copying one block doesn't by
    // itself mark the other.
    httpCopied->setVisible(model.copied(models::preferences::IntegrationsModel::Snippet::http));
    stdioCopied->setVisible(model.copied(models::preferences::IntegrationsModel::Snippet::stdio));
}

} // namespace trovix::preferences
