// The processing dispatcher against a recording data manager: the two passes
// per shard, which stored documents are queued or only counted, routing of
// cloud documents (parking, the CSV size rule, case of the extension),
// cancellation, a real text file processed and saved on its own thread, and
// the lanes: a text goes ahead while recognition is busy, and a PDF moves on
// to recognition only at a page without a usable text layer; every
// processor reads the file opened for it through the folder, and a document
// whose path now leads out of it is read through nothing and leaves it; and
// a document whose reading runs out of memory under an address-space limit.
#include "Trovix/processing/PimItemsProcessing.hpp"
#include "Trovix/processing/ProcessingTasks.hpp"

#include "ProcessingTestItems.hpp"
#include "TestSupport/DocumentFixtures.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <sys/stat.h>

namespace trovix::processing {
namespace {

using States = PimItemProcessingStates;

/// Records every call; answers stored hashes and merged items from its maps.
class RecordingDataManager : public ProcessingDataManager {
public:
    // One call of registerItems: the items it was given and how many documents it reported as
    // handled. The two can differ, as a document may be counted without an item or handed over
    // without being counted.
    struct Registration {
        std::vector<PimItem> items;
        std::int64_t handled;
    };

    // Answers for one shard at a time. A candidate counts as stored when its hash modulo
    // loadBalancerCount gives that shard and the map holds it, so asking with the wrong shard
    // number yields an empty set even for a stored document.
    std::set<std::uint32_t> storedCombinedHashes(std::uint32_t balancerId,
                                                 const std::set<std::uint32_t>& candidates) override {
        std::lock_guard lock(mutex);
        std::set<std::uint32_t> hashes;
        for (const std::uint32_t hash : candidates)
            if (hash % loadBalancerCount == balancerId && stored.contains(hash)) hashes.insert(hash);
        return hashes;
    }
    // Returns the stored records in the order asked for, not the items passed in, and leaves out
    // hashes it doesn't know. A test can therefore tell a stored record from a walked item by
    // giving the two different states. The shard number is ignored.
    std::vector<PimItem> makeItem(std::uint32_t, const std::vector<std::pair<std::uint32_t, PimItem>>& items) override {
        std::lock_guard lock(mutex);
        std::vector<PimItem> merged;
        for (const auto& [hash, item] : items)
            if (const auto found = stored.find(hash); found != stored.end()) merged.push_back(found->second);
        return merged;
    }
    void registerItems(const std::vector<PimItem>& items, std::int64_t handledCount) override {
        std::lock_guard lock(mutex);
        registrations.push_back({items, handledCount});
    }
    void updateItem(const PimItem& item, std::int64_t handledCount) override {
        std::lock_guard lock(mutex);
        updates.emplace_back(item, handledCount);
    }
    // Goes into the saved list and not into the stored map, so a document saved during a run still
    // counts as unknown when the hashes are asked for again.
    void saveItem(const PimItem& item) override {
        std::lock_guard lock(mutex);
        saved.push_back(item);
    }
    // Keeps the optional as it came, so that a test can tell a missing full-text content from an
    // empty one. The recognition rectangles are dropped.
    void saveProcessingResult(const PimItem& item, const std::string& text, const storage::OcrRectsDataPackage&,
                              const std::optional<std::string>& ftsContent) override {
        std::lock_guard lock(mutex);
        results.push_back({item, text, ftsContent});
    }
    void saveFtsContent(const PimItem&, const std::string&) override {}
    // Has nothing to give back for any document, so a test can't get a finished result from here.
    std::optional<RestoredDocument> restoreRemovedDocument(const PimItem&) override { return std::nullopt; }
    // Uses the real opening, so the checks on the path are part of what is tested. The namespace
    // in front of the inner call is needed: without it the name would find this member, which
    // would call itself without end. The hook runs whether or not the opening succeeded, and
    // outside the mutex.
    DocumentFileOpening openDocumentFile(const PimItem& item) override {
        auto opening = processing::openDocumentFile(item);
        if (afterOpening) afterOpening(item);
        return opening;
    }
    void removeDocument(const PimItem& item) override {
        std::lock_guard lock(mutex);
        removed.push_back(item);
    }

    struct Result {
        PimItem item;
        std::string text;
        std::optional<std::string> ftsContent;
    };

