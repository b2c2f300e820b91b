// Showing a document in the window: not available in this build yet.
#include "Trovix/shell/remote/NavigationHandler.hpp"

namespace trovix::shell::remote {

api::ApiResponse NavigationHandler::show(const api::ApiRequest&) const { return windowUnavailable(); }

} // namespace trovix::shell::remote
