#pragma once
// The navigation trace: how long the steps of one navigation (a new selection
// in a list, a page of the preview, a remote-control request) take from its
// start. A diagnostic on standard output, nothing else reads it.
//
// The stamp is one process-wide moment (seconds since 2001-01-01 UTC on the
// shared scheduler's clock); 0 means not set. It starts at 0, is never reset,
// and a later navigation overwrites it. Any thread; nothing fails.

#include <string_view>

namespace ula {

/// Sets the stamp to now: the start of a navigation.
void setNavTimingStart();

/// Prints "[NavTiming] " + label + ": " + the milliseconds since the stamp
/// ("%.1f") + "ms" as one line; nothing when the stamp is not set or lies in
/// the future.
void navTiming(std::string_view label);

} // namespace ula
