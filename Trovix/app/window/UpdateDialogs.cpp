/*
 * Shows the outcome of an update check in message boxes and passes the user's choice back. The
 * UpdateDialogs methods hand their work to the main queue, and the choice on an offer arrives
 * later through a callback. ForcedUpdateDialog instead holds its caller until the user has chosen
 * and returns the result.
 */
#include "Trovix/app/window/UpdateDialogs.hpp"

#include "OrvUpdateKit/BundleVersion.hpp"
#include "Trovix/app/window/internal/QtText.hpp"
#include "UlaTools/Dispatch.hpp"
#include "UlaViews/AlertBox.hpp"

#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace trovix::app::window {
using internal::q;

namespace {

const std::string applicationName = "Trovix";

// A non-modal information box on the main thread.
void inform(QWidget* parent, const std::string& title, const std::string& message, const std::string& ok) {
    // The box lives on the heap because open() returns while it is still on screen;
    // WA_DeleteOnClose frees it once it closes.
    auto* box = new QMessageBox(QMessageBox::Information, q(title), q(message), QMessageBox::NoButton, parent);
    box->addButton(q(ok), QMessageBox::AcceptRole);
    ula::views::keepTitleWhole(box);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

} // namespace

// The parent is a function called only when a box is built, so the box gets the window of that
// moment. Queued work copies the function instead of capturing this, so it does not need this
// object to be alive still.
UpdateDialogs::UpdateDialogs(std::function<QWidget*()> parent) : parent(std::move(parent)) {}

void UpdateDialogs::presentUpdateAvailable(const orv::UpdateOffer& offer,
                                           std::function<void(orv::UpdateOfferChoice)> answer) {
    ula::runOnMainQueue([parent = parent, offer, answer = std::move(answer)] {
        const auto& s = offer.strings;
        auto* box =
            new QMessageBox(QMessageBox::Information, q(orv::formatted(s.updateAvailableTitle, {applicationName})),
                            q(orv::formatted(offer.required ? s.updateRequiredMessage : s.updateAvailableMessage,
                                             {applicationName, offer.latest.version, offer.installedVersion})),
                            QMessageBox::NoButton, parent());
        if (offer.latest.releaseNotes) box->setDetailedText(q(*offer.latest.releaseNotes));
        auto* download = box->addButton(q(s.download), QMessageBox::AcceptRole);
        // A required update is never offered as one to skip.
        QAbstractButton* skip =
            offer.required ? nullptr : box->addButton(q(s.skipThisVersion), QMessageBox::DestructiveRole);
        box->addButton(q(s.later), QMessageBox::RejectRole);
        ula::views::keepTitleWhole(box);
        box->setDefaultButton(download);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // For a required offer skip is null, so a click can only yield download or later; a click
        // on neither download nor skip counts as later.
        QObject::connect(box, &QMessageBox::buttonClicked, box, [download, skip, answer](QAbstractButton* clicked) {
            answer(clicked == download         ? orv::UpdateOfferChoice::download
                   : skip && clicked == skip ? orv::UpdateOfferChoice::skipThisVersion
                                             : orv::UpdateOfferChoice::later);
        });
        box->open();
    });
}

void UpdateDialogs::presentUpToDate(const orv::UpdateOffer& offer) {
    ula::runOnMainQueue([parent = parent, offer] {
        const auto& s = offer.strings;
        inform(parent(), s.upToDateTitle, orv::formatted(s.upToDateMessage, {applicationName, offer.installedVersion}),
               s.ok);
    });
}

void UpdateDialogs::presentCheckFailed(const orv::UpdateError& error, const orv::UpdateCheckerStrings& strings) {
    // The text is copied out now, as error is only a reference and may be gone when the queued
    // work runs.
    ula::runOnMainQueue([parent = parent, message = std::string(error.what()), strings] {
        inform(parent(), strings.checkFailedTitle, message, strings.ok);
    });
}

void UpdateDialogs::openDownloadPage(const std::string& url) {
    ula::runOnMainQueue([url] { QDesktopServices::openUrl(QUrl(q(url))); });
}

bool ForcedUpdateDialog::presentBlockingAlert(const orv::ForcedUpdateAlert& alert) {
    // The box is made on the calling thread, which must be the GUI thread, as Qt requires for
    // widgets.
    QMessageBox box(QMessageBox::Critical, q(alert.title), q(alert.message));
    auto* update = box.addButton(q(alert.updateButton), QMessageBox::AcceptRole);
    box.addButton(q(alert.quitButton), QMessageBox::RejectRole);
    box.setDefaultButton(update);
    // exec() runs its own event loop until the box closes, so the box can live on the stack.
    box.exec();
    // True only for the update button; the quit button or Escape gives false.
    return box.clickedButton() == update;
}

} // namespace trovix::app::window
