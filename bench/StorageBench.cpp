// StorageBench: writing and searching one folder's full-text and number shards,
// next to the same work on one plain SQLite FTS4 table in one connection (the
// floor that sharding must stay close to).
//
//   StorageBench [--documents=N] [--runs=R] [--writers=W]
//
// Writes N documents of about 4 KB of generated text (a Zipf-distributed
// vocabulary with numbers and dates) through the balancers as the indexing
// engine does (a document's full-text and digit rows side by side), one
// document at a time, and the same documents into the single table (one
// transaction per document). Then W
// threads write N more documents through the balancers at once, as finished
// documents arrive from several processing threads (rows of a busy shard are
// committed together). Then each typical query runs R times on both sides
// with the same cap on the number of results: the HTTP API's search (rows
// with snippets and match counts, 250 per shard, so at most 5000, against
// LIMIT 5000) and the application's search (matching hashes, 1000 per shard,
// at most 20000, against LIMIT 20000). Prints documents per second and the
// median and 95th percentile of the search times side by side.
//
// The CTest smoke run uses the default of 200 documents; figures come from a
// run by hand, e.g. `build/bench/StorageBench --documents=20000`.
// Flags of the benchmark library (--benchmark_*) are accepted and ignored.

#include "BenchVocabulary.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/storage/FtsTools.hpp"
#include "Trovix/storage/ShardLayout.hpp"
#include "Trovix/storage/SqliteFtsDatabaseBalancer.hpp"
#include "Trovix/storage/SqliteNumbersDatabaseBalancer.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace trovix::storage;
using Clock = std::chrono::steady_clock;

struct Document {
    std::uint32_t combinedHash;
    std::string path;
    std::string name;
    std::string text; // folded, as the processing hands it over
    double modified;
};

const char* const baseWords[] = {
    "rechnung",    "invoice",  "vertrag", "contract", "kunde",   "customer", "betrag",       "amount",
    "steuer",      "tax",      "bericht", "report",   "projekt", "project",  "angebot",      "offer",
    "lieferung",   "delivery", "zahlung", "payment",  "konto",   "account",  "versicherung", "insurance",
    "mitarbeiter", "employee", "termin",  "meeting",  "frist",   "deadline", "gebühr",       "fee",
    "quartal",     "quarter",  "umsatz",  "revenue",  "kosten",  "costs",    "mahnung",      "reminder",
    "bestellung",  "order",    "artikel", "article",  "adresse", "address",  "straße",       "street",
    "müller",      "schmidt",  "köln",    "münchen",  "zürich",  "größe",    "übersicht",    "überweisung",
    "prüfung",     "ergebnis", "analyse"};

// A vocabulary of real-looking words: the base words, then syllable mixes.
std::vector<std::string> vocabulary(std::mt19937& random) {
    return bench::syllableVocabulary(random, {std::begin(baseWords), std::end(baseWords)}, 8000);
}

// Time spent folding the generated texts, and their size.
double foldMillis = 0;
std::size_t foldBytes = 0;

std::vector<Document> makeDocuments(int count) {
    std::mt19937 random(20240611);
    bench::ZipfText generator(vocabulary(random), 4);
    const auto& words = generator.words();
    std::uniform_int_distribution<std::uint32_t> hash;
    std::vector<Document> documents;
    documents.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const std::string text = generator.text(random, 4000);
        Document document;
        document.combinedHash = hash(random);
        document.name = generator.word(random) + "_" + std::to_string(i) + ".pdf";
        document.path = "/home/anna/Dokumente/" + words[i % 40] + "/" + document.name;
        const auto foldStart = std::chrono::steady_clock::now();
        document.text = FtsTools::normalize(text, true);
        foldMillis += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - foldStart).count();
        foldBytes += text.size();
        document.modified = 1.6e9 + i * 60.0;
        documents.push_back(std::move(document));
    }
    return documents;
}

struct Stats {
    double median;
    double p95;
};

Stats statsOf(std::vector<double> millis) {
    std::sort(millis.begin(), millis.end());
    auto at = [&](double q) {
        const auto index = static_cast<std::size_t>(std::ceil(q * static_cast<double>(millis.size()))) - 1;
        return millis[std::min(index, millis.size() - 1)];
    };
    return {at(0.5), at(0.95)};
}

