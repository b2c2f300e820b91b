#pragma once
// The "Apple Mail" tab: the source switch and its caption, the status line,
// the details box (counters, attachment status, Office conversion status,
// repairs), the size limit and the five attachment switches, and
// "Reconfigure accounts…" with "Clear mail index". Rows 3 to 10 and
// "Reconfigure accounts…" are disabled while the source is off. Everything it
// shows comes from MailPaneModel; the pane's refresh timer runs from the
// pane's showing to its hiding. Main thread.

#include "Trovix/models/preferences/MailPaneModel.hpp"
#include "Trovix/preferences/SettingsParts.hpp"

#include <array>

class QCheckBox;
class QComboBox;
class QLabel;

namespace trovix::ui {
class PimButton;
}

namespace trovix::state {
class GlobalStateViewModel;
}

namespace trovix::preferences {

class MailDetailLine;

class MailPreferencesView : public TabItemView {
    Q_OBJECT
public:
    MailPreferencesView(
        const style::PimStyle& style, state::GlobalStateViewModel& gs,
        platform::SettingsStore& settings = platform::SettingsStore::standard(),
        models::preferences::MailPaneServices services = models::preferences::MailPaneServices::shared(),
        QWidget* parent = nullptr);

    models::preferences::MailPaneModel& model() { return state; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void showState();
    void confirmClearMailIndex();

    const style::PimStyle& style;
    models::preferences::MailPaneModel state;
    QCheckBox* sourceToggle;
    std::vector<std::pair<QWidget*, models::preferences::MailPaneModel::Row>> rows;
    MailDetailLine* statusLine;
    QLabel* counts;
    MailDetailLine* successRow;
    MailDetailLine* emptyRow;
    MailDetailLine* errorRow;
    std::array<MailDetailLine*, 3> attachmentLines;
    QWidget* noticeBox;
    QLabel* noticeLine;
    std::array<MailDetailLine*, 3> cloudLines;
    ui::PimButton* retryCloud;
    ui::PimButton* retryEmpty;
    ui::PimButton* cleanupStale;
    ui::PimButton* reconfigure;
    QComboBox* sizeLimit;
};

} // namespace trovix::preferences
