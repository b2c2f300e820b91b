/*
 * Shows legal terms in a small window and records whether the user agrees to the conversion they
 * describe. Two pages share one stacked layout, one asking for consent and one for withdrawing it,
 * and showState picks the page from the model's record. The buttons write to the model where
 * needed and then call closeSoon, which runs the caller's close function after a short delay.
 * presentLicenceAgreement wraps the view as a popup, places it near an anchor widget and lets it
 * delete itself on closing.
 */
#include "Trovix/preferences/CloudServiceLicenceAgreementView.hpp"

#include "Trovix/preferences/SettingsParts.hpp"
#include "Trovix/ui/chrome/PimButton.hpp"
#include "Trovix/ui/chrome/PimViewModifiers.hpp"
#include "TrovixGlobal/OfficeConversionConsent.hpp"
#include "UlaTools/Dispatch.hpp"
#include "UlaViews/StylePalette.hpp"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QStackedLayout>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace trovix::preferences {

namespace {

constexpr double licenceCloseDelaySeconds = 0.15;

} // namespace

// Turns plain text into HTML by walking over the addresses in it: the text before a match is
// escaped, the match becomes a link, and the rest after the last match is escaped at the end.
// Escaping piece by piece matters, because escaping the finished HTML would destroy the links.
// Text without an address gives one escaped block, and empty text an empty one.
QString CloudServiceLicenceAgreementView::linkedTermsHtml(const QString& text) {
    // The last character of a match may not be closing punctuation, so an address at the end of a
    // sentence or inside brackets leaves the full stop or bracket outside the link. Quotes and
    // angle brackets end a match.
    static const QRegularExpression address(QStringLiteral(R"((https?://[^\s<>"]+[^\s<>".,;:!?)\]]))"));
    QString html;
    qsizetype at = 0;
    for (auto match = address.globalMatch(text); match.hasNext();) {
        const auto found = match.next();
        html += text.mid(at, found.capturedStart() - at).toHtmlEscaped();
        const QString url = found.captured(1).toHtmlEscaped();
        html += QStringLiteral("<a href=\"%1\">%1</a>").arg(url);
        at = found.capturedEnd();
    }
    html += text.mid(at).toHtmlEscaped();
    // The source is plain text, and pre-wrap keeps its line breaks and indents, which HTML would
    // otherwise fold into single spaces.
    return QStringLiteral("<div style=\"white-space: pre-wrap\">%1</div>").arg(html);
}

