/*
 * Builds one pane per entry of settingsTabItems() and keeps the selected tab in step with the
 * global state. Tab clicks, shortcuts and plain digits go through select(), which writes the
 * state, and the state's signal sets the tab widget, so a change made elsewhere shows up here as
 * well. Tab indexes are used as positions in settingsTabItems(), so the pages must be added in the
 * order of that list.
 */
#include "Trovix/preferences/PreferencesView.hpp"

#include "Trovix/models/preferences/SettingsTabs.hpp"
#include "Trovix/preferences/AppearancePreferencesView.hpp"
#include "Trovix/preferences/MailPreferencesView.hpp"
#include "Trovix/preferences/SearchOptionsPreferencesView.hpp"
#include "Trovix/preferences/SharingOptionsPreferencesView.hpp"
#include "Trovix/ui/chrome/PimViewModifiers.hpp"
#include "UlaTools/JsonFiles.hpp"
#include "UlaViews/StylePalette.hpp"
#include "UlaViews/SymbolIcons.hpp"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QShortcut>
#include <QTabWidget>
#include <QVBoxLayout>

namespace trovix::preferences {

PreferencesView::PreferencesView(style::PimStyle& style, state::GlobalStateViewModel& gs,
                                 MoreOptionsPreferencesView::Actions moreActions,
                                 IntegrationsPreferencesView::Actions integrationsActions,
                                 models::preferences::SharingPaneServices sharingServices, QWidget* parent)
    : QWidget(parent), style(style), gs(gs) {
    setObjectName("PreferencesView");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    tabs = new QTabWidget;
    tabs->setObjectName("selectedSettingsViewTab");
    tabs->setDocumentMode(true);
    tabs->setFixedSize(880, 620);
    for (const auto& item : models::preferences::settingsTabItems()) {
        const QString label = preferencesText(item.label);
        // Each tab value needs a case that sets the pane: QTabWidget adds no page for a null
        // widget, and the later indexes would no longer match the list.
        QWidget* pane = nullptr;
        switch (item.tab) {
        case models::sheets::SettingsViewTabs::appearance:
            pane = new AppearancePreferencesView(style);
            break;
        case models::sheets::SettingsViewTabs::search:
            // The lambdas capture a reference parameter, which binds to the view model itself, so
            // they remain valid after the constructor as long as gs lives.
            pane = new SearchOptionsPreferencesView(style,
                                                    {[&gs](bool on) { gs.setAnimateOcrRects(on); },
                                                     [&gs](bool on) { gs.setCheckBoxFuerBearbeitetEinblenden(on); }});
            break;
        case models::sheets::SettingsViewTabs::performance:
            pane = new MoreOptionsPreferencesView(style, moreActions);
            break;
        case models::sheets::SettingsViewTabs::integrations:
            pane = new IntegrationsPreferencesView(style, integrationsActions);
            break;
        case models::sheets::SettingsViewTabs::sharing:
            // Moved inside a loop, which relies on the list naming the sharing tab once.
            pane = new SharingOptionsPreferencesView(style, gs, std::move(sharingServices),
                                                     {[&gs](bool on) { gs.setScannedFilesItemVisible(on); }});
            break;
        case models::sheets::SettingsViewTabs::mail:
            pane = new MailPreferencesView(style, gs);
            break;
        }
        tabs->addTab(pane, ula::views::symbolIcon(item.symbol, ula::views::toQColor(style.primaryOrLabel())), label);
    }
    // Set before the connection below is made, so showing the stored tab does not run select().
    tabs->setCurrentIndex(models::preferences::settingsTabPosition(gs.selectedSettingsViewTab()));
    connect(tabs, &QTabWidget::currentChanged, this, [this](int index) {
        select(models::preferences::settingsTabItems()[static_cast<std::size_t>(index)].tab);
    });
    // The round trip ends by itself: after a click the widget is already at this index, and
    // setCurrentIndex() emits nothing for the current one.
    connect(&gs, &state::GlobalStateViewModel::selectedSettingsViewTabChanged, this,
            [this](models::sheets::SettingsViewTabs tab) {
                tabs->setCurrentIndex(models::preferences::settingsTabPosition(tab));
            });
    // The icons are made with the colour of one look, so they are built anew when the style
    // changes. update() repaints the background, which paintEvent() takes from the style.
    connect(&style, &style::PimStyle::styleChanged, this, [this, &style] {
        for (std::size_t i = 0; i < models::preferences::settingsTabItems().size(); ++i)
            tabs->setTabIcon(static_cast<int>(i),
                             ula::views::symbolIcon(models::preferences::settingsTabItems()[i].symbol,
                                                    ula::views::toQColor(style.primaryOrLabel())));
        update();
    });
    layout->addWidget(tabs, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    auto* footer = new QLabel(
        tr("Version %1, Build %2")
            .arg(QString::fromStdString(ula::appVersionString()), QString::fromStdString(ula::appBuildString())));
    footer->setObjectName("versionFooter");
    footer->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont footnote = footer->font();
    footnote.setPointSizeF(footnote.pointSizeF() * 0.85);
    footer->setFont(footnote);
    ui::applyPimSecondary(footer, style);
    footer->setContentsMargins(16, 8, 16, 8);
    layout->addWidget(footer);

    for (const auto& item : models::preferences::settingsTabItems()) {
        // The position counts from 0 and the keys from 1, so the first tab gets Ctrl+1, which Qt
        // maps to Command on macOS. The sum stays a digit key for up to nine tabs.
        const int digit = models::preferences::settingsTabPosition(item.tab) + 1;
        auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_0 + digit)), this);
        connect(shortcut, &QShortcut::activated, this, [this, tab = item.tab] { select(tab); });
    }
}

// The check skips a needless write when the tab widget is merely following the state.
void PreferencesView::select(models::sheets::SettingsViewTabs tab) {
    if (gs.selectedSettingsViewTab() != tab) gs.setSelectedSettingsViewTab(tab);
}

void PreferencesView::keyPressEvent(QKeyEvent* event) {
    // Reached only by keys the focused control left alone.
    const QString text = event->text();
    // Keypad digits carry KeypadModifier in Qt, so they fail this test and go to the base class.
    if (event->modifiers() == Qt::NoModifier && text.size() == 1) {
        // toLatin1() gives 0 for a character outside Latin-1.
        if (const auto tab = models::preferences::settingsTabForDigit(text.front().toLatin1())) {
            select(*tab);
            event->accept();
            return;
        }
    }
    // The base class ignores keys it does not handle, which lets them travel on to the parent
    // widget.
    QWidget::keyPressEvent(event);
}

void PreferencesView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The colour is read at each paint, so a repaint is enough to take on a new look.
    painter.fillRect(rect(), ula::views::toQColor(style.background()));
}

} // namespace trovix::preferences
