#pragma once
// The view model tests run the models on the main executor (the built-in
// "main" serial queue) and step time with the manual clock; these helpers run
// a piece of work there and wait for it.

#include "Platform/Executor.hpp"

#include <functional>
#include <optional>
#include <utility>

namespace searchtest {

/// Runs `work` on the main executor and waits for it.
inline void onMain(const std::function<void()>& work) {
    platform::mainExecutor().post(work);
    platform::drainMainExecutor();
}

/// The value `get` gives on the main executor.
template <typename T> T readOnMain(const std::function<T()>& get) {
    std::optional<T> value;
    onMain([&] { value = get(); });
    return std::move(*value);
}

} // namespace searchtest
