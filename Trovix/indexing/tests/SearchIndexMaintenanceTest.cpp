/*
 * Runs a maintenance queue against fake folders that write each pass into a shared journal, so a
 * test can compare the exact order of passes with what it expects. Work is enqueued and released,
 * waitUntilIdle lets the queue finish, and only then is the complete journal read. One test stops
 * a folder in the middle of a run through a gate in the journal, to enqueue more while the queue
 * is busy. The last test is separate: it feeds candidate rows to textLayerTailRepairs and checks
 * which come back.
 */
#include "Trovix/indexing/SearchIndexMaintenance.hpp"

#include "Trovix/processing/FtsEnrichment.hpp"
#include "Trovix/storage/FtsTools.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

using namespace trovix;
using trovix::indexing::MaintainedFolder;
using trovix::indexing::SearchIndexMaintenance;

namespace {

// Records every pass as "<name>.<pass>" in one shared journal. A folder can be
// told to hold its first pass until the test opens it.
struct Journal {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
    // Open by default, so a folder with holds set passes straight through unless the test closes
    // the gate before enqueueing it.
    bool gateOpen = true;
    // Set by the folder once it has reached the gate; the test waits for it to know that the run
    // is really under way.
    bool holding = false;

    void add(std::string line) {
        std::lock_guard lock(mutex);
        lines.push_back(std::move(line));
        changed.notify_all();
    }
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return lines;
    }
};

class FakeFolder final : public MaintainedFolder {
public:
    FakeFolder(Journal& journal, std::string name, bool holds = false, bool throwsOnRefold = false)
        : journal(journal), name(std::move(name)), holds(holds), throwsOnRefold(throwsOnRefold) {}

    void refoldSearchIndexIfNeeded() override {
        // The wait gives up the mutex while blocked, so the test can still lock the journal to
        // open the gate. The lock must end with this block, because add() locks the same
        // non-recursive mutex again.
        if (holds) {
            std::unique_lock lock(journal.mutex);
            journal.holding = true;
            journal.changed.notify_all();
            journal.changed.wait(lock, [this] { return journal.gateOpen; });
        }
        // Recorded before the throw, so a failing refold still shows up in the journal and
        // allPasses() fits failing folders too.
        journal.add(name + ".refold");
        if (throwsOnRefold) throw std::runtime_error("disk gone");
    }
    void repairEmptiedContentIfNeeded() override { journal.add(name + ".emptied"); }
    void deduplicateOcrRectsIfNeeded() override { journal.add(name + ".dedup"); }
    void repairTextLayerTailsIfNeeded() override { journal.add(name + ".tails"); }

private:
    Journal& journal;
    std::string name;
    bool holds;
    bool throwsOnRefold;
};

std::vector<std::string> allPasses(const std::string& name) {
    return {name + ".refold", name + ".emptied", name + ".dedup", name + ".tails"};
}

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

} // namespace

TEST(SearchIndexMaintenanceTest, NothingRunsBeforeReleaseThenArrivalOrder) {
    Journal journal;
    SearchIndexMaintenance queue;
    queue.enqueue(std::make_shared<FakeFolder>(journal, "a"));
    queue.enqueue(std::make_shared<FakeFolder>(journal, "b"));
    EXPECT_FALSE(queue.isRunning());
    EXPECT_EQ(queue.pendingCount(), 2u);
    EXPECT_TRUE(journal.snapshot().empty());

    queue.release();
    queue.waitUntilIdle();
    EXPECT_EQ(journal.snapshot(), concat({allPasses("a"), allPasses("b")}));
    EXPECT_FALSE(queue.isRunning());
    EXPECT_EQ(queue.pendingCount(), 0u);
}

TEST(SearchIndexMaintenanceTest, ManagerEnqueuedDuringARunIsHandledByThatRunAfterTheEarlierOnes) {
    Journal journal;
    journal.gateOpen = false;
    SearchIndexMaintenance queue;
    queue.release();
    // The queue is already released, so enqueueing alone has to start the run.
    queue.enqueue(std::make_shared<FakeFolder>(journal, "a", /*holds=*/true));
    {
        std::unique_lock lock(journal.mutex);
        // Without this wait the checks below could run before the folder has started, and the
        // later entries would not be certain to arrive during its run.
        journal.changed.wait(lock, [&] { return journal.holding; });
    }
    EXPECT_TRUE(queue.isRunning());
    const auto b = std::make_shared<FakeFolder>(journal, "b");
    queue.enqueue(b);
    queue.enqueue(b); // each entry gets its own run
    queue.release();  // only sets the flag again
    {
        // The flag changes under the mutex the folder waits with; otherwise the notification could
        // fall between its check and its sleep and be lost.
        std::lock_guard lock(journal.mutex);
        journal.gateOpen = true;
    }
    journal.changed.notify_all();
    queue.waitUntilIdle();
    EXPECT_EQ(journal.snapshot(), concat({allPasses("a"), allPasses("b"), allPasses("b")}));
}

TEST(SearchIndexMaintenanceTest, LaterEnqueueAfterIdleStartsANewDrain) {
    Journal journal;
    SearchIndexMaintenance queue;
    queue.release();
    queue.enqueue(std::make_shared<FakeFolder>(journal, "a"));
    queue.waitUntilIdle();
    EXPECT_FALSE(queue.isRunning());
    queue.enqueue(std::make_shared<FakeFolder>(journal, "b"));
    queue.waitUntilIdle();
    EXPECT_EQ(journal.snapshot(), concat({allPasses("a"), allPasses("b")}));
}

TEST(SearchIndexMaintenanceTest, AFailingPassDoesNotSkipTheOthers) {
    Journal journal;
    SearchIndexMaintenance queue;
    queue.enqueue(std::make_shared<FakeFolder>(journal, "a", false, /*throwsOnRefold=*/true));
    queue.enqueue(std::make_shared<FakeFolder>(journal, "b"));
    queue.release();
    queue.waitUntilIdle();
    // The exception from a's first pass costs neither a's three remaining passes nor any of b's.
    EXPECT_EQ(journal.snapshot(), concat({allPasses("a"), allPasses("b")}));
}

TEST(SearchIndexMaintenanceTest, TextLayerTailRepairsKeepOnlyRepairedRows) {
    const std::string url = "/r/Invoice.pdf";
    const std::string tail = storage::FtsTools::contentTailForms(url, "Invoice.pdf").front();
    const std::string olderForm = "rechnung betrag  Rechnung Betrag\nKundennummer 4711 " + tail;
    // Makes sure that the sample is repairable at all, so that the single row expected below is
    // down to the selection.
    ASSERT_TRUE(processing::FtsTools::repairTextLayerTail(olderForm, url, "Invoice.pdf"));

    const std::vector<storage::TextLayerTailCandidate> candidates{
        {1, "nothing to repair " + tail, url, "Invoice.pdf"},
        {2, olderForm, url, "Invoice.pdf"},
        {3, olderForm, "/r/notes.txt", "notes.txt"}, // not a PDF row
    };
    const auto rows = indexing::textLayerTailRepairs(candidates);
    // Row 1 has nothing to repair and row 3 has the repairable text under a .txt name, which
    // leaves row 2.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].rowId, 2);
    EXPECT_EQ(rows[0].previousContent, olderForm);
    EXPECT_EQ(rows[0].content, *processing::FtsTools::repairTextLayerTail(olderForm, url, "Invoice.pdf"));
}