    // Guards the lists below, which worker threads append to, and the fixture's cloudItems as
    // well. Tests read them without the lock after settle(), but must take it while work may still
    // be running.
    std::mutex mutex;
    // Keyed by combined hash and filled by the tests before a run. No method of this class adds to
    // it.
    std::map<std::uint32_t, PimItem> stored;
    std::vector<Registration> registrations;
    std::vector<std::pair<PimItem, std::int64_t>> updates;
    std::vector<PimItem> saved;
    std::vector<Result> results;
    std::vector<PimItem> removed;
    /// Runs once a document's file is opened, before its processor reads it.
    std::function<void(const PimItem&)> afterOpening;
};

// Common ground for the tests: a folder under a temporary home, a recording manager and a
// dispatcher built on demand. A test prepares files and stored records, starts process() or
// processItem(), calls settle() and then looks at what the manager recorded.
class PimItemsProcessingTest : public ::testing::Test {
protected:
    std::filesystem::path root() const { return home.scratch() / "Documents"; }

    // Creates the folder itself but no subfolder that the name may contain. The stream is a
    // temporary, so the file is flushed and closed before the path is returned.
    std::filesystem::path write(const std::string& name, std::size_t bytes) {
        std::filesystem::create_directories(root());
        const auto path = root() / name;
        std::ofstream(path) << std::string(bytes, 'x');
        return path;
    }

    // Describes a document without creating it. Several tests use names with no file behind them,
    // because the path they check doesn't need the content.
    PimItem item(const std::string& name, States state = States::readyForProcessing) {
        return testing::documentItem(root() / name, root(), state);
    }

    // Takes bdm, token and the folder as they are at this moment, so a test that replaces one of
    // them has to do so before the call. Free space is different: it is read through the fixture
    // whenever the dispatcher asks. Tests mostly drop the returned pointer at the end of the
    // statement, while queued work may still be running.
    std::shared_ptr<PimItemsProcessing> dispatcher(bool useCloudService = false) {
        PimItemsProcessing::Configuration configuration{
            .bdm = bdm,
            .pimItemsProcessingImage = {},
            .pimItemsProcessingPdf =
                PimItemsProcessingPdf(PdfProcessing(token, [this](PageReading) { ++countedPages; })),
            .pimItemsProcessingText = {},
            .pimItemsProcessingCloud =
                [this](const PimItem& cloudItem) {
                    // The list belongs to the fixture but shares the manager's mutex, so one lock
                    // covers everything that is recorded under it.
                    std::lock_guard lock(bdm->mutex);
                    cloudItems.push_back(cloudItem);
                },
            .rootFolderUrl = root(),
            .cancellationToken = token,
            .useCloudService = useCloudService,
            .lowResImages = false,
            .slowHardDrive = false,
            .extensions = {{"docx", "xlsx", "csv"}, {"png"}, {"txt"}},
            .services = {tasks, nullptr, [this] { return freeSpace; },
                         [this](BatchWaitingForSpace batch) { waitingForSpace.push_back(std::move(batch)); }},
        };
        return PimItemsProcessing::create(std::move(configuration));
    }

    // Waits for both pools before a test reads the results. The task manager comes first: if one
    // of its tasks hands work to the shared pool, waiting the other way round could return with
    // that work still to run.
    void settle() {
        tasks->waitUntilIdle();
        ProcessingTasks::shared().waitUntilIdle();
    }

