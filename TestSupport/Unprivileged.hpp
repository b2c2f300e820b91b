#pragma once
// Runs part of a test without the powers of root, so that permission bits bind
// it as they bind any user. CI runs the suite as root, and root reads and
// writes files whatever their mode, so read-only and unreadable folders would
// otherwise go untested there.
//
// The body runs in a forked child that first gives up every capability. It
// keeps its user id, so the test's own files stay its own and their owner
// permission bits apply, exactly as for a user and the files in their home.
// GoogleTest failures inside the body come back to the test with their file
// and line; an exception that leaves the body, or a crash of the child, fails
// the test.
//
// What the body changes in memory stays in the child: put the assertions that
// need its results into the body. The child has only the thread that forked it,
// so the body must not rely on threads the test started before (it may start
// its own).

#include <functional>

namespace testsupport {

void runUnprivileged(const std::function<void()>& body);

} // namespace testsupport
