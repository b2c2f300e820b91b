/*
 * Ties the window to the API routes through one shared access object, so attaching or detaching a
 * window takes effect for all registered handlers at once.
 */
#include "Trovix/app/remote/RemoteControl.hpp"

#include "Trovix/app/remote/NavigationHandler.hpp"
#include "Trovix/app/remote/RecentScansHandler.hpp"
#include "Trovix/app/remote/WindowProbes.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"

namespace trovix::app::remote {

RemoteControl::RemoteControl(platform::Executor& mainExecutor, platform::Duration limit)
    : access(std::make_shared<RemoteWindowAccess>(mainExecutor, limit)) {}

std::function<void(api::ApiRouter&)> RemoteControl::routes() const {
    // The routes share ownership of the access, so they may outlive this object.
    return [access = std::shared_ptr<const RemoteWindowAccess>(access)](api::ApiRouter& router) {
        registerNavigationRoutes(router, NavigationHandler(access));
        registerProbeRoutes(router, std::make_shared<WindowProbes>(access));
        registerRecentScansRoutes(router, RecentScansHandler(access));
    };
}

// Completes the leaving of search mode that the window's state still has pending.
void finishDueWindowSteps(RemoteWindow& window) { window.gs.finishLeavingSearch(); }

void RemoteControl::attach(const RemoteWindow& window) { access->attach(window); }

void RemoteControl::detach() { access->detach(); }

} // namespace trovix::app::remote