CloudServiceLicenceAgreementView::CloudServiceLicenceAgreementView(const style::PimStyle& style,
                                                                   platform::SettingsStore& settings,
                                                                   std::function<void()> close, QWidget* parent)
    : QWidget(parent), style(style), model(settings), endPresentation(std::move(close)) {
    setObjectName("CloudServiceLicenceAgreementView");
    setFixedWidth(540);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->setContentsMargins(20, 20, 20, 20);
    auto* title = new QLabel(tr(models::preferences::OfficeConversionModel::title));
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    layout->addWidget(title);

    auto* terms = new QTextBrowser;
    terms->setObjectName("legalText");
    title->setBuddy(terms);
    terms->setOpenExternalLinks(true);
    terms->setMinimumHeight(280);
    terms->setMaximumHeight(420);
    QFont termsFont = terms->font();
    termsFont.setPixelSize(12);
    terms->setFont(termsFont);
    terms->document()->setDocumentMargin(8);
    // value(0) yields an empty string when the list of languages is empty, where indexing would
    // read past its end.
    const std::string language = QLocale().uiLanguages().value(0).toStdString();
    terms->setHtml(linkedTermsHtml(QString::fromStdString(OfficeConversionConsent::legalText(language))));
    QColor panel = ula::views::toQColor(style.secondary());
    panel.setAlphaF(0.06);
    // HexArgb keeps the alpha in the colour name: 0.06 of 255 is about 15, so the name starts with
    // #0f. The plain name() would drop it and paint an opaque panel.
    terms->setStyleSheet(QStringLiteral("QTextBrowser { border: none; border-radius: 6px; background: %1; }")
                             .arg(panel.name(QColor::HexArgb)));
    layout->addWidget(terms);

    // Without consent.
    auto* ask = new QWidget;
    auto* askLayout = new QVBoxLayout(ask);
    askLayout->setContentsMargins(0, 0, 0, 0);
    consent = new QCheckBox(tr(models::preferences::OfficeConversionModel::consentLabel));
    consent->setObjectName("consentChecked");
    ui::applyPimPrimary(consent, style);
    consent->setStyleSheet(QStringLiteral("QCheckBox { spacing: 8px; }"));
    auto* consentText = new QLabel(tr(models::preferences::OfficeConversionModel::consentLabel));
    consentText->setWordWrap(true);
    consentText->installEventFilter(this);
    consentLabelText = consentText;
    // The text beside the box names it, as its own text would.
    consentText->setBuddy(consent);
    // A check box can't wrap its own text, so the label beside it shows the words and the box
    // stays bare.
    consent->setText(QString());
    auto* consentRow = new QHBoxLayout;
    consentRow->setAlignment(Qt::AlignTop);
    consentRow->addWidget(consent, 0, Qt::AlignTop);
    consentRow->addWidget(consentText, 1, Qt::AlignTop);
    askLayout->addLayout(consentRow);
    auto* askButtons = new QHBoxLayout;
    auto* cancel = new ui::PimButton(style, preferencesText("Cancel"), std::nullopt, [this] { closeSoon(); });
    cancel->setObjectName("cancel");
    turnOn = new ui::PimButton(style, preferencesText("Turn on conversion"), std::nullopt, [this] {
        // The button is disabled while the box is clear; this test repeats the rule right where
        // consent is recorded.
        if (!consent->isChecked()) return;
        model.accept();
        closeSoon();
    });
    turnOn->setObjectName("turnOnConversion");
    askButtons->addWidget(cancel);
    askButtons->addStretch(1);
    askButtons->addWidget(turnOn);
    askLayout->addLayout(askButtons);

    // With consent.
    auto* given = new QWidget;
    auto* givenLayout = new QVBoxLayout(given);
    givenLayout->setContentsMargins(0, 0, 0, 0);
    consentLine = new QLabel;
    consentLine->setObjectName("consentLine");
    consentLine->setWordWrap(true);
    ui::applyPimSecondary(consentLine, style);
    givenLayout->addWidget(consentLine);
    auto* givenButtons = new QHBoxLayout;
    auto* withdraw = new ui::PimButton(style, preferencesText("Turn off and withdraw consent"), std::nullopt, [this] {
        model.revoke();
        closeSoon();
    });
    withdraw->setObjectName("withdrawConsent");
    auto* done = new ui::PimButton(style, preferencesText("Close"), std::nullopt, [this] { closeSoon(); });
    done->setObjectName("close");
    givenButtons->addWidget(withdraw);
    givenButtons->addStretch(1);
    givenButtons->addWidget(done);
    givenLayout->addLayout(givenButtons);

    auto* stateHolder = new QWidget;
    // The order of the pages is fixed by showState: index 0 asks for consent, index 1 shows it as
    // given. The layout takes the size of the larger page, so switching between them doesn't
    // resize the popup.
    states = new QStackedLayout(stateHolder);
    states->addWidget(ask);
    states->addWidget(given);
    layout->addWidget(stateHolder);

    connect(consent, &QCheckBox::toggled, this, [this] { showState(); });
    connect(&model, &models::preferences::OfficeConversionModel::changed, this, [this] { showState(); });
    // showState uses the check box, the consent line, the stack and the button, so it may run only
    // after all of them have been created.
    showState();
}

