#pragma once
// The window probes of the local API: the popups (alerts, dialogs and the
// sheet) the application shows and pressing their buttons, and the
// diagnostics of the document view (its view tree, a synthetic right-click,
// a recorder of mouse events over the document). All work on windows, views
// and events happens in steps on the main thread; a probe reports its own
// problems inside a 200 body, written pretty-printed with sorted keys.
//
// Routes:
//   GET  /api/v1/alerts                    alerts()
//   POST /api/v1/alerts/dismiss            dismissAlerts()
//   GET  /api/v1/debug/view-hierarchy      viewHierarchy()
//   POST /api/v1/debug/right-click-test    rightClickTest()
//   POST /api/v1/debug/watch-right-click   startRightClickWatch()
//   GET  /api/v1/debug/watch-right-click   rightClickWatchReport()
//
// Popups, in window-number order (WindowProbesToolkit.hpp): first the sheet
// window of the main window (kind "sheet", the main window as host), then
// every other visible window with 1 to 4 enabled titled buttons and 1 to 10
// texts that is a dialog or tool window, is modal, or whose class name holds
// "Alert" or "Dialog" (kind "modal").
//
// The document view is the detail pane's PannableScrollArea, its scroll
// position the "clip origin"; the canvas is its DocumentCanvasView, whose
// child widgets (the selection overlay) stand for the layers drawn over the
// page.
//
// The right-click test posts a right press and, 50 ms later, the release to
// the window at the centre of the document view, as the windowing system
// would deliver them; it waits between main-thread steps, never on the main
// thread. A context menu that the click opened is closed once the "after"
// picture is taken. The two pictures are written to the application's
// private temporary folder (platform::paths::privateTempDir()) as
// "rightclick-before.png" and "rightclick-after.png"; the report names them.
//
// The right-click watch is an event filter on the probe window's native
// window: it records mouse presses, releases and wheel turns until the next
// start, also after reports.

#include "Trovix/api/server/ApiRequest.hpp"
#include "Trovix/api/server/ApiResponse.hpp"
#include "Trovix/api/server/ApiRouter.hpp"
#include "Trovix/app/remote/RemoteWindow.hpp"

#include <memory>

namespace trovix::app::remote {

class WindowProbes {
public:
    explicit WindowProbes(std::shared_ptr<const RemoteWindowAccess> access);

    api::ApiResponse alerts() const;
    api::ApiResponse dismissAlerts(const api::ApiRequest& request) const;
    api::ApiResponse viewHierarchy() const;
    api::ApiResponse rightClickTest() const;
    api::ApiResponse startRightClickWatch() const;
    api::ApiResponse rightClickWatchReport() const;

    /// What the watch keeps between requests; main thread only.
    struct Watch;

private:
    std::shared_ptr<const RemoteWindowAccess> access;
    std::shared_ptr<Watch> watch;
};

/// Adds the probes' routes, bound to `probes` (shared: the right-click watch
/// keeps what it recorded between requests).
void registerProbeRoutes(api::ApiRouter& router, std::shared_ptr<WindowProbes> probes);

} // namespace trovix::app::remote
