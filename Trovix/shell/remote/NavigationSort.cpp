// Result sort and search filters: not available in this build yet.
#include "Trovix/shell/remote/NavigationHandler.hpp"

namespace trovix::shell::remote {

api::ApiResponse NavigationHandler::sort() const { return windowUnavailable(); }
api::ApiResponse NavigationHandler::setSort(const api::ApiRequest&) const { return windowUnavailable(); }
api::ApiResponse NavigationHandler::filters() const { return windowUnavailable(); }
api::ApiResponse NavigationHandler::setFilters(const api::ApiRequest&) const { return windowUnavailable(); }

} // namespace trovix::shell::remote
