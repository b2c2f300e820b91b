#pragma once
// The Office conversion's section of the "More" pane: its title, the notice
// after a terms update, the status line (the consent with its date, or off),
// and the buttons that open the terms or withdraw consent at once. It follows
// every change of the record, also one made by the API or the launch reset.
// Main thread.

#include "Trovix/models/preferences/OfficeConversionModel.hpp"
#include "TrovixStyle/PimStyle.hpp"

#include <QPointer>
#include <QWidget>

class QLabel;

namespace trovix::ui {
class PimButton;
}

namespace trovix::preferences {

class CloudServiceLicenceAgreementView;

class OfficeConversionSettingsSection : public QWidget {
    Q_OBJECT
public:
    explicit OfficeConversionSettingsSection(const style::PimStyle& style,
                                             platform::SettingsStore& settings = platform::SettingsStore::standard(),
                                             QWidget* parent = nullptr);

    /// The terms popup while it is shown.
    CloudServiceLicenceAgreementView* terms() const { return shownTerms; }

private:
    void showState();
    void presentTerms();

    const style::PimStyle& style;
    models::preferences::OfficeConversionModel model;
    QWidget* notice;
    QLabel* status;
    QWidget* buttonRow;
    ui::PimButton* withdraw;
    ui::PimButton* showTerms;
    ui::PimButton* turnOn;
    QPointer<CloudServiceLicenceAgreementView> shownTerms;
};

} // namespace trovix::preferences
