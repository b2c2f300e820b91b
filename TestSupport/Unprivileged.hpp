#pragma once
// Runs part of a test without the powers of root, so that permission bits bind
// it as they bind any user. CI runs the suite as root, and root reads and
// writes files whatever their mode, so read-only and unreadable folders would
// otherwise go untested there.
//
// The body runs in a forked child (ForkedChild.hpp, which says how failures
// come back and what the body may rely on) that first gives up every
// capability, also for the programs it starts. It keeps its user id, so the
// test's own files stay its own and their owner permission bits apply,
// exactly as for a user and the files in their home.

#include <functional>

namespace testsupport {

void runUnprivileged(const std::function<void()>& body);

} // namespace testsupport
