#include "Trovix/api/internal/BodyBudget.hpp"

namespace trovix::api {

std::shared_ptr<const void> BodyBudget::reserve(std::size_t bytes) {
    for (std::size_t now = held.load(); ;) {
        if (bytes > limit || now > limit - bytes) return nullptr;
        if (held.compare_exchange_weak(now, now + bytes)) break;
    }
    // The hold points at the budget and deletes nothing: its destructor gives the bytes back.
    return std::shared_ptr<const void>(this, [this, bytes](const void*) { held -= bytes; });
}

} // namespace trovix::api
