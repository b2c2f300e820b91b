#pragma once
// The main executor on Qt's event loop: work posted from any thread runs on
// the thread of the application object, in posting order. Without an
// application object posted work is dropped.

#include "Platform/Executor.hpp"

namespace ula {

class QtMainExecutor final : public platform::Executor {
public:
    void post(std::function<void()> work) override;
    bool isCurrent() const override;
};

/// Makes a process-wide QtMainExecutor the main executor (runOnMainQueue and
/// every delivery "on the main queue" then reach Qt's event loop). Call once
/// the application object exists.
void installQtMainExecutor();

} // namespace ula
