#include "TestSupport/ThreadStarvation.hpp"

#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace testsupport {
namespace {

// Room left beside what the process holds: enough for the test's own small
// allocations, less than one thread's stack.
constexpr rlim_t headroomBytes = 2 * 1024 * 1024;
// More threads than glibc keeps stacks for: a refusal must come before.
constexpr int mostHolders = 4096;

rlim_t addressSpaceBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0) return static_cast<rlim_t>(std::stoull(line.substr(7))) * 1024;
    throw std::runtime_error("no VmSize in /proc/self/status");
}

} // namespace

ThreadStarvation::ThreadStarvation() {
    if (::getrlimit(RLIMIT_AS, &before) != 0) throw std::runtime_error("getrlimit failed");
    holders.reserve(mostHolders);
    const rlimit limited{addressSpaceBytes() + headroomBytes, before.rlim_max};
    if (::setrlimit(RLIMIT_AS, &limited) != 0) throw std::runtime_error("setrlimit failed");
    for (int i = 0; i < mostHolders; ++i) {
        try {
            holders.emplace_back([this] {
                std::unique_lock lock(mutex);
                released.wait(lock, [this] { return lifted; });
            });
        } catch (const std::system_error&) {
            return; // refused: from here on no thread starts
        }
    }
    lift();
    throw std::runtime_error("the system started every thread despite the limit");
}

ThreadStarvation::~ThreadStarvation() { lift(); }

void ThreadStarvation::lift() {
    {
        std::lock_guard lock(mutex);
        if (lifted) return;
        lifted = true;
    }
    ::setrlimit(RLIMIT_AS, &before);
    released.notify_all();
    for (auto& holder : holders) holder.join();
    holders.clear();
}

} // namespace testsupport
