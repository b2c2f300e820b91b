#include "Trovix/processing/ProcessingTasks.hpp"

#include "UlaTools/Log.hpp"

#include <exception>
#include <string>
#include <thread>

namespace trovix::processing {

ProcessingTasks& ProcessingTasks::shared() {
    static ProcessingTasks* tasks = new ProcessingTasks(); // never destroyed: detached pieces may outlive exit
    return *tasks;
}

void ProcessingTasks::start(std::function<void()> work) {
    auto held = hold();
    std::thread([work = std::move(work), held = std::move(held)]() mutable {
        try {
            work();
        } catch (const std::exception& error) {
            ula::logMessage(std::string("Verarbeitung fehlgeschlagen: ") + error.what());
        } catch (...) {
            ula::logMessage("Verarbeitung fehlgeschlagen");
        }
        work = nullptr; // drop what the piece captured before it counts as done
    }).detach();
}

std::shared_ptr<void> ProcessingTasks::hold() {
    {
        std::lock_guard lock(mutex);
        ++outstanding;
    }
    return std::shared_ptr<void>(nullptr, [this](void*) { release(); });
}

void ProcessingTasks::release() {
    std::lock_guard lock(mutex);
    if (--outstanding == 0) idle.notify_all();
}

void ProcessingTasks::waitUntilIdle() {
    std::unique_lock lock(mutex);
    idle.wait(lock, [&] { return outstanding == 0; });
}

std::int64_t ProcessingTasks::outstandingCount() const {
    std::lock_guard lock(mutex);
    return outstanding;
}

} // namespace trovix::processing
