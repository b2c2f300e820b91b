#pragma once
// Work a model hands to the main queue, dropped once the model is gone: the
// model owns one MainQueueLifetime and destroys it on the main thread, where
// every piece of work posted through it checks that it still lives before
// it runs. Threads of the model post through a Handle, a copy that stays
// valid after the model is gone.

#include "UlaTools/Dispatch.hpp"

#include <functional>
#include <memory>
#include <utility>

namespace trovix::models::search {

class MainQueueLifetime {
public:
    class Handle {
    public:
        /// Runs `work` on the main queue, `after` seconds from now (0: as
        /// soon as the queue gets to it), unless the owner is gone by then.
        /// Any thread.
        void post(std::function<void()> work, double after = 0) const {
            ula::runOnMainQueue(after, after <= 0, [alive = alive, work = std::move(work)] {
                if (!alive.expired()) work();
            });
        }

    private:
        friend class MainQueueLifetime;
        explicit Handle(std::weak_ptr<const bool> alive) : alive(std::move(alive)) {}
        std::weak_ptr<const bool> alive;
    };

    Handle handle() const { return Handle(token); }
    void post(std::function<void()> work, double after = 0) const { handle().post(std::move(work), after); }

private:
    std::shared_ptr<const bool> token = std::make_shared<const bool>(true);
};

} // namespace trovix::models::search
