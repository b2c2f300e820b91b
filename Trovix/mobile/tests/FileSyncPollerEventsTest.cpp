// The folder event stream against the stand-in: line sequences and what they
// dispatch and store, the resume id of the next connection, and the
// reconnect schedule on the manual clock.
#include "Trovix/mobile/tests/SyncPollerFixture.hpp"

#include <future>

namespace trovix::mobile::testing {
namespace {

using nlohmann::json;

// Runs the event stream on a thread of its own while the test scripts the server, moves the clock
// and reads the log. Between startStream and stopStream the poller and the stop source belong to
// that thread too and must not be replaced.
class FileSyncPollerEventsTest : public SyncPollerFixture {
protected:
    // The thread uses the poller and the server of the base class, so it has to end before they
    // go, also when an ASSERT leaves a test early.
    ~FileSyncPollerEventsTest() override { stopStream(); }

    void startStream() {
        stream = std::async(std::launch::async, [this] { poller->runEventStream(item, stopper.get_token()); });
    }
    // The order matters: with the stop requested first, the closed connection is not taken for an
    // ended stream that calls for a reconnect. Closing frees a read that would otherwise block,
    // and get() then joins the thread. It also leaves the future invalid, so a second call does
    // nothing.
    void stopStream() {
        if (!stream.valid()) return;
        stopper.request_stop();
        server.closeEventStreams();
        stream.get();
    }
    std::vector<testsupport::StandInSyncRequest> eventRequests() {
        std::vector<testsupport::StandInSyncRequest> found;
        for (auto& request : server.requests())
            if (request.path == "/sync/folders/7/events") found.push_back(request);
        return found;
    }
    // The prefix is 33 characters long, so what remains is of the form "eventType=change,
    // eventID=42".
    std::vector<std::string> dispatched() {
        std::vector<std::string> found;
        for (const auto& line : log())
            if (line.rfind("SSE event received for folder 7, ", 0) == 0) found.push_back(line.substr(33));
        return found;
    }

