// Popups and layout diagnostics: not available in this build yet.
#include "Trovix/shell/remote/NavigationHandler.hpp"

namespace trovix::shell::remote {

api::ApiResponse NavigationHandler::popups() const { return windowUnavailable(); }
api::ApiResponse NavigationHandler::dismissPopup() const { return windowUnavailable(); }
api::ApiResponse NavigationHandler::debugMargins() const { return windowUnavailable(); }

} // namespace trovix::shell::remote
