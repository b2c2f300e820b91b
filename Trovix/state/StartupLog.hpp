#pragma once
// The start-up timing log: one line per step on standard output,
//   "[Startup] <seconds since the first call, 3 decimals>s <label>"
// The first call of the process defines time zero. Any thread; the lock covers
// only the start time, the line is printed after it is released.

#include <string_view>

namespace trovix::state {

void logStartup(std::string_view label);

} // namespace trovix::state
