/*
 * Asks the platform's shared scheduler and standard settings store anew on each call and keeps no
 * copy, so a changed clock or setting shows at the next call.
 */
#include "Trovix/indexing/internal/Shared.hpp"

#include "Platform/Scheduler.hpp"
#include "Platform/SettingsStore.hpp"

#include <chrono>

namespace trovix::indexing::internal {

double secondsSince1970() {
    const auto wall = platform::Scheduler::shared().clock().wallNow();
    return std::chrono::duration<double>(wall.time_since_epoch()).count();
}

bool setting(const char* key) {
    return platform::SettingsStore::standard().boolValue(key, false);
}

} // namespace trovix::indexing::internal
