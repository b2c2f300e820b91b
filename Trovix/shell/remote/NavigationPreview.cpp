// Zoom, page and transcript of the preview: not available in this build yet.
#include "Trovix/shell/remote/NavigationHandler.hpp"

namespace trovix::shell::remote {

api::ApiResponse NavigationHandler::zoom() const { return windowUnavailable(); }
api::ApiResponse NavigationHandler::setZoom(const api::ApiRequest&) const { return windowUnavailable(); }
api::ApiResponse NavigationHandler::page() const { return windowUnavailable(); }
api::ApiResponse NavigationHandler::setPage(const api::ApiRequest&) const { return windowUnavailable(); }
api::ApiResponse NavigationHandler::transcript() const { return windowUnavailable(); }
api::ApiResponse NavigationHandler::setTranscript(const api::ApiRequest&) const { return windowUnavailable(); }

} // namespace trovix::shell::remote