bool CloudServiceLicenceAgreementView::eventFilter(QObject* watched, QEvent* event) {
    // The wrapped text beside the box belongs to it: a click on it ticks the box.
    if (watched == consentLabelText && event->type() == QEvent::MouseButtonRelease) {
        // toggle() emits toggled, so the "Turn on conversion" button follows a click on the text
        // as it follows one on the box.
        consent->toggle();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void CloudServiceLicenceAgreementView::paintEvent(QPaintEvent*) {
    // A popup over a window of the same colour needs an edge of its own.
    QPainter painter(this);
    painter.fillRect(rect(), ula::views::toQColor(style.background()));
    QColor edge = ula::views::toQColor(style.secondary());
    edge.setAlphaF(0.35);
    painter.setPen(edge);
    // drawRect with a one pixel pen covers one pixel more than the given width and height. At a
    // width of 540 the right edge would fall on x = 540, outside the widget; one less puts it on
    // 539.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void CloudServiceLicenceAgreementView::showEvent(QShowEvent* event) {
    consent->setChecked(false); // consent is never carried over from an earlier opening
    // Clearing a box that is already clear emits no signal, so the page is refreshed explicitly.
    // This also picks up a record that changed since the last opening.
    showState();
    QWidget::showEvent(event);
}

void CloudServiceLicenceAgreementView::showState() {
    const bool given = model.consentGiven();
    states->setCurrentIndex(given ? 1 : 0);
    consentLine->setText(model.consentLine());
    // An empty line is hidden, so it takes no space above the buttons.
    consentLine->setVisible(given && !consentLine->text().isEmpty());
    turnOn->setEnabled(consent->isChecked());
}

void CloudServiceLicenceAgreementView::closeSoon() {
    // The view can be deleted during the delay, for instance when a click outside closes the
    // popup. The guarded pointer then reads as null and the callback does nothing.
    QPointer<CloudServiceLicenceAgreementView> self(this);
    ula::runOnMainQueue(licenceCloseDelaySeconds, false, [self] {
        if (self && self->endPresentation) self->endPresentation();
    });
}

CloudServiceLicenceAgreementView* presentLicenceAgreement(const style::PimStyle& style, QWidget* anchor,
                                                          platform::SettingsStore& settings) {
    // The close function is needed before the view exists, so it gets a shared holder that is
    // filled right after construction. The holder only watches the view and doesn't own it.
    auto shown = std::make_shared<QPointer<CloudServiceLicenceAgreementView>>();
    auto* view = new CloudServiceLicenceAgreementView(
        style, settings,
        [shown] {
            if (*shown) (*shown)->close();
        },
        anchor);
    *shown = view;
    // The popup flag turns the child into a window of its own, so move() below takes screen
    // coordinates. The anchor stays its parent.
    view->setWindowFlags(Qt::Popup);
    // Callers may use the returned pointer only until the popup closes.
    view->setAttribute(Qt::WA_DeleteOnClose);
    // The placement below uses the width and height, so the size has to be settled first.
    view->adjustSize();
    QPoint at = anchor->mapToGlobal(QPoint(0, anchor->height() + 4));
    if (const QScreen* screen = anchor->screen()) {
        const QRect room = screen->availableGeometry();
        // Shifts the popup left when it would cross the right edge: with a screen from 0 to 1919
        // and a width of 540, an anchor at 1600 gives 1379. The inner max keeps the upper bound
        // from falling below the lower one on a narrow screen, which std::clamp doesn't allow.
        at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - view->width())));
        // Moves the popup up when it is too tall for the space below. With a bottom of 1079 and a
        // height of 600, a top of 700 becomes 479. It doesn't rise above the top of the screen,
        // even if it is taller than the screen.
        if (at.y() + view->height() > room.bottom()) at.setY(std::max(room.top(), room.bottom() - view->height()));
    }
    view->move(at);
    view->show();
    return view;
}

} // namespace trovix::preferences
