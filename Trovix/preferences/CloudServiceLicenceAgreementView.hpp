#pragma once
// The terms of the Office conversion and the user's consent, shown as a
// popup beside the control that asked for it (the settings section, the
// detail pane's Office offer, the mail settings). Without consent: the terms,
// a check box, "Cancel" and "Turn on conversion" (enabled only while the box
// is ticked). With consent: the terms, the consent line, "Turn off and
// withdraw consent" and "Close". Every opening starts with the box clear. A
// button changes the record first and closes the view 0.15 s later, so the
// new state shows briefly. Main thread.

#include "Trovix/models/preferences/OfficeConversionModel.hpp"
#include "TrovixStyle/PimStyle.hpp"

#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QStackedLayout;

namespace trovix::ui {
class PimButton;
}

namespace trovix::preferences {

class CloudServiceLicenceAgreementView : public QWidget {
    Q_OBJECT
public:
    /// `close` ends the presentation (sets the presenter's flag to false).
    CloudServiceLicenceAgreementView(const style::PimStyle& style, platform::SettingsStore& settings,
                                     std::function<void()> close, QWidget* parent = nullptr);

    /// The terms with every web address as a link, as HTML.
    static QString linkedTermsHtml(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showState();
    void closeSoon();

    const style::PimStyle& style;
    models::preferences::OfficeConversionModel model;
    std::function<void()> endPresentation;
    QCheckBox* consent;
    QLabel* consentLabelText;
    QLabel* consentLine;
    QStackedLayout* states;
    ui::PimButton* turnOn;
};

/// Opens the terms as a popup below `anchor`; it deletes itself when closed.
CloudServiceLicenceAgreementView*
presentLicenceAgreement(const style::PimStyle& style, QWidget* anchor,
                        platform::SettingsStore& settings = platform::SettingsStore::standard());

} // namespace trovix::preferences