    // Declared first and so destroyed last: the temporary folder outlives the manager, the token
    // and the task manager below.
    testsupport::TempHome home;
    std::shared_ptr<RecordingDataManager> bdm = std::make_shared<RecordingDataManager>();
    std::shared_ptr<storage::CancellationToken> token = std::make_shared<storage::CancellationToken>();
    // Built with 1, and the last test counts on it: while one recognition task is held, the next
    // has to stay queued.
    std::shared_ptr<storage::TaskManager> tasks = std::make_shared<storage::TaskManager>(1);
    std::vector<PimItem> cloudItems;
    // Enough for a run to go ahead. The disk-full test lowers it to 1.99 before it starts its run.
    double freeSpace = 100;
    std::vector<BatchWaitingForSpace> waitingForSpace; // what disk-full runs handed on
    // Atomic because the page callback may be called from worker threads while the test thread
    // goes on.
    std::atomic<int> countedPages{0};
};

// Sorts items into shards by the rule the recording manager checks: with a count of 4, hash 10
// would land in shard 2. Two items with the same hash leave one entry, the later one.
PimItemsProcessing::Items batch(const std::vector<PimItem>& items) {
    PimItemsProcessing::Items map;
    for (const auto& item : items) map[item.combinedHash() % loadBalancerCount][item.combinedHash()] = item;
    return map;
}

// Must pick the shard exactly as batch() does, or process() would get a hash in one shard and its
// item in another. Duplicates collapse in the set.
PimItemsProcessing::HashSets hashes(const std::vector<PimItem>& items) {
    PimItemsProcessing::HashSets sets;
    for (const auto& item : items) sets[item.combinedHash() % loadBalancerCount].insert(item.combinedHash());
    return sets;
}

// A stored document comes back with its stored record, as a stored document
// of the processing pass does: the folder's items after a start are the ones
// it had before (the structure the phone sees is built from them).
TEST_F(PimItemsProcessingTest, notSupportedPassRegistersNewDocumentsAndStoredOnesWithTheirRecord) {
    const PimItem fresh = item("notes.html");
    const PimItem known = item("old.html", States::notSupported);
    bdm->stored.emplace(known.combinedHash(), known);

    // The walked old.html is handed in as readyForProcessing, while its stored record says
    // notSupported. The state checked at the end can therefore show whether the record or the
    // walked item was registered. The set for processing is empty, so both documents go through
    // the not-supported pass.
    dispatcher()->process(batch({fresh, item("old.html")}), {}, hashes({fresh, known}));
    settle();

    std::int64_t handled = 0;
    std::vector<PimItem> registered;
    // Shards may register separately, so the counts are added up and the items joined before
    // anything is compared.
    for (const auto& registration : bdm->registrations) {
        handled += registration.handled;
        registered.insert(registered.end(), registration.items.begin(), registration.items.end());
    }
    EXPECT_EQ(handled, 2) << "one new, one stored";
    ASSERT_EQ(registered.size(), 2u);
    if (registered[0].urlString() != fresh.urlString()) std::swap(registered[0], registered[1]); // shards' order
    EXPECT_EQ(registered[0].urlString(), fresh.urlString());
    EXPECT_EQ(registered[0].processingState(), States::notSupported);
    // A newly registered unsupported document has a page count of -1, unlike a parked cloud
    // document, which has 0.
    EXPECT_EQ(registered[0].totalPageCount(), -1);
    EXPECT_FALSE(registered[0].mailbox().has_value());
    EXPECT_EQ(registered[1].urlString(), known.urlString());
    EXPECT_EQ(registered[1].processingState(), States::notSupported);
    ASSERT_EQ(bdm->saved.size(), 1u) << "only the new one is stored";
    EXPECT_EQ(bdm->saved[0].urlString(), fresh.urlString());
    // Unsupported documents reach the manager through registerItems and saveItem; updateItem has
    // no part in this pass.
    EXPECT_TRUE(bdm->updates.empty());
}

TEST_F(PimItemsProcessingTest, storedCompleteIsCountedAndNotQueuedWhileWaitingCloudDocumentIsQueuedNotCounted) {
    const PimItem complete = item("done.txt", States::complete);
    const PimItem office = item("letter.docx", States::readyForProcessing);
    bdm->stored.emplace(complete.combinedHash(), complete);
    bdm->stored.emplace(office.combinedHash(), office);

    // The true stands for consent to the cloud service. With it the stored docx is due for
    // conversion again, while the finished text needs no work and is counted at once.
    dispatcher(true)->process(batch({complete, office}), hashes({complete, office}), {});
    settle();

    std::int64_t counted = 0;
    for (const auto& registration : bdm->registrations) counted += registration.handled;
    // The finished text makes up the whole count. The docx isn't counted yet, because its
    // conversion is still ahead.
    EXPECT_EQ(counted, 1);
    ASSERT_EQ(cloudItems.size(), 1u) << "only the Office document is worked on again";
    EXPECT_EQ(cloudItems[0].urlString(), office.urlString());
    // No file was written for done.txt, so a reading would have shown up in another way; here the
    // document must not have produced a result at all.
    EXPECT_TRUE(bdm->results.empty());
}

TEST_F(PimItemsProcessingTest, withoutConsentStoredCloudDocumentsAreRegisteredButNotQueued) {
    const PimItem failed = item("sheet.xlsx", States::cloudFailed);
    // Stored as if a conversion were under way. Without consent it has to come back as
    // readyForProcessing, while the failed one keeps its state.
    const PimItem parked = item("deck.docx", States::cloudProcessing);
    bdm->stored.emplace(failed.combinedHash(), failed);
    bdm->stored.emplace(parked.combinedHash(), parked);

    dispatcher(false)->process(batch({failed, parked}), hashes({failed, parked}), {});
    settle();

    EXPECT_TRUE(cloudItems.empty());
    EXPECT_TRUE(bdm->updates.empty());
    // Keyed by file name, so the comparison doesn't depend on which shard registers first.
    std::map<std::string, States> registered;
    for (const auto& registration : bdm->registrations)
        for (const auto& each : registration.items) registered[each.fileName()] = each.processingState();
    EXPECT_EQ(registered, (std::map<std::string, States>{{"sheet.xlsx", States::cloudFailed},
                                                         {"deck.docx", States::readyForProcessing}}))
        << "a conversion that never started waits for the consent as not processed";
}

TEST_F(PimItemsProcessingTest, cloudRoutingParksChecksCsvSizeAndIgnoresCaseOnlyForTheSizeRule) {
    // The limit is 5 * 1024 * 1024 = 5242880 bytes and still allowed: exact.csv sits on it, the
    // other two are one byte over.
    write("exact.csv", 5242880);
    write("large.csv", 5242881);
    write("LARGE.CSV", 5242881);

    // Three states without consent, three outcomes: a document not yet processed is parked, one
    // already uploaded goes on to the cloud converter, and one that failed is left as it is.
    dispatcher(false)->processItem(item("budget.xlsx", States::notProcessed));
    dispatcher(false)->processItem(item("sent.xlsx", States::uploaded));
    dispatcher(false)->processItem(item("gave-up.xlsx", States::cloudFailed));
    dispatcher(true)->processItem(item("exact.csv"));
    dispatcher(true)->processItem(item("large.csv"));
    // As large as large.csv, yet expected among the converted ones: the ending in capitals is
    // still routed to the cloud, but the size rule doesn't stop it.
    dispatcher(true)->processItem(item("LARGE.CSV"));

    // There is no settle() before this. The test expects the cloud route to be finished when
    // processItem returns, and it relies on the updates being in the order of the calls.
    ASSERT_EQ(bdm->updates.size(), 3u);
    EXPECT_EQ(bdm->updates[0].first.processingState(), States::readyForProcessing) << "parked without consent";
    EXPECT_EQ(bdm->updates[0].first.totalPageCount(), 0);
    // Parking counts the document as handled, so a run without consent can still come to its end.
    EXPECT_EQ(bdm->updates[0].second, 1);
    EXPECT_EQ(bdm->updates[1].first.processingState(), States::cloudFailed) << "left as it is";
    EXPECT_EQ(bdm->updates[2].first.urlString(), (root() / "large.csv").string());
    EXPECT_EQ(bdm->updates[2].first.processingState(), States::notSupported);

    std::vector<std::string> converted;
    for (const auto& cloudItem : cloudItems) converted.push_back(cloudItem.fileName());
    EXPECT_EQ(converted, (std::vector<std::string>{"sent.xlsx", "exact.csv", "LARGE.CSV"}));
}

TEST_F(PimItemsProcessingTest, cancelledOrDiskFullRunRegistersNothingAndADiskFullOneHandsItsBatchOn) {
    const PimItem fresh = item("a.txt");
    // Cancelled before the dispatcher is built, so both process() and processItem() start with a
    // token that is already cancelled.
    token->cancel();
    dispatcher()->process(batch({fresh}), hashes({fresh}), hashes({fresh}));
    dispatcher()->processItem(fresh);

    // The old token stays cancelled. The second half needs a new one, or it would test
    // cancellation again instead of the full disk.
    auto openToken = std::make_shared<storage::CancellationToken>();
    token = openToken;
    freeSpace = 1.99;
    dispatcher()->process(batch({fresh}), hashes({fresh}), hashes({fresh}));
    settle();

    EXPECT_TRUE(bdm->registrations.empty());
    EXPECT_TRUE(bdm->updates.empty());
    EXPECT_TRUE(bdm->results.empty());
    // What the disk-full run left waits for room, as it was handed in; the
    // cancelled run's is dropped.
    ASSERT_EQ(waitingForSpace.size(), 1u);
    EXPECT_EQ(waitingForSpace[0].toProcess, hashes({fresh}));
    EXPECT_EQ(waitingForSpace[0].notSupported, hashes({fresh}));
    EXPECT_EQ(waitingForSpace[0].items.size(), 1u);
}

TEST_F(PimItemsProcessingTest, unknownExtensionGoesToThePdfProcessorAndAnUnreadableFileIsStoredAsError) {
    // The ending is in none of the configured lists, which sends the file to the PDF processor,
    // and 64 times the letter x is no PDF.
    write("notes.xyz", 64);
    dispatcher()->processItem(item("notes.xyz"));
    settle();

    // Saved like every result, so the manager can drop it for a document
    // removed meanwhile.
    ASSERT_EQ(bdm->results.size(), 1u);
    EXPECT_EQ(bdm->results[0].item.processingState(), States::error);
    EXPECT_TRUE(bdm->results[0].text.empty()) << "no text for a document that can't be read";
}

TEST_F(PimItemsProcessingTest, aFileGoneWhileItIsProcessedIsNoErrorAndOnlyCountsAsHandled) {
    // One name for each of the text, image and PDF processors, as each has to cope with a missing
    // file.
    for (const char* name : {"weg.txt", "weg.png", "weg.pdf"}) {
        SCOPED_TRACE(name);
        // A new manager for each name keeps the counts below separate. It has to be in place
        // before dispatcher() takes its copy.
        bdm = std::make_shared<RecordingDataManager>();
        std::filesystem::remove(write(name, 64)); // registered, then moved away before its job ran

        dispatcher()->processItem(item(name));
        settle();

        EXPECT_TRUE(bdm->results.empty());
        EXPECT_TRUE(bdm->updates.empty());
        EXPECT_TRUE(bdm->saved.empty());
        ASSERT_EQ(bdm->registrations.size(), 1u);
        // An empty item list with a count of 1: the progress moves on although there is nothing to
        // show for the document.
        EXPECT_TRUE(bdm->registrations[0].items.empty());
        EXPECT_EQ(bdm->registrations[0].handled, 1);
    }
}

TEST_F(PimItemsProcessingTest, aDocumentWhosePathNowLeadsOutOfTheFolderIsNotReadAndLeavesIt) {
    // Lies outside root(), so a link from the folder to this place leads out of it.
    const auto outside = home.home() / ".ssh";
    std::filesystem::create_directories(outside);
    std::ofstream(outside / "id_test") << "Geheimschluessel";
    // Each was walked as a regular file; this is what took its place.
    const std::vector<std::pair<std::string, std::function<void()>>> cases{
        {"key.txt", [&] { std::filesystem::create_symlink(outside / "id_test", root() / "key.txt"); }},
        {"Unter/key.txt", [&] { std::filesystem::create_directory_symlink(outside, root() / "Unter"); }},
        {"key.png", [&] { std::filesystem::create_symlink(outside / "id_test", root() / "key.png"); }},
        {"key.pdf", [&] { std::filesystem::create_symlink(outside / "id_test", root() / "key.pdf"); }},
        {"pipe.txt", [&] { ASSERT_EQ(::mkfifo((root() / "pipe.txt").c_str(), 0600), 0); }},
    };
    // Has to exist before the loop, since the links and the pipe are created directly inside it.
    std::filesystem::create_directories(root());
    for (const auto& [name, takePlace] : cases) {
        SCOPED_TRACE(name);
        bdm = std::make_shared<RecordingDataManager>();
        // Puts a link, a linked parent folder or a named pipe at the document's path. The pipe
        // matters for another reason: a plain blocking open for reading would wait for a writer
        // that never comes, and settle() would hang.
        takePlace();
        dispatcher()->processItem(item(name));
        settle();

        EXPECT_TRUE(bdm->results.empty());
        EXPECT_TRUE(bdm->updates.empty());
        EXPECT_TRUE(bdm->saved.empty());
        ASSERT_EQ(bdm->removed.size(), 1u) << "it leaves the index as a removed file does";
        EXPECT_EQ(bdm->removed[0].urlString(), item(name).urlString());
        ASSERT_EQ(bdm->registrations.size(), 1u);
        // Leaving the folder also counts as handled, like a file that has gone.
        EXPECT_EQ(bdm->registrations[0].handled, 1);
    }
}

TEST_F(PimItemsProcessingTest, aFileSwappedForALinkOnceItWasOpenedIsReadAsItWasOpened) {
    const auto outside = home.home() / ".ssh";
    std::string inside, secret;
    for (int line = 0; line < 120; ++line) {
        inside += "Rechnung Zeile " + std::to_string(line) + " Kaffeemaschine\n";
        secret += "Geheimschluessel Zeile " + std::to_string(line) + "\n";
    }
    // Writes one kind of document with the given words, so that the same steps can create the
    // harmless file and the one outside.
    struct Case {
        std::string name;
        std::function<void(const std::filesystem::path& file, const std::string& words)> write;
    };
    const std::vector<Case> cases{
        {"brief.txt",
         [&](const auto& file, const std::string& words) {
             std::ofstream(file) << (words == "Kaffeemaschine" ? inside : secret);
         }},
        {"brief.pdf", [](const auto& file, const std::string& words) { testsupport::writeTextPdf(file, {words}); }},
        {"brief.png",
         [](const auto& file, const std::string& words) { testsupport::writeTextPng(file, words, 640, 240, 40); }},
    };
    std::filesystem::create_directories(root());
    std::filesystem::create_directories(outside);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bdm = std::make_shared<RecordingDataManager>();
        c.write(root() / c.name, "Kaffeemaschine");
        // Same name and format as the file inside. If the link were followed, the processor could
        // read it without trouble and the wrong words would show up in the result.
        c.write(outside / c.name, "Geheimschluessel");
        // Between the open and the processor's read, the name is given to a link.
        bdm->afterOpening = [&](const PimItem& opened) {
            // Renaming leaves the opened file itself untouched, so a descriptor still reads the
            // old content. A processor that went back to the path would follow the new link and
            // find the other words.
            std::filesystem::rename(opened.url(), root() / ("moved-" + c.name));
            std::filesystem::create_symlink(outside / c.name, opened.url());
        };
        dispatcher()->processItem(item(c.name));
        settle();

        ASSERT_EQ(bdm->results.size(), 1u);
        // Searched in lower case although the file has a capital K, because the saved text is
        // expected in lower case.
        EXPECT_NE(bdm->results[0].text.find("kaffeemaschine"), std::string::npos) << bdm->results[0].text;
        // The shorter stem also catches a word that recognition read only in part.
        EXPECT_EQ(bdm->results[0].text.find("geheim"), std::string::npos) << bdm->results[0].text;
    }
}

TEST_F(PimItemsProcessingTest, newTextDocumentIsQueuedProcessedAndSavedWithItsText) {
    std::filesystem::create_directories(root());
    std::string text;
    for (int line = 0; line < 120; ++line) text += "Rechnung Nummer " + std::to_string(4711 + line) + " Leuchtturm\n";
    std::ofstream(root() / "invoice.txt") << text;
    const PimItem fresh = item("invoice.txt");

    dispatcher()->process(batch({fresh}), hashes({fresh}), {});
    settle();

    ASSERT_EQ(bdm->updates.size(), 1u) << "a new document is recorded before it is queued";
    // Recorded but not yet counted as handled: the count of 0 keeps the progress from running
    // ahead of the processing.
    EXPECT_EQ(bdm->updates[0].second, 0);
    ASSERT_EQ(bdm->results.size(), 1u);
    EXPECT_NE(bdm->results[0].text.find("leuchtturm"), std::string::npos);
    EXPECT_FALSE(bdm->results[0].ftsContent.has_value()) << "no text layer, nothing merged";
}

/// The address space this process holds now, in bytes.
rlim_t addressSpaceNow() {
    std::ifstream status("/proc/self/status");
    // The line gives the size in kB. Cutting off the seven characters of the label leaves the
    // padded number; stoull skips the blanks and stops at the unit, so 100000 kB becomes 102400000
    // bytes.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0) return static_cast<rlim_t>(std::stoull(line.substr(7))) * 1024;
    // Without that line the caller's limit would be its 262144 bytes of extra room alone, far
    // below what the process already holds.
    return 0;
}

// A helper that returns a bool instead of using expectations, because it runs in the child process
// of a death test, which reports back through its exit code.
class PimItemsProcessingOutOfMemoryTest : public PimItemsProcessingTest {
protected:
    /// Processes a new text under an address-space limit that leaves less
    /// room than the text needs to be read; true when the document was
    /// counted as failed and nothing of it was stored.
    bool failsWithoutStoring() {
        std::filesystem::create_directories(root());
        std::string text;
        while (text.size() < 400'000) text += "Rechnung Nummer 4711 Leuchtturm\n";
        std::ofstream(root() / "invoice.txt") << text;
        const PimItem fresh = item("invoice.txt");
        // Built before the limit is set, so that its own allocations can't be the ones that fail.
        const auto run = dispatcher();
        ProcessingTasks::shared(); // its worker starts before the limit
        rlimit before{};
        ::getrlimit(RLIMIT_AS, &before);
        // Leaves 256 * 1024 = 262144 bytes of new address space, less than the 400000 or more
        // bytes of text. The hard limit stays as it was; lowering it would keep an unprivileged
        // process from raising the soft limit again afterwards.
        const rlimit limited{addressSpaceNow() + 256 * 1024, before.rlim_max};
        ::setrlimit(RLIMIT_AS, &limited);
        run->process(batch({fresh}), hashes({fresh}), {});
        settle();
        ::setrlimit(RLIMIT_AS, &before);
        std::lock_guard lock(bdm->mutex);
        // Two updates are expected: the first records the new document, the second marks it as an
        // error and counts it as handled.
        const bool failed = bdm->updates.size() == 2 && bdm->updates[1].first.processingState() == States::error &&
                            bdm->updates[1].second == 1;
        const bool stored = !bdm->results.empty() || !bdm->saved.empty();
        // Goes to the child's error output, the one place where the single values can be seen when
        // the exit code says no more than failed.
        std::fprintf(stderr, "updates %zu, failed %d, stored %d\n", bdm->updates.size(), failed, stored);
        return failed && !stored;
    }
};

TEST_F(PimItemsProcessingOutOfMemoryTest, aDocumentWhoseReadingRunsOutOfMemoryIsShownFailedAndNotStored) {
    // In a fresh process of this test binary: the process-wide pools of this
    // one would not come along into a forked child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // _Exit ends the child without running static destructors or exit handlers, so its pools
    // aren't taken down and can't change the exit code. The limit is set in the child and doesn't
    // touch the other tests.
    EXPECT_EXIT(std::_Exit(failsWithoutStoring() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST_F(PimItemsProcessingTest, aTextIsProcessedWhileRecognitionIsBusy) {
    std::filesystem::create_directories(root());
    std::string text;
    for (int line = 0; line < 120; ++line) text += "Quittung Zeile " + std::to_string(line) + " Kaffeemaschine\n";
    std::ofstream(root() / "quittung.txt") << text;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Occupies the recognition lane until release is set. The shared future is copied into the
    // task.
    tasks->addTask(storage::TaskLane::recognition, [released] { released.wait(); }); // a long scan
    const PimItem fresh = item("quittung.txt");

    dispatcher()->process(batch({fresh}), hashes({fresh}), {});
    bool saved = false;
    // Polls for the result with a limit of 60 seconds, so a text stuck behind the scan gives a
    // failed check instead of a hanging test. The lock is taken anew in each round, which lets the
    // worker store its result in between.
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !saved && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::yield();
        std::lock_guard lock(bdm->mutex);
        saved = !bdm->results.empty();
    }
    // Has to come before settle(), which would otherwise wait for the held task without end. The
    // outcome is kept in saved and checked afterwards.
    release.set_value();
    settle();
    EXPECT_TRUE(saved) << "the text waited for the scan";
}

TEST_F(PimItemsProcessingTest, aNameWrittenDecomposedIsReadUnderItsOnDiskBytes) {
    // Here each accented letter is an e followed by the combining accent U+0301 (CC 81), whereas
    // the item below uses the single character U+00E9 (C3 A9). Where names are compared byte by
    // byte these are different paths, so the opening has to find the real name for both the folder
    // and the file.
    std::filesystem::create_directories(root() / "Re\xCC\x81sume\xCC\x81s");  // "Résumés", decomposed on disk
    std::string text;
    for (int line = 0; line < 120; ++line) text += "Lebenslauf Zeile " + std::to_string(line) + " Leuchtturm\n";
    std::ofstream(root() / "Re\xCC\x81sume\xCC\x81s" / "Cafe\xCC\x81.txt") << text;
    const PimItem composed = item("R\xC3\xA9sum\xC3\xA9s/Caf\xC3\xA9.txt");  // the identity the walk records

    dispatcher()->processItem(composed);
    settle();

    ASSERT_EQ(bdm->results.size(), 1u);
    EXPECT_NE(bdm->results[0].text.find("leuchtturm"), std::string::npos);
    EXPECT_EQ(bdm->results[0].item.urlString(), composed.urlString()) << "saved under its composed identity";
    EXPECT_NE(bdm->results[0].item.processingState(), States::error);
}

TEST_F(PimItemsProcessingTest, aPdfMovesOnToRecognitionAtItsFirstPageToRecogniseAndCountsItsPagesOnce) {
    std::filesystem::create_directories(root());
    testsupport::writeTextPdf(root() / "text.pdf", {"Rechnung eins", "Rechnung zwei"});
    testsupport::writeScannedPdf(root() / "scan.pdf", {"Hausrat Versicherung"});
    // Three pages: two with a text layer, then a scanned one. The text lane can get through the
    // first two before it meets a page that needs recognition.
    testsupport::writeJoinedPdf({root() / "text.pdf", root() / "scan.pdf"}, root() / "mixed.pdf");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    tasks->addTask(storage::TaskLane::recognition, [released] { released.wait(); }); // a long scan
    const PimItem text = item("text.pdf");
    const PimItem mixed = item("mixed.pdf");

    dispatcher()->process(batch({text, mixed}), hashes({text, mixed}), {});
    // Copies the names under the lock, as results may still be arriving while the test polls.
    const auto savedNames = [this] {
        std::lock_guard lock(bdm->mutex);
        std::set<std::string> names;
        for (const auto& result : bdm->results) names.insert(result.item.fileName());
        return names;
    };
    // Both PDFs have left the text lane: one saved, the other waiting for
    // recognition behind the scan.
    const auto handedOn = [&] {
        // One active task is the held scan, one queued task is mixed.pdf. The saved text.pdf has
        // to be checked too, since the counts alone don't show that it is done.
        return tasks->activeTasks() == 1 && tasks->queuedTasks() == 1 && savedNames().count("text.pdf") == 1;
    };
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !handedOn() && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::yield();
    EXPECT_TRUE(handedOn()) << tasks->activeTasks() << " running, " << tasks->queuedTasks() << " waiting";
    EXPECT_EQ(savedNames(), std::set<std::string>{"text.pdf"}) << "the text layer was read beside the scan";
    release.set_value();
    settle();

    ASSERT_EQ(bdm->results.size(), 2u);
    // Second in the list because mixed.pdf couldn't finish before the release, while text.pdf had
    // already been saved.
    const auto& recognised = bdm->results[1];
    EXPECT_EQ(recognised.item.fileName(), "mixed.pdf");
    EXPECT_NE(recognised.text.find("hausrat"), std::string::npos) << recognised.text;
    // The words of the first page must still be there after the move to recognition, beside those
    // of the scanned page.
    EXPECT_NE(recognised.text.find("eins"), std::string::npos) << recognised.text;
    // Two pages of text.pdf and three of mixed.pdf make 5. Had the text lane also counted the two
    // pages it read before handing mixed.pdf on, the sum would be 7.
    EXPECT_EQ(countedPages.load(), 2 + 3) << "each page counted once, the mixed document's by recognition";
}

} // namespace
} // namespace trovix::processing
