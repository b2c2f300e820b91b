#pragma once
// EngineDiagnostics — where the indexing engine's diagnostics counters and
// events go ("fsevent.raw", "bdm.event.file", "fsevent.deliver.<folder>",
// "ocr.page", …). The engine knows no collector of its own: the application
// installs one (the API's DiagnosticsCollector); until then, and in tests
// that install none, everything is dropped.
//
// One per folder registry (CoreManagerData::diagnostics()), shared with the
// folders' event handling and watchers, which may outlive a registry's
// references to them. Any thread; the installed functions run without a lock
// held and must be safe from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

namespace trovix::indexing {

class EngineDiagnostics {
public:
    using Increment = std::function<void(std::string_view counter, std::int64_t by)>;
    using Record = std::function<void(std::string_view source, std::string_view detail)>;

    /// Sends every later counter and event to these functions.
    void install(Increment increment, Record record);
    void increment(std::string_view counter, std::int64_t by = 1) const;
    void record(std::string_view source, std::string_view detail) const;

private:
    struct Sinks {
        Increment increment;
        Record record;
    };
    std::shared_ptr<const Sinks> current() const;

    mutable std::mutex mutex;
    std::shared_ptr<const Sinks> sinks; // guarded by mutex
};

} // namespace trovix::indexing