double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The floor: one FTS4 table of the same seven columns in one connection.
class PlainTable {
public:
    explicit PlainTable(const std::filesystem::path& file)
        : db(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE), insert(prepared(db)) {}

    void write(const Document& d) {
        SQLite::Transaction transaction(db);
        insert.reset();
        insert.bind(1, d.text + " " + FtsTools::normalize(d.path, true) + " " + FtsTools::normalize(d.name, true));
        insert.bind(2, static_cast<std::int64_t>(d.combinedHash));
        insert.bind(3, d.path);
        insert.bind(4, d.name);
        insert.bind(5, d.modified);
        insert.bind(6, d.modified);
        insert.bind(7, d.modified);
        insert.exec();
        transaction.commit();
    }

    // Rows chosen first, snippets and match counts computed for them only: the
    // same form as the store's, the fastest plain one.
    std::size_t searchRows(const std::string& match, int limit) {
        SQLite::Statement query(
            db, "SELECT combinedHash, urlPath, fileName, creationDate, modificationDate, contentCreated, "
                "snippet(t, char(2), char(3), '...', 0, 80), matchinfo(t, 'pcy') FROM t WHERE content MATCH ? AND "
                "+rowid IN (SELECT rowid FROM t WHERE content MATCH ? ORDER BY modificationDate DESC, fileName ASC "
                "LIMIT ?) ORDER BY modificationDate DESC, fileName ASC");
        query.bind(1, match);
        query.bind(2, match);
        query.bind(3, limit);
        std::size_t rows = 0;
        while (query.executeStep()) ++rows;
        return rows;
    }

    std::size_t searchHashes(const std::string& match, int limit) {
        SQLite::Statement query(
            db, "SELECT combinedHash FROM t WHERE content MATCH ? ORDER BY modificationDate DESC LIMIT ?");
        query.bind(1, match);
        query.bind(2, limit);
        std::size_t rows = 0;
        while (query.executeStep()) ++rows;
        return rows;
    }

private:
    // Configures the connection, creates the table and prepares the insert once.
    static SQLite::Statement prepared(SQLite::Database& db) {
        db.exec("PRAGMA journal_mode=WAL");
        db.exec("PRAGMA synchronous=NORMAL");
        db.exec("CREATE VIRTUAL TABLE t USING fts4(content, combinedHash, urlPath, fileName, creationDate, "
                "modificationDate, contentCreated)");
        return SQLite::Statement(db, "INSERT INTO t VALUES (?, ?, ?, ?, ?, ?, ?)");
    }

    SQLite::Database db;
    SQLite::Statement insert;
};

} // namespace

