// Search from the API and the search state: not available in this build yet.
#include "Trovix/shell/remote/NavigationHandler.hpp"

namespace trovix::shell::remote {

api::ApiResponse NavigationHandler::searchState() const { return windowUnavailable(); }
api::ApiResponse NavigationHandler::search(const api::ApiRequest&) const { return windowUnavailable(); }

} // namespace trovix::shell::remote
