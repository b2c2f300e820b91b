#pragma once
// RefusedRequestLog — the log lines of requests the server's guard refuses
// before any token is asked for (a foreign Host, a foreign Origin, /mcp
// without a JSON content type). Any client that reaches the port can cause
// one a request, so what they write is bounded per interval, whatever the
// number of clients and requests:
//   (1) the first linesPerInterval refusals of an interval are logged one by
//       one, each with its own line (values from outside already cut, ApiLog);
//   (2) later refusals of the interval are only counted;
//   (3) an interval starts with its first refusal and lasts summaryInterval
//       seconds on the scheduler's clock; at its end, when refusals went
//       unlogged, one line says how many requests of each kind were refused
//       and how many of them were not logged one by one; when the log ends
//       (with its server), it says the same of the interval under way.
// So refusals write at most linesPerInterval + 1 lines an interval. Requests
// that pass the guard are logged as they always were.
//
// Actor: every method takes the state's mutex, never while logging; the
// summary's timer reaches the state only while the log exists. Any thread.

#include "Platform/Scheduler.hpp"
#include "Trovix/api/server/ApiAuthManager.hpp"

#include <cstddef>
#include <memory>
#include <string>

namespace trovix::api {

class RefusedRequestLog {
public:
    static constexpr double summaryInterval = 60.0;
    /// Enough to show what is refused and why; few enough for a flood.
    static constexpr std::size_t linesPerInterval = 10;

    /// A log whose intervals run on `scheduler`, which must outlive it.
    explicit RefusedRequestLog(platform::Scheduler& scheduler);
    /// Cancels the summary's timer and says what the interval under way holds unsaid.
    ~RefusedRequestLog();
    RefusedRequestLog(const RefusedRequestLog&) = delete;
    RefusedRequestLog& operator=(const RefusedRequestLog&) = delete;

    /// A request the guard refused as `kind` (not `allowed`); `line` is its own log line.
    void refused(ApiRequestGuardVerdict::Kind kind, const std::string& line);

private:
    struct State;
    std::shared_ptr<State> state;
};

} // namespace trovix::api
