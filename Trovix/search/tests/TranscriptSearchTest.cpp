// The searches of the shown document's recognised text, over real OCR stores:
// the rectangles of one page that match a query (phrase, terms, the digit
// rule, folded umlauts and ß) and the per-page hit list of the transcript
// with its placeholder.
#include "Trovix/search/OcrRectsManager.hpp"
#include "Trovix/search/TranscriptSearchResultsManager.hpp"

#include "TestSupport/TempHome.hpp"
#include "Trovix/search/tests/IndexedFolders.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <sstream>

using namespace trovix;
using namespace trovix::search;
using namespace searchtest;

namespace {

// The lines of a page hit in order, whatever order its rows came in.
std::string sortedLines(const std::string& text) {
    // Splits at newlines, sorts bytewise and joins again without a trailing newline. The separator
    // is added only once joined holds text, so empty lines, which sort first, leave no trace in
    // the result.
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    std::string joined;
    for (const auto& line : lines) joined += (joined.empty() ? "" : "\n") + line;
    return joined;
}

// Restricts the search to the one folder root. With quoted set, the whole text has to match as a
// phrase; without it, one matching term is enough.
SearchParameters parameters(const fs::path& root, const std::string& text, bool quoted = false) {
    auto p = query({root}, text);
    p.searchWithQuotes = quoted;
    return p;
}

// Each test gets its own home with one registered folder. The member order matters: root is
// derived from home, so home comes first, and folders is destroyed before home. The constructor's
// body runs once all three exist, so root is ready to be added.
class TranscriptSearchTest : public ::testing::Test {
protected:
    TranscriptSearchTest() { folders.add(root); }