    std::stop_source stopper;
    std::future<void> stream;
};

TEST_F(FileSyncPollerEventsTest, LineSequencesDispatchStoreAndResume) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> cursor; // the folder's lastServerIDs entry
        std::string body;
        std::vector<std::string> dispatched;
        std::optional<std::string> storedId;
        // What the second connection sends as Last-Event-ID. This can differ from the stored id:
        // with none stored, the folder's cursor is sent if there is one.
        std::optional<std::string> nextLastEventId; // nullopt: no header
        bool gap = false;
    };
    // The colon makes the line one byte longer than the limit, and also a comment, so its length
    // is the one thing wrong with it.
    const std::string longLine = ":" + std::string(FileSyncPoller::maxEventLineBytes, 'x') + "\n";
    // A blank line dispatches what was collected and stores the id, so "id: 1" before the overlong
    // line is lost with the connection. A keepalive stores its id at once and holds back the next
    // blank line. Compared with the cursor, 120 against 100 is a gap and starts a poll, while 120
    // against 120 is not.
    const std::vector<Case> cases{
        {"id and event, trimmed; data ignored", std::nullopt,
         "id: 42\nevent:  file_request \ndata: {\"x\":1}\nretry: 5\n\n", {"eventType=file_request, eventID=42"}, "42",
         "42"},
        {"an unknown name is a change", std::nullopt, "id:42\nevent: bogus\n\n", {"eventType=change, eventID=42"},
         "42", "42"},
        {"two empty lines dispatch two changes", std::nullopt, "\n\n", {"eventType=change, eventID=nil",
         "eventType=change, eventID=nil"}, std::nullopt, std::nullopt},
        {"an empty id is stored and sent empty", std::nullopt, "id:\n\n", {"eventType=change, eventID="}, "", ""},
        {"CR LF reads like LF", std::nullopt, "id: 5\r\nevent: file_available\r\n\r\n",
         {"eventType=file_available, eventID=5"}, "5", "5"},
        {"a lone CR ends no line", std::nullopt, "id: 5\revent: x\n\n", {"eventType=change, eventID=5event: x"},
         "5event: x", "5event: x"},
        {"a keepalive ahead of the cursor starts a chain; its blank line dispatches nothing", 100,
         ": keepalive 120\n\n", {}, "120", "120", true},
        {"a keepalive at the cursor only stores", 120, ": keepalive 120\n\n", {}, "120", "120"},
        {"a keepalive that is no number only stores", 100, ": keepalive abc\n\n", {}, "abc", "abc"},
        {"an empty keepalive stores nothing", 100, ": keepalive \n\n", {}, std::nullopt, "100"},
        {"a comment holds back the next blank line only", std::nullopt, "event: change\n: keepalive\n\n\n",
         {"eventType=change, eventID=nil"}, std::nullopt, std::nullopt},
        {"an overlong line ends the connection", std::nullopt, "id: 1\n" + longLine + "\n", {}, std::nullopt,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The old stream ends before its poller goes, and the settings are written while no poller
        // exists that could overwrite them. The stop source is replaced because a requested stop
        // can't be taken back.
        stopStream();
        poller.reset();
        stopper = {};
        auto& settings = platform::SettingsStore::standard();
        settings.set(FileSyncPoller::persistenceKey,
                     c.cursor ? json{{"7", std::to_string(*c.cursor)}} : json::object());
        settings.set(FileSyncPoller::sseLastEventIDsKey, json::object());
        const std::size_t before = eventRequests().size();
        lines.clear();
        counters.clear();
        server.script("GET", "/sync/folders/7/events", {{200, {{"Content-Type", "text/event-stream"}}, c.body}});
        makePoller();
        startStream();
        // The first new request gets the scripted body and the second is the reconnect. One thread
        // does both in turn, so by then the body has been read and its ids are stored. The count
        // is relative because the server keeps the requests of earlier cases.
        driveUntil([&] { return eventRequests().size() == before + 2; });
        const auto next = eventRequests().back();
        EXPECT_EQ(dispatched(), c.dispatched);
        const auto ids = poller->sseLastEventIDs();
        // No entry and an empty id are different results here, hence optionals rather than plain
        // strings.
        EXPECT_EQ(ids.count("7") ? std::optional(ids.at("7")) : std::nullopt, c.storedId);
        EXPECT_EQ(next.headers.count("last-event-id") ? std::optional(next.headers.at("last-event-id")) : std::nullopt,
                  c.nextLastEventId);
        EXPECT_EQ(loggedStartingWith("SSE keepalive gap detected: server=120 local=100, triggering poll"),
                  c.gap ? 1u : 0u);
        // This compares pointers, which works because c refers to the very element in the table.
        // The overlong case must therefore stay last.
        EXPECT_EQ(loggedStartingWith("SSE error for folder 7: a line is longer than"),
                  c.name == cases.back().name ? 1u : 0u);
        stopStream();
        // Polls started by events run apart from the stream, so they are left to finish before
        // their log lines are counted. Change events and a keepalive gap start one; file_request
        // and file_available do not.
        settle();
        const bool changes = std::any_of(c.dispatched.begin(), c.dispatched.end(),
                                         [](const std::string& d) { return d.rfind("eventType=change", 0) == 0; });
        EXPECT_EQ(loggedStartingWith("SSE-triggered poll completed in ") > 0, changes || c.gap);
    }
}

TEST_F(FileSyncPollerEventsTest, ReconnectsOnTheGrowingScheduleAndAfterAnEndedStreamAtOnce) {
    // Six failures walk through the whole schedule, the empty 200 is a stream that opens and ends,
    // and the 404 shows where the schedule stands after a good connection.
    std::vector<testsupport::StandInResponse> answers(6, {503, {}, "busy"});
    answers.push_back({200, {{"Content-Type", "text/event-stream"}}, ""});
    answers.push_back({404, {}, "gone"});
    server.script("GET", "/sync/folders/7/events", answers);
    makePoller();
    startStream();
    // Each failed attempt leaves one wait pending: it is stepped over exactly,
    // so a late look at the requests can't step the clock past the next one.
    const std::vector<double> waits{1, 2, 4, 8, 16, 30};
    for (std::size_t attempt = 1; attempt <= waits.size(); ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_TRUE(testsupport::eventually(
            [&] { return eventRequests().size() == attempt && time.scheduler.pending() == 1; }));
        EXPECT_EQ(*time.scheduler.nextDeadline() - time.clock.now(), platform::seconds(waits[attempt - 1]));
        time.advance(waits[attempt - 1]);
    }
    // Six 503 answers, the 200 and the 404 make eight. The ninth request follows the wait after
    // the 404, so that error has been logged by then.
    driveUntil([&] { return eventRequests().size() == 9; });
    std::vector<std::string> errors;
    for (const auto& line : log())
        if (line.rfind("SSE error for folder 7: ", 0) == 0) errors.push_back(line.substr(line.rfind(", ") + 2));
    // The last entry is 2 s and not 30, so the connection that opened has brought the schedule
    // back down.
    EXPECT_EQ(errors, (std::vector<std::string>{"retrying in 1.0s", "retrying in 2.0s", "retrying in 4.0s",
                                                "retrying in 8.0s", "retrying in 16.0s", "retrying in 30.0s",
                                                "retrying in 2.0s"}));
    EXPECT_TRUE(logged("SSE stream ended for folder 7 (iteration finished), reconnecting..."));
    EXPECT_TRUE(logged("SSE error for folder 7: Server error (503), retrying in 1.0s")) << log().front();
}

// A storm of 2,000 events of each kind that starts a pass: per folder and
// kind one pass waits and the rest fold into it, so the poller holds a thread
// per kind, asks for the pending file requests once per pass, and logs a few
// lines, not one a event.
TEST_F(FileSyncPollerEventsTest, AStormOfEventsFoldsIntoOnePassPerKind) {
    const std::vector<std::string> kinds{"file_request", "file_available", "structure_changed", "cache_interrupt",
                                         "device_changed"};
    std::string body;
    for (int i = 0; i < 2000; ++i)
        for (const auto& kind : kinds) body += "event: " + kind + "\n\n";
    // Ids are stored as events are dispatched, so seeing "last" means the whole body has been
    // read. This event also makes 2001 of file_request, against 2000 of the other kinds.
    body += "id: last\nevent: file_request\n\n";
    server.script("GET", "/sync/folders/7/events", {{200, {{"Content-Type", "text/event-stream"}}, body}});
    makePoller();
    startStream();
    // This waits in real time and leaves the manual clock alone, so passes that wait on it stay
    // pending and go on taking in events during the storm.
    ASSERT_TRUE(testsupport::eventually([&] {
        const auto ids = poller->sseLastEventIDs();
        return ids.count("7") && ids.at("7") == "last";
    }));
    EXPECT_LE(poller->runningTasks(), 1 + kinds.size()) << "the stream and a pass of each kind";
    // The stream ends first so that no reconnect adds to the counts below.
    stopStream();
    settle();
    EXPECT_EQ(requestsTo("GET /sync/folders/7/file-requests?status=pending"), 2u)
        << "one pass for file_request, one for cache_interrupt";
    EXPECT_LT(log().size(), 100u);
    EXPECT_LT(loggedStartingWith("SSE event received for folder 7"), 20u);
    // The two passes that wait 2 s took in all the others of their kind.
    EXPECT_TRUE(logged("SSE: 2000 more file_request events of folder 7 folded into this pass"));
    // One event starts the waiting pass and the rest fold into it: 2001 - 1 = 2000 for
    // file_request and 2000 - 1 = 1999 for cache_interrupt.
    EXPECT_TRUE(logged("SSE: 1999 more cache_interrupt events of folder 7 folded into this pass"));
}

TEST_F(FileSyncPollerEventsTest, StoppingWhileWaitingEndsWithoutAnotherAttempt) {
    server.script("GET", "/sync/folders/7/events", {{503, {}, ""}});
    makePoller();
    startStream();
    // One pending wait means the failed attempt is over and the retry is being waited for. The
    // clock is not moved from here on, so the stop itself has to end that wait, or stopStream
    // would never return.
    testsupport::waitUntil([&] { return time.scheduler.pending() == 1; });
    stopStream();
    EXPECT_EQ(eventRequests().size(), 1u);
    // The stop adds no error line of its own to the one from the 503.
    EXPECT_EQ(loggedStartingWith("SSE error"), 1u);
}

} // namespace
} // namespace trovix::mobile::testing
