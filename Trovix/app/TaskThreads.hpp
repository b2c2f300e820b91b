#pragma once
// The threads of the task pool (oneTBB: the fan-out over shards and folders),
// bounded and started once at launch, then kept for the life of the process.
//
// oneTBB starts its workers itself, when tasks first ask for them, and a
// worker can start the next ones from its own thread. A thread the system
// refuses there (no threads or address space left for the process, as under
// a tight `ulimit -v`) throws out of oneTBB's scheduler and ends the program.
// So the workers are started here, while the process is small: first as
// many plain threads of the workers' stack size as there may be workers are
// started and ended again, to learn how many the system grants; the pool is
// then bounded to that many (and to the processors) and its workers are
// started at once. oneTBB keeps started workers asleep when idle and never
// asks the system for another one, so a memory limit reached later costs no
// worker, and a refused start at launch is fewer workers: with none, tasks
// run on the threads that wait for them.

#include <cstddef>

namespace trovix::app {

/// The stack of each worker of the task pool: oneTBB's own default on 64-bit
/// systems, which every task has run with.
inline constexpr std::size_t taskThreadStackBytes = 4 * 1024 * 1024;

/// Bounds the task pool to one thread a processor (the threads that wait for
/// tasks count as one), fewer when the system refuses some, and starts its
/// workers. Returns the bound. Main thread, once, before any task runs.
int keepTaskThreads();

} // namespace trovix::app
