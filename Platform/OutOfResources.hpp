#pragma once
// One piece of work that the system refuses memory or a thread.
//
// Under a tight memory limit (`ulimit -v`, a cgroup, a full machine) any
// allocation may throw std::bad_alloc and any thread start std::system_error
// (EAGAIN or ENOMEM). Thrown out of a worker loop's work, either would end the
// whole process through std::terminate. The loops that run other code's work
// (serial queues, the scheduler's timers, background threads, the main
// queue) run each piece through runPieceOfWork: such a refusal fails that
// piece alone, is logged, and the loop goes on with the next one. Other
// exceptions are not caught here: they are faults of the code that threw.

#include <exception>
#include <functional>
#include <string_view>

namespace platform {

/// True for std::bad_alloc and for a std::system_error that says the system
/// has no memory or threads left for the process (EAGAIN, ENOMEM).
bool isOutOfResources(const std::exception& error);

/// Runs `work`. When it lets out an exception for which isOutOfResources
/// holds, one line naming `label` and the error goes to standard error and
/// the call returns: that piece of work failed. Any thread.
void runPieceOfWork(std::string_view label, const std::function<void()>& work);

} // namespace platform
