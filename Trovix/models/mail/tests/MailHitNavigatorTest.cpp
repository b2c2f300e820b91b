// The hit navigator without a window: loads published on the main executor,
// stale loads dropped, selection and mode, stepping, cancelled searches and
// the page cache's key. Model builds are held at a gate, so each test decides
// when a build finishes; a counting main executor tells when its result has
// been handed over.
#include "Trovix/models/mail/MailHitNavigator.hpp"

#include "Trovix/mail/hits/MailHitLocator.hpp"

#include "Platform/Executor.hpp"
#include "TestSupport/SpinWait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace trovix::models::mail {
namespace {

using trovix::mail::MailAttachmentKind;
using trovix::mail::MailAttachmentRecord;
using trovix::mail::MailHitModel;
using trovix::mail::MailSearchTerms;
using Mode = MailHitNavigator::Mode;

// Forwards to a serial queue and counts what was posted, once it is queued:
// work the test queues after it sees the count runs after the counted work.
class NavigatorMainQueue final : public platform::Executor {
public:
    void post(std::function<void()> work) override {
        queue.post(std::move(work));
        ++posted;
    }
    bool isCurrent() const override { return queue.isCurrent(); }
    // Counts only what comes through post(). The work of onMain goes straight to the queue and
    // leaves the count alone, so a rise during a test comes from code that posts to the main
    // executor. It is atomic because the test thread reads it while other threads may post.
    std::atomic<int> posted{0};
    platform::SerialQueue queue{"main"};
};

// Builds real models, each only once the test opens the gate for it.
class NavigatorGate {
public:
    // Blocks the calling thread until the gate has an opening left for it. The content and terms
    // come from the load, while the PDF is the same for every mail, so its two pages add the same
    // sections to each model.
    MailHitModel build(const std::string& content, const MailSearchTerms& terms) {
        std::unique_lock lock(mutex);
        ++started;
        changed.notify_all();
        // The counters work like tickets: each open() lets exactly one build pass. With opened 1
        // and finished 0 a build goes on and makes finished 1, and the next one waits until opened
        // is 2. An opening made before the build arrives isn't lost.
        changed.wait(lock, [&] { return opened > finished; });
        ++finished;
        // Released before the model is built, so that other builds and the test can use the gate
        // meanwhile.
        lock.unlock();
        MailAttachmentRecord pdf;
        pdf.externalId = "m1";
        pdf.partId = "2";
        pdf.name = "invoice.pdf";
        pdf.kind = MailAttachmentKind::pdf;
        pdf.text = "[page 1]\nAn invoice attached to the mail\n\n[page 2]\nThe invoice total of the garden work";
        return trovix::mail::MailHitLocator::model(content, {pdf}, {}, terms);
    }
    void open() {
        std::lock_guard lock(mutex);
        ++opened;
        // Builds and waitStarted wait on the same condition, so all are woken. Waking just one
        // could pick a waiter whose condition doesn't hold yet.
        changed.notify_all();
    }
    // The count covers all builds since the fixture was made, not those since the last call. A
    // test must therefore add the builds it has already run.
    void waitStarted(int count) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return started >= count; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    int opened = 0;
    int finished = 0;
};

// After each separator comes the text of one PDF page, which the model must not count a second
// time as body text: "invoice" gives three hits, not five. The literal is split after the first
// separator because the A of "An" is a hex digit and would otherwise extend the escape.
const std::string bodyWithHits = "The invoice is attached.\n\n\x1E"
                                 "An invoice attached to the mail\n\n\x1E"
                                 "The invoice total of the garden work";

class MailHitNavigatorTest : public ::testing::Test {
protected:
    MailHitNavigatorTest() {
        // Set before the navigator exists, so that whatever it posts already finds this queue.
        platform::setMainExecutor(&mainQueue);
        onMain([&] {
            navigator = std::make_unique<MailHitNavigator>(
                [this] { return selected; },
                [this](const std::string&, const std::string& content, const MailSearchTerms& terms) {
                    return gate.build(content, terms);
                });
        });
    }
    ~MailHitNavigatorTest() override {
        // The navigator goes first, on the main queue. Draining then runs what is still queued,
        // and only after that is the executor unset, while the queue itself is still alive.
        onMain([&] { navigator.reset(); });
        mainQueue.queue.drain();
        platform::setMainExecutor(nullptr);
    }

    void onMain(const std::function<void()>& work) { mainQueue.queue.sync(work); }

    // Starts a load and lets its build finish; waits until its result was handed to the main queue.
    void loadAndFinish(const std::string& id, const std::string& content, const std::string& query) {
        // Read before the load, because a build could otherwise finish before the count is taken
        // and the wait would never end.
        const int before = mainQueue.posted;
        onMain([&] { navigator->load(id, content, query); });
        gate.open();
        testsupport::waitUntil([&] { return mainQueue.posted > before; });
        // The count tells only that the result is queued. Draining makes sure it has also run, so
        // callers can check the published state at once.
        mainQueue.queue.drain();
    }

