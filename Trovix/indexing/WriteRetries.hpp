#pragma once
// WriteRetries — the documents of one searchable folder whose results could
// not be written (their full-text, number or rectangle rows, or their item
// record), and the timed passes that write them again within the session, so
// that a data folder that could not be written for a while (read-only, full,
// permissions) needs no restart once writing works again.
//
// (1) A document waits from its failed write until a write of it succeeds or
//     it leaves the folder (forget()); waitingCount() counts it all that time.
// (2) Passes run on the shared scheduler, the first one retryDelaySeconds
//     after a failure; each further pass while writing fails waits twice as
//     long as the one before, up to maxRetryDelaySeconds.
// (3) While writing fails, a pass hands one waiting document to the retry
//     (the probe): a folder that still can't be written costs one document's
//     work per pass. Once any write succeeds, the next pass, retryDelaySeconds
//     later, hands all the others.
// (4) A document handed to a retry is not handed again before its outcome
//     (succeeded, failed or forget) has arrived.
// (5) The folder's writability is reported once per change: false with the
//     first failure, true once a write succeeds and no document waits any
//     more. Outcomes that come mixed (a full disk takes some writes and not
//     others) change nothing in between.
//
// Actor: `mutex` guards the fields; the retry action and the writability
// listener are called without it (the listener under `reportMutex`, so its
// calls come in the order of the changes), the retry on the scheduler's thread (it
// must hand longer work on). Create with create(); stop() ends the passes.

#include "TrovixGlobal/PimItem.hpp"

#include "Platform/Scheduler.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace trovix::indexing {

class WriteRetries : public std::enable_shared_from_this<WriteRetries> {
public:
    static constexpr double retryDelaySeconds = 5.0;
    static constexpr double maxRetryDelaySeconds = 300.0;

    /// What could not be written: the document's rows (it is processed
    /// again), or only its item record (written again as it is).
    enum class Write { rows, record };
    struct Waiting {
        PimItem item;
        Write write;
    };
    using Retry = std::function<void(const std::vector<Waiting>& documents)>;
    using WritableChanged = std::function<void(bool writable)>;

    static std::shared_ptr<WriteRetries> create(Retry retry, WritableChanged writableChanged);
    /// Cancels a pending pass.
    ~WriteRetries();
    WriteRetries(const WriteRetries&) = delete;
    WriteRetries& operator=(const WriteRetries&) = delete;

    /// A write of `item` failed: it waits (replacing what waited under its
    /// identity) and a pass is scheduled unless one is.
    void failed(const PimItem& item, Write write);
    /// A write of the document `identity` succeeded (whether it waited or not).
    void succeeded(std::uint32_t identity);
    /// The documents left the folder or were superseded: they wait no longer.
    void forget(const std::vector<std::uint32_t>& identities);
    std::int64_t waitingCount() const;
    /// The identities of the documents waiting now.
    std::vector<std::uint32_t> waitingIdentities() const;
    /// False from a failed write until a write succeeds again (what the
    /// passes go by; the listener hears rule 5).
    bool isWritable() const;
    /// Cancels a pending pass; no pass runs afterwards.
    void stop();

private:
    struct Entry {
        Waiting waiting;
        bool handedOut = false;
    };

    WriteRetries(Retry retry, WritableChanged writableChanged);
    void scheduleLocked(double delaySeconds); // requires mutex
    void runPass();

    const Retry retry;
    const WritableChanged writableChanged;
    platform::Scheduler& scheduler; // the shared scheduler when created

    std::mutex reportMutex; // held from a change of writability until it is reported; taken before `mutex`
    mutable std::mutex mutex;
    std::map<std::uint32_t, Entry> waiting;               // guarded by mutex; by identity
    std::optional<platform::Scheduler::TimerId> pass;     // guarded by mutex
    double nextDelaySeconds = retryDelaySeconds;          // guarded by mutex
    bool writable = true;                                 // guarded by mutex
    bool reportedWritable = true;                         // guarded by mutex; what the listener heard last
    bool stopped = false;                                 // guarded by mutex
};

} // namespace trovix::indexing
