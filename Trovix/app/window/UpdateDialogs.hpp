#pragma once
// The update kit's dialogs with Qt Widgets: the offer of a newer build (and
// the outcomes of a check the user asked for), and the blocking alert of the
// forced update. The checker calls from its own thread; the offer is shown on
// the main thread. The blocking alert runs on the main thread and waits.

#include "OrvUpdateKit/ForcedUpdateWatcher.hpp"
#include "OrvUpdateKit/UpdateChecker.hpp"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace trovix::app::window {

class UpdateDialogs final : public orv::UpdatePresenter {
public:
    /// `parent` gives the dialogs' parent window; it may be gone by then.
    explicit UpdateDialogs(std::function<QWidget*()> parent);

    void presentUpdateAvailable(const orv::UpdateOffer& offer,
                                std::function<void(orv::UpdateOfferChoice)> answer) override;
    void presentUpToDate(const orv::UpdateOffer& offer) override;
    void presentCheckFailed(const orv::UpdateError& error, const orv::UpdateCheckerStrings& strings) override;
    void openDownloadPage(const std::string& url) override;

private:
    std::function<QWidget*()> parent;
};

class ForcedUpdateDialog final : public orv::ForcedUpdateAlertPresenter {
public:
    bool presentBlockingAlert(const orv::ForcedUpdateAlert& alert) override;
};

} // namespace trovix::app::window
