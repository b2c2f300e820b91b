#pragma once
// The window probes of the local API: the popups (alerts and sheets) the
// application shows and pressing their buttons, and the diagnostics of the
// document view (its view tree, a synthetic right-click, a recorder of mouse
// events over the document). All work on windows, views and events happens in
// one step on the main thread; a probe reports its own problems inside a 200
// body.
//
// Routes:
//   GET  /api/v1/alerts                    alerts()
//   POST /api/v1/alerts/dismiss            dismissAlerts()
//   GET  /api/v1/debug/view-hierarchy      viewHierarchy()
//   POST /api/v1/debug/right-click-test    rightClickTest()
//   POST /api/v1/debug/watch-right-click   startRightClickWatch()
//   GET  /api/v1/debug/watch-right-click   rightClickWatchReport()

#include "Trovix/api/server/ApiRequest.hpp"
#include "Trovix/api/server/ApiResponse.hpp"
#include "Trovix/api/server/ApiRouter.hpp"
#include "Trovix/shell/remote/RemoteWindow.hpp"

#include <memory>

namespace trovix::shell::remote {

class WindowProbes {
public:
    explicit WindowProbes(std::shared_ptr<const RemoteWindowAccess> access) : access(std::move(access)) {}

    api::ApiResponse alerts() const;
    api::ApiResponse dismissAlerts(const api::ApiRequest& request) const;
    api::ApiResponse viewHierarchy() const;
    api::ApiResponse rightClickTest() const;
    api::ApiResponse startRightClickWatch() const;
    api::ApiResponse rightClickWatchReport() const;

private:
    std::shared_ptr<const RemoteWindowAccess> access;
};

/// Adds the probes' routes, bound to `probes` (shared: the right-click watch
/// keeps what it recorded between requests).
void registerProbeRoutes(api::ApiRouter& router, std::shared_ptr<WindowProbes> probes);

} // namespace trovix::shell::remote