int main(int argc, char** argv) {
    int documentCount = 200;
    int runs = 20;
    int writers = 8;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--documents=", 12) == 0)
            documentCount = std::max(1, std::atoi(argv[i] + 12));
        else if (std::strncmp(argv[i], "--runs=", 7) == 0)
            runs = std::max(1, std::atoi(argv[i] + 7));
        else if (std::strncmp(argv[i], "--writers=", 10) == 0)
            writers = std::max(1, std::atoi(argv[i] + 10));
    }

    configureSqlite(); // as the application does before its first database: both sides share it
    testsupport::TempHome home;
    const auto documents = makeDocuments(documentCount);
    std::printf("documents: %d of about %zu bytes of text\n", documentCount, documents.front().text.size());
    std::printf("fold   FtsTools::normalize: %.1f MB/s (%.3f ms per document)\n",
                static_cast<double>(foldBytes) / 1e6 / (foldMillis / 1000), foldMillis / documentCount);

    SqliteFtsDatabaseBalancer fts(20, "/home/anna/Dokumente", home.scratch() / "storage");
    SqliteNumbersDatabaseBalancer numbers(20, "/home/anna/Dokumente", home.scratch() / "storage");
    const auto seconds = [](double s) {
        return std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(s)));
    };
    const auto writeText = [&](SqliteFtsDatabaseBalancer& text, const Document& d) {
        const auto at = seconds(d.modified);
        text.insertOrUpdate(d.path, d.name, d.combinedHash, d.text, at, at, at);
    };
    const auto writeDigits = [&](SqliteNumbersDatabaseBalancer& digits, const Document& d) {
        const auto at = seconds(d.modified);
        digits.insertOrUpdate(d.combinedHash, d.path, d.name, d.text, at, at, at);
    };
    PlainTable plain(home.scratch() / "plain.sqlite");

    // One document at a time on both sides, in alternating chunks, so that
    // both meet the same load of the machine.
    constexpr std::size_t chunk = 250;
    double shardedWrite = 0;
    double plainWrite = 0;
    for (std::size_t first = 0; first < documents.size(); first += chunk) {
        const std::size_t last = std::min(documents.size(), first + chunk);
        auto start = Clock::now();
        for (std::size_t i = first; i < last; ++i) {
            tbb::task_group digits;
            digits.run([&] { writeDigits(numbers, documents[i]); });
            writeText(fts, documents[i]);
            digits.wait();
        }
        shardedWrite += millisSince(start);
        start = Clock::now();
        for (std::size_t i = first; i < last; ++i) plain.write(documents[i]);
        plainWrite += millisSince(start);
    }
    const double shardedRate = documentCount / (shardedWrite / 1000);
    const double plainRate = documentCount / (plainWrite / 1000);
    std::printf("write  one at a time, sharded (full text + digits): %8.0f documents/s\n", shardedRate);
    std::printf("write  one at a time, plain FTS4 table (full text):  %8.0f documents/s\n", plainRate);
    std::printf("       sharded writes at %.0f %% of the plain table's rate\n", 100 * shardedRate / plainRate);

    // Several writers at once into a second folder: documents of the same
    // shard that arrive while it is busy share one commit.
    SqliteFtsDatabaseBalancer concurrentFts(20, "/home/anna/Zweiter", home.scratch() / "concurrent");
    SqliteNumbersDatabaseBalancer concurrentNumbers(20, "/home/anna/Zweiter", home.scratch() / "concurrent");
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            for (std::size_t i = static_cast<std::size_t>(w); i < documents.size();
                 i += static_cast<std::size_t>(writers)) {
                writeText(concurrentFts, documents[i]);
                writeDigits(concurrentNumbers, documents[i]);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::printf("write  %d writers at once, sharded (full text + digits): %8.0f documents/s\n", writers,
                documentCount / (millisSince(start) / 1000));

    // Typical queries: the query text, and the MATCH text the floor gets for it.
    struct Query {
        const char* text;
        const char* match;
    };
    const Query queries[] = {
        {"rechnung", "rechnung*"},
        {"Vertrag Kunde", "vertrag* kunde*"},
        {"\"zahlung konto\"", "\"zahlung konto*\""},
        {"übersicht", "uebersicht*"},
        {"mahn", "mahn*"},
        {"bergarten", "bergarten*"},
        {"Straße 2023", "strasse* 2023*"},
    };
    constexpr int rowsPerShard = 250;
    constexpr int hashesPerShard = 1000;
    std::vector<double> shardedRows, plainRows, shardedHashes, plainHashes;
    std::size_t shardedSeen = 0;
    std::size_t plainSeen = 0;
    for (int run = 0; run < runs; ++run) {
        for (const auto& q : queries) {
            FtsQueryInput input;
            input.searchText = q.text;
            auto begin = Clock::now();
            shardedSeen += fts.search(input, rowsPerShard, true, true).size();
            shardedRows.push_back(millisSince(begin));
            begin = Clock::now();
            plainSeen += plain.searchRows(q.match, 20 * rowsPerShard);
            plainRows.push_back(millisSince(begin));
            begin = Clock::now();
            fts.combinedHashes(input, hashesPerShard);
            shardedHashes.push_back(millisSince(begin));
            begin = Clock::now();
            plain.searchHashes(q.match, 20 * hashesPerShard);
            plainHashes.push_back(millisSince(begin));
        }
    }
    const auto report = [](const char* what, const std::vector<double>& sharded, const std::vector<double>& floor) {
        const auto s = statsOf(sharded);
        const auto f = statsOf(floor);
        std::printf("%-40s median %8.2f ms vs %8.2f ms   p95 %8.2f ms vs %8.2f ms\n", what, s.median, f.median, s.p95,
                    f.p95);
    };
    std::printf("search (sharded vs plain table, same cap on results)\n");
    report("rows+snippets, 250/shard vs LIMIT 5000", shardedRows, plainRows);
    report("hashes, 1000/shard vs LIMIT 20000", shardedHashes, plainHashes);
    std::printf("(result rows seen: sharded %zu, plain %zu)\n", shardedSeen, plainSeen);
    return 0;
}
