// The Mail source and its two streams — see AppleMailSource.hpp.
#include "Trovix/mail/sources/AppleMailSource.hpp"

#include "Trovix/mail/MailFileScan.hpp"

#include "Platform/SettingsStore.hpp"
#include "UlaTools/Dispatch.hpp"
#include "UlaTools/Log.hpp"
#include "UlaTools/UrlHelpers.hpp"

#include <unistd.h>

namespace trovix::mail {

namespace {

// Reads rows of the mail catalogue and hands them on as items, either upwards from a cursor or for
// a given list of rowids. The stream methods of AppleMailSource copy the path, the locator and the
// reporters into a StreamContext; forwardStream or catchupStream then does the work as the
// stream's producer. Both open an EnvelopeIndexReader, run their queries through withRetry, and
// call the locator's prepare before deliverAll locates message files. The locator is shared with
// the source, while cursor and failure counts belong to one run. Only the forward stream reports
// its end.
constexpr int queryAttempts = static_cast<int>(std::size(AppleMailSource::queryRetryPauses)) + 1;

// The scheduler takes seconds, so 1500 ms is passed as 1.5. The stop token goes along so that
// dropping the stream cuts the wait short.
void pause(std::chrono::milliseconds duration, const std::stop_token& stop) {
    ula::sleepSeconds(std::chrono::duration<double>(duration).count(), stop);
}

// Runs `query` up to queryAttempts times, pausing between attempts; rethrows
// the last failure (or the first one after the stream was dropped).
// `describe` gives the log line of the k-th failure.
template <typename Query, typename Describe>
std::vector<MailRecord> withRetry(const Query& query, const Describe& describe, const std::stop_token& stop) {
    // The loop has no end condition of its own: it is left by a result or by the rethrow in the
    // last attempt.
    for (int attempt = 1;; ++attempt) {
        try {
            // The caller delivers rows only after this has returned, so a failed attempt hands on
            // nothing and a retry causes no duplicates.
            return query();
        } catch (const std::exception& error) {
            if (attempt == queryAttempts || stop.stop_requested()) throw;
            // Attempts 1 to 7 use entries 0 to 6; the 8th has rethrown above, so the index stays
            // inside the table. A query that fails throughout waits 53.2 seconds in total.
            const auto wait = AppleMailSource::queryRetryPauses[attempt - 1];
            ula::logMessage(describe(attempt, wait, error));
            pause(wait, stop);
        }
    }
}

// Counts retries rather than attempts: the first failure reads "retry 1/7 in 200ms: " and then the
// error text.
std::string retryNote(int attempt, std::chrono::milliseconds wait, const std::exception& error) {
    return "retry " + std::to_string(attempt) + "/" + std::to_string(queryAttempts - 1) + " in " +
           std::to_string(wait.count()) + "ms: " + error.what();
}

// What a running stream keeps of its source.
struct StreamContext {
    std::filesystem::path envelopeIndex;
    std::shared_ptr<EmlxLocator> locator;
    AppleMailSource::Reporters reporters;

