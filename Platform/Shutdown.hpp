#pragma once
// The owner of the process-wide workers.
//
// Objects that serve the whole process (the shared scheduler, pools, queues,
// the API server) are never destroyed: work may reach them until the very
// end. Their threads must still end before the process does, or they run on
// while static destructors tear down what they use. Each such object
// registers how to stop and join its threads when it is made, one-off
// background threads are started through startProcessThread(), and the
// program's main() calls stopProcessWorkers() once before it returns.
//
// (1) stopProcessWorkers() first joins the background threads (their work
//     still has every service), then runs the registered stops in reverse
//     order of registration: an object made later may use the earlier ones
//     while it stops.
// (2) An object registered while the stops run is stopped in the same pass;
//     one registered after it is stopped at once. A background thread started
//     after the threads were joined is joined at once.
// (3) A stopped object drops work handed to it afterwards (each says how).
// (4) Work whose background thread the system refuses (no threads or address
//     space left for the process) is not lost: it waits, in order, and runs
//     on the next background thread that starts or ends its own work, or, at
//     the latest, in stopProcessWorkers() before the stops.
//
// Any thread but a background thread; stops run on the thread that calls
// stopProcessWorkers().

#include <functional>

namespace platform {

/// Registers `stopAndJoin`, which must end every thread of one object.
void registerProcessWorker(std::function<void()> stopAndJoin);
/// Runs `work` on a thread of its own that stopProcessWorkers() joins.
void startProcessThread(std::function<void()> work);
/// Joins the background threads, then runs every registered stop (rule 1).
/// Safe to call again.
void stopProcessWorkers();

} // namespace platform
