#pragma once
// Puts the remote control of the window into the local API: one access to
// the window for all routes, the /api/v1/ui/ routes and the window probes.
//
//   RemoteControl remote(platform::mainExecutor());
//   options.appRoutes = remote.routes();           // before the server is made
//   remote.attach({gs, searchList, *views.paneModels(), views});   // main thread
//   ...
//   remote.detach();                                // main thread, before the window layer goes

#include "Trovix/api/server/ApiRouter.hpp"
#include "Trovix/app/remote/RemoteWindow.hpp"

#include <functional>
#include <memory>

namespace trovix::app::remote {

class RemoteControl {
public:
    explicit RemoteControl(platform::Executor& mainExecutor,
                           platform::Duration limit = RemoteWindowAccess::defaultLimit);

    /// Adds every route of the remote control to a router.
    std::function<void(api::ApiRouter&)> routes() const;
    /// Main thread.
    void attach(const RemoteWindow& window);
    /// Main thread.
    void detach();

private:
    std::shared_ptr<RemoteWindowAccess> access;
};

} // namespace trovix::app::remote