    // There is no stop check between rows, so a page or chunk that has been read is offered whole;
    // the callers look at the stop token before the next one.
    void deliverAll(const std::vector<MailRecord>& records, const IndexableItemStream::Deliver& deliver) const {
        for (const auto& record : records)
            deliver(AppleMailSource::makeItem(record, locator->locate(record.rowid, record.mailboxUrl, true),
                                              locator->mailRoot()));
    }
};

void forwardStream(const StreamContext& context, std::int64_t start, const std::stop_token& stop,
                   const IndexableItemStream::Deliver& deliver) {
    std::int64_t cursor = start;
    // Reader failures and query failures share this counter, so a mix of both also reaches the
    // cap.
    int failures = 0;
    int batchNumber = 0;
    bool walked = false;
    ula::logMessage("AppleMailSource: stream start cursor=" + std::to_string(cursor));
    std::string reason;
    // Each way out of the loop sets the reason and breaks, never returns, so the single report at
    // the bottom covers them all.
    while (true) {
        if (stop.stop_requested()) {
            reason = "ended-cancelled rowid>";
            break;
        }
        // The reader lives for one turn of the loop, so each page, and each try after a failure,
        // gets a new one.
        std::unique_ptr<EnvelopeIndexReader> reader;
        try {
            reader = std::make_unique<EnvelopeIndexReader>(context.envelopeIndex);
        } catch (const std::exception& error) {
            ++failures;
            ula::logMessage("AppleMailSource enumerate: reader-open failed " + std::to_string(failures) + "/" +
                            std::to_string(AppleMailSource::failureCap) + ": " + error.what());
            if (failures >= AppleMailSource::failureCap) {
                reason = "ended-error-cap-reader rowid>";
                break;
            }
            pause(AppleMailSource::readerRetryPause, stop);
            // The cursor stays where it is, since no rowid has been tried yet.
            continue;
        }
        std::vector<MailRecord> records;
        try {
            records = withRetry(
                [&] { return reader->enumerate(static_cast<std::int64_t>(AppleMailSource::batchSize), cursor); },
                [&](int attempt, std::chrono::milliseconds wait, const std::exception& error) {
                    return "AppleMailSource: enumerate failed at rowid > " + std::to_string(cursor) + ", " +
                           retryNote(attempt, wait, error);
                },
                stop);
        } catch (const std::exception& error) {
            reader.reset();
            ++failures;
            ula::logMessage("AppleMailSource enumerate: error " + std::to_string(failures) + "/" +
                            std::to_string(AppleMailSource::failureCap) + " at rowid > " + std::to_string(cursor) +
                            ": " + error.what());
            // The cap is tested before the cursor moves. From cursor 1000 with each query failing,
            // 29 skips lead to 15500, and the 30th failure ends the stream with that number.
            if (failures >= AppleMailSource::failureCap) {
                reason = "ended-error-cap rowid>";
                break;
            }
            // The skip counts rowids, not rows: from cursor 1000 it passes over rowids 1001 to
            // 1500, which hold at most 500 rows and fewer where the numbering has gaps.
            cursor += static_cast<std::int64_t>(AppleMailSource::batchSize);
            continue;
        }
        // Must come before the log line and the report below, which use front() and back() and
        // need at least one row.
        if (records.empty()) {
            reason = "ended-caught-up rowid>";
            break;
        }
        ++batchNumber;
        ula::logMessage("AppleMailSource: batch #" + std::to_string(batchNumber) +
                        " size=" + std::to_string(records.size()) + " first=" + std::to_string(records.front().rowid) +
                        " last=" + std::to_string(records.back().rowid) + " sinceRowid=" + std::to_string(cursor));
        // The report comes before the page's items are delivered, so it tells that the rows were
        // read, not that they were handed on.
        if (context.reporters.batch)
            context.reporters.batch(batchNumber, static_cast<int>(records.size()), records.back().rowid);
        if (!walked) context.locator->prepare(false, context.reporters.scan);
        context.deliverAll(records, deliver);
        // Relies on the reader returning rows in ascending rowid order; otherwise the next page
        // would repeat or miss rows.
        cursor = records.back().rowid;
        // A page of exactly 500 rows doesn't end the stream. If nothing follows it, the next query
        // comes back empty and ends it above.
        if (records.size() < AppleMailSource::batchSize) {
            reason = "ended-caught-up rowid>";
            break;
        }
        failures = 0;
        walked = true;
    }
    if (context.reporters.streamEnd) context.reporters.streamEnd(reason + std::to_string(cursor));
}

void catchupStream(const StreamContext& context, const std::vector<std::int64_t>& rowids,
                   const std::stop_token& stop, const IndexableItemStream::Deliver& deliver) {
    std::unique_ptr<EnvelopeIndexReader> reader;
    try {
        reader = std::make_unique<EnvelopeIndexReader>(context.envelopeIndex);
    } catch (const std::exception& error) {
        ula::logMessage(std::string("AppleMailSource enumerateRowids: reader-open failed: ") + error.what());
        if (context.reporters.catchupFailure) context.reporters.catchupFailure();
        // Without a reader no chunk can be read, so the whole list counts as one failure.
        return;
    }
    context.locator->prepare(true, context.reporters.scan);
    for (std::size_t begin = 0; begin < rowids.size(); begin += AppleMailSource::chunkSize) {
        if (stop.stop_requested()) return;
        // The last chunk may be shorter: 450 rowids give chunks of 200, 200 and 50.
        const std::vector<std::int64_t> chunk(
            rowids.begin() + static_cast<std::ptrdiff_t>(begin),
            rowids.begin() + static_cast<std::ptrdiff_t>(std::min(rowids.size(), begin + AppleMailSource::chunkSize)));
        try {
            const auto records = withRetry(
                [&] { return reader->enumerate(chunk); },
                [](int attempt, std::chrono::milliseconds wait, const std::exception& error) {
                    return "AppleMailSource: catchup enumerate failed, " + retryNote(attempt, wait, error);
                },
                stop);
            context.deliverAll(records, deliver);
        } catch (const std::exception& error) {
            ula::logMessage(std::string("AppleMailSource enumerateRowids: chunk failed after retries: ") +
                            error.what());
            // The loop goes on after this, so one report stands for one chunk, not for one rowid.
            if (context.reporters.catchupFailure) context.reporters.catchupFailure();
        }
    }
}

} // namespace

// envelopeIndex is built from root, so root must stay declared before it in the class: members are
// initialised in the order of declaration.
AppleMailSource::AppleMailSource(std::filesystem::path mailRoot, std::shared_ptr<EmlxLocator> emlxLocator)
    : root(std::move(mailRoot)), envelopeIndex(root / "V10" / "MailData" / "Envelope Index"),
      locator(std::move(emlxLocator)) {}

bool AppleMailSource::isAvailable() const {
    std::error_code error;
    // The error code overload makes a failed lookup count as absent instead of throwing. Existence
    // alone isn't enough, because the file may be there without read permission.
    return std::filesystem::exists(envelopeIndex, error) && ::access(envelopeIndex.c_str(), R_OK) == 0;
}

IndexableItemStream AppleMailSource::items() {
    return itemsSince(std::nullopt);
}

IndexableItemStream AppleMailSource::itemsSince(std::optional<std::int64_t> start) {
    // The stored cursor is read when the stream is requested, not when its producer runs, so later
    // changes to the setting don't affect this stream.
    const auto cursor = start ? *start : platform::SettingsStore::standard().intValue(cursorKey, 0);
    return IndexableItemStream::start(
        [context = StreamContext{envelopeIndex, locator, reporters}, cursor](
            std::stop_token stop, const IndexableItemStream::Deliver& deliver) {
            forwardStream(context, cursor, stop, deliver);
        });
}

IndexableItemStream AppleMailSource::itemsForRowids(std::vector<std::int64_t> rowids) {
    // An empty list ends here, with no reader opened and no walk of the mail folder.
    if (rowids.empty()) return IndexableItemStream::finished();
    return IndexableItemStream::start(
        [context = StreamContext{envelopeIndex, locator, reporters}, rowids = std::move(rowids)](
            std::stop_token stop, const IndexableItemStream::Deliver& deliver) {
            catchupStream(context, rowids, stop, deliver);
        });
}

bool AppleMailSource::open(const std::string& externalId) {
    const auto link = messageUrl(externalId);
    // An id without a link short-circuits to false before anything is opened.
    return link && ula::openWithDefaultApplication(*link);
}

} // namespace trovix::mail
