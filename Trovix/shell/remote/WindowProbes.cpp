// The window probes: not available in this build yet.
#include "Trovix/shell/remote/WindowProbes.hpp"

#include "Trovix/shell/remote/NavigationHandler.hpp"

namespace trovix::shell::remote {

// None of these bodies reads `access` or the request: the answer comes from a static function of
// NavigationHandler, so a probe needs no handler object and touches no window.
api::ApiResponse WindowProbes::alerts() const { return NavigationHandler::windowUnavailable(); }
api::ApiResponse WindowProbes::dismissAlerts(const api::ApiRequest&) const { return NavigationHandler::windowUnavailable(); }
api::ApiResponse WindowProbes::viewHierarchy() const { return NavigationHandler::windowUnavailable(); }
api::ApiResponse WindowProbes::rightClickTest() const { return NavigationHandler::windowUnavailable(); }
api::ApiResponse WindowProbes::startRightClickWatch() const { return NavigationHandler::windowUnavailable(); }
api::ApiResponse WindowProbes::rightClickWatchReport() const { return NavigationHandler::windowUnavailable(); }

// The body is empty, so no path is added to the router, and the reference to the probes is
// released when the call ends.
void registerProbeRoutes(api::ApiRouter&, std::shared_ptr<WindowProbes>) {}

} // namespace trovix::shell::remote