    testsupport::TempHome home;
    IndexedFolders folders;
    fs::path root = home.scratch() / "Belege";
};

// --- Rectangles of one page --------------------------------------------------

TEST_F(TranscriptSearchTest, rectanglesOfThePageThatMatchTheQuery) {
    // Each row is a zero-based page index and its text. The invoice number stands on both page 0
    // and page 1, so a search that ignored the page would show up in the check of pageIndex below.
    const auto item = folders.addRecognizedDocument(root, root / "scan.pdf",
                                                    {{0, "Rechnung Nr. 12 345"},
                                                     {0, "Betrag: 99,50 EUR"},
                                                     {0, "Invoice total: 120"},
                                                     {0, "Subtotal 100"},
                                                     {1, "Rechnung Nr. 12 345"},
                                                     {1, "Kunde Straße Müller"}});
    // Each case lists the raw texts expected from one page. Unquoted terms match inside words too:
    // "invoice total" also finds "Subtotal 100" through "total", while the quoted form leaves that
    // row out. The digit rule drops what stands between digits: "12x345" becomes 12345, which is
    // also what "12 345" gives. "9x9" gives only 99 and finds nothing, although "99" itself is
    // found as plain text in "99,50".
    const struct {
        const char* query;
        bool quoted;
        std::int64_t page;
        std::set<std::string> rows;
    } cases[] = {
        {" rechnung ", false, 0, {"Rechnung Nr. 12 345"}},
        {"betrag", false, 0, {"Betrag: 99,50 EUR"}},
        {"betrag", false, 1, {}},
        {"invoice total", false, 0, {"Invoice total: 120", "Subtotal 100"}},
        {"invoice total", true, 0, {"Invoice total: 120"}},
        {"12x345", false, 0, {"Rechnung Nr. 12 345"}},
        {"345-6", false, 0, {}}, // 3456 is in no row's digits
        {"9x9", false, 0, {}},   // two digits never match by digits
        {"99", false, 0, {"Betrag: 99,50 EUR"}},
        {"Straße Müller", false, 1, {"Kunde Straße Müller"}},
        {"STRASSE", false, 1, {"Kunde Straße Müller"}},
        {"", false, 0, {}},
        {"\"\"", false, 0, {}}, // quote characters only: nothing to look for
    };
    const auto& registry = folders.coreManagerData();
    for (const auto& c : cases) {
        const auto found =
            OcrRectsManager::matchingOcrRects(registry, item, parameters(root, c.query, c.quoted), c.page);
        // Compared as a set, because the result is unordered. A row without raw text would appear
        // as an empty string and fail the comparison.
        std::set<std::string> rows;
        for (const auto& rect : found) {
            rows.insert(rect.rawContent().value_or(""));
            EXPECT_EQ(rect.pageIndex(), c.page) << c.query;
        }
        EXPECT_EQ(rows, c.rows) << c.query << " on page " << c.page;
    }

    // The block's position comes with it: the box the row was stored with.
    const auto mueller = OcrRectsManager::matchingOcrRects(registry, item, parameters(root, "Müller"), 1);
    ASSERT_EQ(mueller.size(), 1u);
    const auto& rect = *mueller.begin();
    // The folded text is what queries are matched against: lower case, with ß as "ss" and ü as
    // "ue". The raw text keeps its spelling, as the cases above expect.
    EXPECT_EQ(rect.ocrContent(), "kunde strasse mueller");
    EXPECT_DOUBLE_EQ(rect.p0x(), 0.1);
    // The y values of p0 and p2 differ, 0.61 against 0.65, so corners that were swapped on the way
    // through the store would be noticed.
    EXPECT_DOUBLE_EQ(rect.p2y(), 0.65);
    EXPECT_DOUBLE_EQ(rect.p0y(), 0.61);

    // The stop is requested before the call. The same word finds a row on page 0 in the first case
    // above, so the empty result can only come from the token.
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_TRUE(OcrRectsManager::matchingOcrRects(registry, item, parameters(root, "rechnung"), 0, stopped.get_token())
                    .empty());

    // Copies the identity of the recognised item but places it in a folder that was never added to
    // folders. The query and its search folder stay as they were, so the item's own folder decides
    // here, and the search has to come back empty instead of failing.
    const PimItem elsewhere(item.id(), item.urlString(), item.fileName(), item.combinedHash(), 0, 2,
                            item.fileModifiedDate(), item.fileCreatedDate(), item.fileContentCreatedDate(), item.type(),
                            item.searchResultType(), item.processingState(), home.scratch() / "Fremd", std::nullopt,
                            std::nullopt);
    EXPECT_TRUE(OcrRectsManager::matchingOcrRects(registry, elsewhere, parameters(root, "rechnung"), 0).empty())
        << "a folder without an engine";
}

TEST_F(TranscriptSearchTest, eachLoadCompletesOnceAndAbsentParametersAtOnce) {
    const auto item = folders.addRecognizedDocument(root, root / "scan.pdf", {{0, "Vertrag Miete"}});
    OcrRectsManager manager(folders.coreManagerData());
    std::mutex mutex;
    std::vector<std::size_t> completions;
    // Completions may arrive on another thread, hence the lock. Recording the size of each result
    // checks two things at once: how often the callback ran and what it delivered.
    auto record = [&](std::unordered_set<OcrRect> rects) {
        std::lock_guard lock(mutex);
        completions.push_back(rects.size());
    };
    manager.loadOcrRects(item, std::nullopt, 0, record);
    {
        // No wait comes before this check, so the callback must have run inside loadOcrRects. The
        // block releases the mutex before the next load; if it were still held, record could not
        // finish and waitUntilIdle would hang.
        std::lock_guard lock(mutex);
        EXPECT_EQ(completions, std::vector<std::size_t>{0}) << "absent parameters complete at once";
    }
    manager.loadOcrRects(item, parameters(root, "miete"), 0, record);
    manager.waitUntilIdle();
    // Read without the lock, since no load is running after waitUntilIdle. The 0 is from the
    // absent parameters, the 1 from the single row with "Miete"; a callback run twice would add a
    // third entry.
    EXPECT_EQ(completions, (std::vector<std::size_t>{0, 1}));
}

// --- Page hits of the transcript ---------------------------------------------

TEST_F(TranscriptSearchTest, aLongRowInAnotherScriptIsFoundByTheSameTextAsQuery) {
    // A text layer's line on a wide page, over 1000 characters of Japanese,
    // searched with the line itself (pasted): folded alike on both sides.
    std::string line;
    // Each round adds 8 characters, 20 bytes in UTF-8, so the line ends up with 1040 characters or
    // 2600 bytes. A limit counted in either unit that cut only one side would break the match.
    for (int i = 0; i < 130; ++i) line += "請求書 東京都 ";
    const auto item = folders.addRecognizedDocument(root, root / "breit.pdf", {{0, line}, {0, "Summe 12,50"}});
    const auto rects =
        OcrRectsManager::matchingOcrRects(folders.coreManagerData(), item, parameters(root, line, true), 0);
    ASSERT_EQ(rects.size(), 1u);
    // The raw text comes back whole, including the blank at its end.
    EXPECT_EQ(rects.begin()->rawContent(), line);
    TranscriptSearchResultsManager manager(folders.coreManagerData(), "<placeholder>");
    const auto hits = manager.searchResults(parameters(root, line, true), item);
    ASSERT_EQ(hits.size(), 1u);
    // For a real hit dbId is the page index, here 0. The second row, "Summe 12,50", must not add
    // to the count.
    EXPECT_EQ(hits.begin()->dbId, 0);
    EXPECT_EQ(hits.begin()->resultsCountPerPage, 1);
}

TEST_F(TranscriptSearchTest, pageHitsOfTheDocument) {
    const auto item = folders.addRecognizedDocument(root, root / "akte.pdf",
                                                    {{0, "Invoice total 120 EUR"},
                                                     {0, "Kunde Straße Müller"},
                                                     {2, "nr 12 345"},
                                                     {2, "b12 Ablage"},
                                                     {3, "Rechnung erste Zeile"},
                                                     {3, "Rechnung zweite Zeile"},
                                                     {5, "Rechnung fünf"}});
    TranscriptSearchResultsManager manager(folders.coreManagerData(), "<placeholder>");
    using Hits = std::map<std::int64_t, std::pair<std::int64_t, std::string>>; // page → (count, text)
    // Expected hits by page, with the folded rows as bulleted lines; key -1 stands for the
    // placeholder. "b12" holds only two digits, so the digit rule does not bring in "nr 12 345".
    // If "a" counted as a term, "b12 ablage" would join the hit for "a 12x345". An empty query
    // gives no hit at all, not even the placeholder.
    const struct {
        const char* query;
        bool quoted;
        Hits hits;
    } cases[] = {
        {"invoice total", false, {{0, {1, "• invoice total 120 eur"}}}},
        {"total invoice", false, {{0, {1, "• invoice total 120 eur"}}}}, // either term, the row counted once
        {"total invoice", true, {{-1, {1, "<placeholder>"}}}},
        {"a 12x345", false, {{2, {1, "• nr 12 345"}}}}, // "a" is too short to count
        {"b12", false, {{2, {1, "• b12 ablage"}}}},
        {"rechnung",
         false,
         {{3, {2, "• rechnung erste zeile\n• rechnung zweite zeile"}}, {5, {1, "• rechnung fuenf"}}}},
        {"Straße Müller", false, {{0, {1, "• kunde strasse mueller"}}}},
        {"fünf", false, {{5, {1, "• rechnung fuenf"}}}},
        {"nirgends", false, {{-1, {1, "<placeholder>"}}}},
        {"", false, {}},
    };
    for (const auto& c : cases) {
        Hits hits;
        for (const auto& hit : manager.searchResults(parameters(root, c.query, c.quoted), item)) {
            hits[hit.dbId] = {hit.resultsCountPerPage, sortedLines(hit.stringContent)};
            // The placeholder belongs to no page: its dbId is -1, yet its pageIndex is 0. Code
            // that tells it from a hit on the first page has to look at dbId.
            EXPECT_EQ(hit.pageIndex, hit.dbId == -1 ? 0 : hit.dbId) << c.query;
        }
        EXPECT_EQ(hits, c.hits) << c.query;
    }
    EXPECT_TRUE(manager.searchResults(std::nullopt, item).empty());

    // "nirgends" yields the placeholder in the cases above, so an empty result here shows that a
    // stopped search is kept apart from one that found nothing.
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_TRUE(manager.searchResults(parameters(root, "nirgends"), item, stopped.get_token()).empty())
        << "a stopped search has no placeholder";
}

} // namespace
