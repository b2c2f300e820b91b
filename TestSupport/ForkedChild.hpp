#pragma once
// Runs part of a test in a forked child of the test process, for what must
// not touch the test process itself: given-up powers, a limited address
// space, a process-wide setting.
//
// GoogleTest failures inside the body come back to the test with their file
// and line; an exception that leaves the body, or a crash of the child, fails
// the test. What the body changes in memory stays in the child: put the
// assertions that need its results into the body. The child has only the
// thread that forked it, so the body must not rely on threads the test
// started before (it may start its own).

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace testsupport {

/// Runs `body` in a forked child; `part` names it in the failure of a child
/// that ended abnormally.
void runInForkedChild(const std::function<void()>& body, std::string_view part = "the forked part of the test");

/// True when a child of this process may have a mount namespace of its own
/// and mount a tmpfs on `at` there (root, or a user namespace allowing it):
/// a small disk that fills, for the forked part of a test.
bool canMountPrivately(const std::filesystem::path& at);

/// In a forked child: gives it a network namespace of its own whose loopback
/// is up and has every address of `localPrefix` (an IPv6 prefix such as
/// "fd00:117::/64") routed to it, so sockets bound to any of them with
/// IPV6_FREEBIND reach this host: many IPv6 peers for a test. Runs `ip`
/// (iproute2); false when any step fails.
bool enterNetworkOfItsOwn(const std::string& localPrefix);

/// True when a child of this process can enterNetworkOfItsOwn() (root with
/// iproute2), for a test's skip.
bool canHaveNetworkOfItsOwn();

} // namespace testsupport
