#pragma once
// The content of the settings window: the tab bar (Appearance, Search,
// Sharing, Apple Mail, Integrations, More) over the panes, the version
// footer, and the tab shortcuts: Ctrl+1 … Ctrl+6 always, a plain digit only
// when no focused control takes the key. The selected tab is the global
// state's selectedSettingsViewTab, both ways; selecting the shown tab again
// changes nothing. Main thread.

#include "Trovix/models/preferences/SharingPaneModel.hpp"
#include "Trovix/preferences/IntegrationsPreferencesView.hpp"
#include "Trovix/preferences/MoreOptionsPreferencesView.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"
#include "TrovixStyle/PimStyle.hpp"

#include <QWidget>

class QTabWidget;

namespace trovix::preferences {

class PreferencesView : public QWidget {
    Q_OBJECT
public:
    PreferencesView(style::PimStyle& style, state::GlobalStateViewModel& gs,
                    MoreOptionsPreferencesView::Actions moreActions,
                    IntegrationsPreferencesView::Actions integrationsActions = {},
                    models::preferences::SharingPaneServices sharingServices = {}, QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent*) override;

private:
    void select(models::sheets::SettingsViewTabs tab);

    style::PimStyle& style;
    state::GlobalStateViewModel& gs;
    QTabWidget* tabs;
};

} // namespace trovix::preferences
