// Open, reveal and the window screenshot: not available in this build yet.
#include "Trovix/shell/remote/NavigationHandler.hpp"

namespace trovix::shell::remote {

api::ApiResponse NavigationHandler::openInFinder(const api::ApiRequest&) const { return windowUnavailable(); }
api::ApiResponse NavigationHandler::openExternal(const api::ApiRequest&) const { return windowUnavailable(); }
api::ApiResponse NavigationHandler::screenshot(const api::ApiRequest&) const { return windowUnavailable(); }

} // namespace trovix::shell::remote
