#pragma once
// Running a search in the window as the user would, and waiting until the
// window has finished it. The search operation and showing a document with a
// query both use it.

#include "Platform/Clock.hpp"
#include "Trovix/app/remote/RemoteWindow.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace trovix::app::remote {

/// How long a remote-control request waits for its search.
inline constexpr std::chrono::seconds searchWaitLimit{15};

/// Puts `query` into the window's search as typed text (exact-phrase search
/// when it is quoted), enters search mode and starts the search, then checks
/// every windowPollInterval until the search list has run these very
/// parameters and is idle. True when that happened within `timeout` (measured
/// on the shared scheduler's monotonic clock), false when the time ran out;
/// nothing when the window is gone or the main thread did not answer. Nothing
/// is undone when the time runs out: the search may still finish later.
/// Not on the main thread: it sleeps between its checks.
std::optional<bool> runSearchAndWait(const RemoteWindowAccess& access, const std::string& query,
                                     platform::Duration timeout);

} // namespace trovix::app::remote
