#include "Trovix/models/sheets/SheetHost.hpp"

#include "UlaTools/Dispatch.hpp"

namespace trovix::models::sheets {

namespace {
/// Gives the pressed button time to draw its release before the sheet goes.
constexpr double closeDelaySeconds = 0.05;
} // namespace

void closeSheetSoon(SheetHost& host, std::function<bool()> shown) {
    ula::runOnMainQueue(closeDelaySeconds, false, [&host, shown = std::move(shown)] {
        if (shown()) host.closeSheet();
    });
}

void quitFromSheet(SheetHost& host) {
    host.closeSheet();
    host.quitApplication();
}

} // namespace trovix::models::sheets