    // The value is fetched on the main queue and handed back once sync returns, so its type must
    // have a default constructor.
    template <typename Value> Value read(const std::function<Value()>& get) {
        Value value{};
        onMain([&] { value = get(); });
        return value;
    }

    // The first three members stand before the navigator because its callbacks use the selection
    // and the gate.
    NavigatorMainQueue mainQueue;
    NavigatorGate gate;
    std::optional<std::string> selected = "m1";
    std::unique_ptr<MailHitNavigator> navigator;
};

TEST_F(MailHitNavigatorTest, aLoadPublishesTheModelAndSelectsTheFirstHit) {
    loadAndFinish("m1", bodyWithHits, "invoice");
    onMain([&] {
        EXPECT_EQ(navigator->externalId(), "m1");
        EXPECT_EQ(navigator->terms().raw, "invoice");
        // One hit lies in the body and one on each of the two PDF pages.
        EXPECT_EQ(navigator->model().hits.size(), 3U);
        EXPECT_EQ(navigator->currentIndex(), 0);
        EXPECT_EQ(navigator->mode(), Mode::text) << "the first hit lies in the body";
        EXPECT_TRUE(navigator->matchesSelectedItem());
    });
    // The selection is asked for at each call, so changing it without a new load is enough to end
    // the match.
    selected = "m2";
    EXPECT_FALSE(read<bool>([&] { return navigator->matchesSelectedItem(); }));
}

TEST_F(MailHitNavigatorTest, anotherMailEmptiesAtOnceTheSameMailKeepsItsModelUntilTheNewOne) {
    loadAndFinish("m1", bodyWithHits, "invoice");
    // The same mail with a new query: the old model stays while the new one builds.
    onMain([&] { navigator->load("m1", bodyWithHits, "garden"); });
    // The build of loadAndFinish was the first, so this waits for the second. It is then held at
    // the gate, and the model seen below can only be the old one.
    gate.waitStarted(2);
    onMain([&] {
        EXPECT_EQ(navigator->model().hits.size(), 3U);
        // Moves off the first hit, so that the jump back to index 0 after the new model can be
        // seen.
        navigator->select(2);
    });
    int before = mainQueue.posted;
    gate.open();
    testsupport::waitUntil([&] { return mainQueue.posted > before; });
    // No drain is needed here: this work is queued behind the counted result and so runs after it.
    onMain([&] {
        EXPECT_EQ(navigator->model().hits.size(), 1U);
        EXPECT_EQ(navigator->currentIndex(), 0) << "the selection jumps to the first hit";
        EXPECT_EQ(navigator->mode(), Mode::page) << "garden lies on page 2 of the PDF";
    });

    // Another mail: the published state empties at once.
    selected = "m2";
    // Load and checks run in one piece of work on the main queue, so no build result can come
    // between them.
    onMain([&] {
        navigator->load("m2", "Plain garden text", "garden");
        EXPECT_EQ(navigator->externalId(), std::nullopt);
        EXPECT_EQ(navigator->model(), MailHitModel{});
        EXPECT_EQ(navigator->currentIndex(), std::nullopt);
        EXPECT_EQ(navigator->mode(), Mode::text);
    });
    before = mainQueue.posted;
    gate.open();
    testsupport::waitUntil([&] { return mainQueue.posted > before; });
    onMain([&] { EXPECT_EQ(navigator->externalId(), "m2"); });
}

TEST_F(MailHitNavigatorTest, staleLoadsAreDropped) {
    // The user moves on before the model is ready.
    onMain([&] { navigator->load("m1", bodyWithHits, "invoice"); });
    selected = "m2";
    int before = mainQueue.posted;
    // A dropped result is still posted and is discarded only on the main queue. That is why the
    // count rises although nothing is published.
    gate.open();
    testsupport::waitUntil([&] { return mainQueue.posted > before; });
    onMain([&] {
        EXPECT_EQ(navigator->externalId(), std::nullopt);
        EXPECT_TRUE(navigator->model().sections.empty());
    });

    // A newer load wins even when the older one finishes last.
    selected = "m1";
    onMain([&] {
        navigator->load("m1", bodyWithHits, "invoice");
        navigator->load("m1", bodyWithHits, "garden");
    });
    // One build belongs to the stale load above, two to the loads just made. Both must be waiting
    // at the gate before it opens.
    gate.waitStarted(3);
    before = mainQueue.posted;
    gate.open();
    gate.open();
    // Waits for two posts, one from each build, in whichever order they finish. Stopping after the
    // first could check before the older result has arrived.
    testsupport::waitUntil([&] { return mainQueue.posted > before + 1; });
    onMain([&] { EXPECT_EQ(navigator->terms().raw, "garden"); });

    // A reset drops the running load.
    onMain([&] {
        navigator->load("m1", bodyWithHits, "invoice");
        navigator->reset();
    });
    before = mainQueue.posted;
    // The reset doesn't take the build off the gate. It still has to be let through, and its late
    // result must leave the state empty.
    gate.open();
    testsupport::waitUntil([&] { return mainQueue.posted > before; });
    onMain([&] { EXPECT_EQ(navigator->externalId(), std::nullopt); });
}

TEST_F(MailHitNavigatorTest, stepsWrapAroundAndEachSelectionSetsTheMode) {
    loadAndFinish("m1", bodyWithHits, "invoice");
    onMain([&] {
        navigator->select(std::nullopt);
        navigator->step(-1);
        // With three hits the indexes run from 0 to 2. A step forward from 2 goes to 0, and a step
        // back from 0 goes to 2.
        EXPECT_EQ(navigator->currentIndex(), 2) << "back from no selection goes to the last hit";
        EXPECT_EQ(navigator->mode(), Mode::page);
        EXPECT_EQ(navigator->currentSection()->origin.page, 2);
        navigator->step(+1);
        EXPECT_EQ(navigator->currentIndex(), 0);
        EXPECT_EQ(navigator->mode(), Mode::text);
        navigator->step(-1);
        EXPECT_EQ(navigator->currentIndex(), 2);
        navigator->setMode(Mode::text);
        // Steps to hit 1 and back to 2, so that the hit on the PDF page is selected anew after the
        // mode was set by hand.
        navigator->step(-1);
        navigator->step(+1);
        EXPECT_EQ(navigator->mode(), Mode::page) << "a selection overrides the mode picked by hand";
        navigator->select(std::nullopt);
        navigator->step(+1);
        EXPECT_EQ(navigator->currentIndex(), 0);
        // The argument is the index of a section, not of a hit. Section 2 is the second PDF page,
        // whose first hit is number 2, while index 7 names no section at all.
        navigator->selectFirstHit(2);
        EXPECT_EQ(navigator->currentIndex(), 2);
        navigator->selectFirstHit(7);
        EXPECT_EQ(navigator->currentIndex(), 2) << "a section without hits changes nothing";
    });
}

TEST_F(MailHitNavigatorTest, aModelWithoutHitsSelectsNothing) {
    loadAndFinish("m1", bodyWithHits, "kakadu");
    onMain([&] {
        // Sections are built whether or not the query is found, so the text can still be shown.
        // Stepping without hits must leave the selection empty.
        EXPECT_EQ(navigator->model().sections.size(), 3U);
        EXPECT_EQ(navigator->currentIndex(), std::nullopt);
        EXPECT_EQ(navigator->mode(), Mode::text);
        navigator->step(+1);
        EXPECT_EQ(navigator->currentIndex(), std::nullopt);
    });
}

TEST_F(MailHitNavigatorTest, aCancelledSearchKeepsTheSectionsAndDropsTheHits) {
    // The only hit of "garden" lies on a PDF page, so the mode starts as page and the return to
    // text below is a real change.
    loadAndFinish("m1", bodyWithHits, "garden");
    onMain([&] {
        int modelChanges = 0;
        // Connected after the load, so its own signal isn't counted.
        QObject::connect(navigator.get(), &MailHitNavigator::modelChanged, [&] { ++modelChanges; });
        navigator->clearHits();
        EXPECT_EQ(navigator->model().sections.size(), 3U);
        EXPECT_TRUE(navigator->model().hits.empty());
        EXPECT_EQ(navigator->terms(), MailSearchTerms{});
        EXPECT_EQ(navigator->currentIndex(), std::nullopt);
        EXPECT_EQ(navigator->mode(), Mode::text);
        navigator->clearHits();
        EXPECT_EQ(modelChanges, 1) << "without hits nothing changes";
    });
}

TEST_F(MailHitNavigatorTest, pageKeysNameMailPartPageQueryAndPass) {
    loadAndFinish("m1", bodyWithHits, "invoice");
    onMain([&] { EXPECT_EQ(navigator->pageKey("2", 3), "m1|2|3|invoice|false"); });
    // The query occurs only inside a longer word, so the model falls back to matching parts of
    // words. The key's last part records that, which keeps the pages of the two passes apart.
    loadAndFinish("m1", "Rechnungsnummer", "nummer");
    onMain([&] {
        EXPECT_TRUE(navigator->model().usesSubstringFallback);
        EXPECT_EQ(navigator->pageKey("2", 3), "m1|2|3|nummer|true");
    });

    trovix::mail::MailAttachmentPage page;
    // Stores k0 to k8, one page more than the cache holds, so the oldest has to go while k1 stays.
    // The page number shows that each key returns its own page.
    for (int i = 0; i < 9; ++i) {
        page.pageNumber = i;
        navigator->storePage("k" + std::to_string(i), page);
    }
    EXPECT_FALSE(navigator->cachedPage("k0").has_value()) << "eight pages are kept";
    ASSERT_TRUE(navigator->cachedPage("k8").has_value());
    EXPECT_EQ(navigator->cachedPage("k1")->pageNumber, 1);
}

} // namespace
} // namespace trovix::models::mail
