// AppMailHost — see AppMailHost.hpp.
#include "Trovix/state/AppMailHost.hpp"

#include "Trovix/state/GlobalStateViewModel.hpp"
#include "UlaViewModels/QtMainExecutor.hpp"

#include <future>

namespace trovix::state {

AppMailHost::AppMailHost(GlobalStateViewModel& gs, platform::SettingsStore& settings) : MailApiHost(settings) {
    target->state = &gs;
    // The handler holds its own share of `target` and not `this`, so it stays valid when this host
    // is destroyed before the global state.
    QObject::connect(&gs, &QObject::destroyed, [target = target] {
        std::lock_guard lock(target->mutex);
        target->state = nullptr;
    });
}

void AppMailHost::setAppleMailSourceEnabled(bool enabled) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    {
        // Held across the post, so the destroyed handler can't clear the pointer between the check
        // and its use.
        std::lock_guard lock(target->mutex);
        if (GlobalStateViewModel* gs = target->state) {
            ula::viewmodels::postQueued(gs, [gs, enabled, done] {
                gs->applyAppleMailSourceEnabled(enabled);
                done->set_value();
            });
        } else {
            done.reset();
        }
    }
    if (!done) {
        MailApiHost::setAppleMailSourceEnabled(enabled);
        return;
    }
    // After a time-out the queued closure still owns the promise and can set it later.
    finished.wait_for(mainThreadLimit);
}

} // namespace trovix::state
