// List items, navigation and selection: not available in this build yet.
#include "Trovix/shell/remote/NavigationHandler.hpp"

namespace trovix::shell::remote {

api::ApiResponse NavigationHandler::listItems() const { return windowUnavailable(); }
api::ApiResponse NavigationHandler::navigate(const api::ApiRequest&) const { return windowUnavailable(); }
api::ApiResponse NavigationHandler::select(const api::ApiRequest&) const { return windowUnavailable(); }

} // namespace trovix::shell::remote
