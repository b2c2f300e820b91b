// OutOfResources — see OutOfResources.hpp.
#include "Platform/OutOfResources.hpp"

#include <cstdio>
#include <new>
#include <string>
#include <system_error>

namespace platform {

bool isOutOfResources(const std::exception& error) {
    if (dynamic_cast<const std::bad_alloc*>(&error)) return true;
    const auto* system = dynamic_cast<const std::system_error*>(&error);
    return system && (system->code() == std::errc::resource_unavailable_try_again ||
                      system->code() == std::errc::not_enough_memory);
}

void runPieceOfWork(std::string_view label, const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& error) {
        if (!isOutOfResources(error)) throw;
        // No stream and no string: what is left of memory may not hold one.
        std::fprintf(stderr, "[%.*s] work failed, the system refused it memory or a thread: %s\n",
                     static_cast<int>(label.size()), label.data(), error.what());
    }
}

} // namespace platform
