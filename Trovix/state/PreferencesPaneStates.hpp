#pragma once
// What the settings window's "Apple Mail" and "Sharing" panes ask of the
// global state, given by the global state, which must outlive the panes.
// Main thread.

#include "Trovix/models/preferences/MailPaneModel.hpp"
#include "Trovix/models/preferences/SharingPaneModel.hpp"

namespace trovix::state {

class GlobalStateViewModel;

models::preferences::MailPaneGlobalState mailPaneGlobalState(GlobalStateViewModel& gs);
models::preferences::SharingPaneGlobalState sharingPaneGlobalState(GlobalStateViewModel& gs);

} // namespace trovix::state
