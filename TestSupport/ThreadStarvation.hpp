#pragma once
// A process the system refuses every further thread, as under a tight
// `ulimit -v`, for the tests of what must survive that: its address space is
// limited (RLIMIT_AS, the soft limit) to what it holds now plus a little, and
// then held full with threads that wait, until a thread can't start. lift()
// gives the room back, as memory coming back does.
//
// Only in a forked child (runInForkedChild): the limit binds the whole
// process. Threads that glibc could start on the stacks it keeps of ended
// threads are taken first too, so the refusal is certain.

#include <sys/resource.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace testsupport {

class ThreadStarvation {
public:
    /// Limits the address space and starts waiting threads until one is
    /// refused. Throws std::runtime_error when no refusal comes.
    ThreadStarvation();
    /// lift().
    ~ThreadStarvation();
    ThreadStarvation(const ThreadStarvation&) = delete;
    ThreadStarvation& operator=(const ThreadStarvation&) = delete;

    /// Restores the limit and ends the waiting threads. Safe to call again.
    void lift();

private:
    rlimit before{};
    std::mutex mutex;
    std::condition_variable released;
    bool lifted = false; // guarded by mutex
    std::vector<std::thread> holders;
};

} // namespace testsupport
