// MailFtsBench: writing and searching the mail full-text database.
//
//   MailFtsBench [--mails=N] [--runs=R] [--keep=DIR] [--only=api|count] [--query=TEXT]
//
// Generates N mails (subject, sender from a pool of 2000 people, a body of
// about 1.5 KB from a Zipf-distributed German and English vocabulary with
// amounts and dates), writes them in batches of 100 as the mail indexer does
// (one transaction per batch, then the status and copy of each mail), then
// runs each typical query R times as the application's search does (limit
// 1000, no preview), as the HTTP API's does (limit 500, with preview) and as a
// count. Prints mails per second, the median and 95th percentile of the
// search times (per query: the searches as the application and the API, and
// the count), the time to open another object on the file, the time of the
// whole-file scan that the first open in a process runs, the sizes of the
// indexes and the build of the substring index for a file of an earlier
// version.
//
// With --keep=DIR the mail database lives under DIR (as its XDG_DATA_HOME)
// and stays there; a later run with the same N finds the mails written and
// only searches (the build of the substring index for a file of an earlier
// version, which empties that index, is left out then). --only=api runs only
// the searches as the API makes them, --only=count only the counts, for a
// profile of one of them (`perf record -g`); --query=TEXT searches only for
// TEXT.
//
// The CTest smoke run uses the default of 500 mails; figures come from a run
// by hand, e.g. `build/bench/MailFtsBench --mails=100000`.
// Flags of the benchmark library (--benchmark_*) are accepted and ignored.

#include "BenchStats.hpp"
#include "BenchVocabulary.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/mail/MailFtsSqlite.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using bench::statsOf;
using trovix::mail::MailFtsSqlite;
using Clock = std::chrono::steady_clock;

std::vector<std::string> vocabulary(std::mt19937& random) {
    return bench::syllableVocabulary(random, bench::proseWords(), 20000);
}

struct GeneratedMails {
    std::vector<MailFtsSqlite::UpsertItem> items;
    std::vector<std::string> senderNames;
    std::vector<std::string> words; ///< by frequency rank
};

GeneratedMails makeMails(int count) {
    std::mt19937 random(20250107);
    bench::ZipfText generator(vocabulary(random), 3);
    std::uniform_int_distribution<int> number(1, 999999);
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<std::size_t> person(0, 1999);

    GeneratedMails mails;
    mails.words = generator.words();
    // People's names: first and family names of their own, not words of the bodies.
    const char* const first[] = {"Anna",  "Jonas", "Lea",  "Finn",  "Marie",  "Paul",  "Sophie",
                                 "Elias", "Clara", "Noah", "Ida",   "Emil",   "Greta", "Karl",
                                 "Nora",  "Theo",  "Lina", "Oskar", "Frieda", "Moritz"};
    const char* const family[] = {"Albers", "Brandt", "Conrad", "Dietz",  "Ebert",   "Fuchs", "Graf",  "Hahn",
                                  "Iske",   "Jansen", "Kruse",  "Lorenz", "Mertens", "Nagel", "Otte",  "Pohl",
                                  "Quast",  "Reuter", "Seidel", "Thiel",  "Ulrich",  "Vogt",  "Wendt", "Zander"};
    for (std::size_t i = 0; i < 2000; ++i)
        mails.senderNames.push_back(std::string(first[i % std::size(first)]) + " " + family[i / 7 % std::size(family)] +
                                    (i >= 480 ? "-" + std::string(family[i % std::size(family)]) : ""));
    mails.items.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        std::string subject;
        for (int w = 3 + percent(random) % 5; w > 0; --w) subject += generator.word(random) + " ";
        std::string body = generator.text(random, 1500);
        const auto& sender = mails.senderNames[person(random)];
        MailFtsSqlite::UpsertItem item;
        item.externalId = "<" + std::to_string(i) + "." + std::to_string(number(random)) + "@mail.example.org>";
        item.subject = subject;
        item.sender = sender + " <" + sender.substr(0, sender.find(' ')) + "@example.org>";
        item.mailbox =
            percent(random) < 70 ? "imap://anna@mail.example.org/INBOX" : "imap://anna@mail.example.org/Archiv";
        const double received = 1.6e9 + i * 300.0;
        item.dateSent = std::chrono::system_clock::time_point(std::chrono::seconds(static_cast<long>(received - 30)));
        item.dateReceived = std::chrono::system_clock::time_point(std::chrono::seconds(static_cast<long>(received)));
        item.content = std::move(body);
        mails.items.push_back(std::move(item));
    }
    return mails;
}

// The first run of at least five digits in a text (an amount), else "0".
std::string firstAmount(const std::string& text) {
    for (auto start = text.find_first_of("0123456789"); start != std::string::npos;
         start = text.find_first_of("0123456789", start)) {
        const auto end = std::min(text.find_first_not_of("0123456789", start), text.size());
        if (end - start >= 5) return text.substr(start, end - start);
        start = end;
    }
    return "0";
}

// The value of the last argument "`prefix`TEXT", else empty.
double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    const int mailCount = bench::positiveFlag(argc, argv, "--mails=", 500);
    const int runs = bench::positiveFlag(argc, argv, "--runs=", 20);

    const std::string keep = bench::textFlag(argc, argv, "--keep=");
    const std::string only = bench::textFlag(argc, argv, "--only=");

    testsupport::TempHome home;
    if (!keep.empty()) setenv("XDG_DATA_HOME", keep.c_str(), 1);
    const auto mails = makeMails(mailCount);
    std::printf("mails: %d with bodies of about %zu bytes\n", mailCount, mails.items.front().content.size());

    MailFtsSqlite store;
    const bool written = !keep.empty() && store.rowCount() == mailCount;
    if (written) std::printf("the %d mails are in %s already\n", mailCount, store.fileUrl().c_str());
    constexpr std::size_t batch = 100;
    double upsertMillis = 0;
    double ledgerMillis = 0;
    for (std::size_t first = 0; !written && first < mails.items.size(); first += batch) {
        const std::vector<MailFtsSqlite::UpsertItem> items(
            mails.items.begin() + static_cast<std::ptrdiff_t>(first),
            mails.items.begin() + static_cast<std::ptrdiff_t>(std::min(mails.items.size(), first + batch)));
        auto start = Clock::now();
        store.upsertBatch(items);
        upsertMillis += millisSince(start);
        start = Clock::now();
        for (std::size_t i = 0; i < items.size(); ++i) {
            const auto rowid = static_cast<std::int64_t>(first + i + 1);
            store.markSuccess(items[i].externalId, std::nullopt, rowid, std::nullopt);
            store.recordCopiesBatch({{rowid, items[i].externalId, items[i].mailbox, true}});
        }
        ledgerMillis += millisSince(start);
    }
    if (!written) {
        std::printf("write  upsertBatch (100 per batch): %8.0f mails/s\n", mailCount / (upsertMillis / 1000));
        std::printf("       status and copy per mail:     %8.0f mails/s\n", mailCount / (ledgerMillis / 1000));
    }

    // What people look for in their mail: mostly something specific (a person,
    // a number, a rare word, words they remember from one mail), sometimes a
    // frequent word, and now and then a typo that finds nothing.
    const auto vocabularyWord = [&](std::size_t rank) { return mails.words[rank % mails.words.size()]; };
    const auto& sample = mails.items[static_cast<std::size_t>(mailCount) / 3];
    const std::string subject = *sample.subject;
    const auto secondBlank = subject.find(' ', subject.find(' ') + 1);
    const std::string sampleSender = sample.sender->substr(0, sample.sender->find(" <"));
    std::vector<std::string> queries = {
        mails.senderNames[17], // a person
        sampleSender,          // the person who wrote one mail
        sampleSender.substr(0, sampleSender.find(' ')) + " " + subject.substr(0, subject.find(' ')), // and a word of it
        vocabularyWord(3000),                                                                        // a rare word
        vocabularyWord(15000),                                                                       // a very rare word
        "\"" + subject.substr(0, secondBlank) + "\"",    // a phrase remembered from one mail
        firstAmount(sample.content),                     // an amount from one mail
        vocabularyWord(300) + " " + vocabularyWord(900), // two medium words
        "rechnung",                                      // a frequent word
        "übersicht",                                     // a frequent word, stored with a capital umlaut too
        "mahn",                                          // the prefix of a frequent word
        "rechnnung",                                     // a typo: nothing, then the substring fallback
        vocabularyWord(3000).substr(2),                  // the inner part of a rare word: the substring fallback
        "chnung",                                        // the inner part of a frequent word: the substring fallback
    };
    if (const std::string query = bench::textFlag(argc, argv, "--query="); !query.empty()) queries = {query};
    std::vector<double> appSearch, apiSearch, counts;
    std::size_t hitsSeen = 0;
    if (!only.empty()) {
        for (int run = 0; run < runs; ++run)
            for (const auto& q : queries) {
                const auto start = Clock::now();
                if (only == "count")
                    store.count(q);
                else
                    store.search(q, 500, false, true);
                apiSearch.push_back(millisSince(start));
            }
        const auto s = statsOf(apiSearch);
        std::printf("%-44s median %8.2f ms   p95 %8.2f ms\n", only.c_str(), s.median, s.p95);
        return 0;
    }
    for (int run = 0; run < runs; ++run) {
        for (const auto& q : queries) {
            auto start = Clock::now();
            hitsSeen += store.search(q, 1000, false, false).size();
            appSearch.push_back(millisSince(start));
            start = Clock::now();
            store.search(q, 500, false, true);
            apiSearch.push_back(millisSince(start));
            start = Clock::now();
            store.count(q);
            counts.push_back(millisSince(start));
        }
    }
    const auto report = [](const char* what, const std::vector<double>& times) {
        const auto s = statsOf(times);
        std::printf("%-44s median %8.2f ms   p95 %8.2f ms\n", what, s.median, s.p95);
    };
    report("search as the application (limit 1000)", appSearch);
    report("search as the API (limit 500, previews)", apiSearch);
    report("count", counts);
    std::printf("(%zu hits seen)\n", hitsSeen);
    std::printf("per query (search as the application):\n");
    for (const auto& q : queries) {
        std::vector<double> times, apiTimes, countTimes;
        for (int run = 0; run < std::max(3, runs / 4); ++run) {
            auto start = Clock::now();
            store.search(q, 1000, false, false);
            times.push_back(millisSince(start));
            start = Clock::now();
            store.search(q, 500, false, true);
            apiTimes.push_back(millisSince(start));
            start = Clock::now();
            store.count(q);
            countTimes.push_back(millisSince(start));
        }
        std::printf("  %-36s median %8.2f ms, as the API %8.2f ms, count %8.2f ms  (%lld matching mails)\n",
                    q.c_str(), statsOf(times).median, statsOf(apiTimes).median, statsOf(countTimes).median,
                    static_cast<long long>(store.count(q).value_or(-1)));
    }

    std::vector<double> opens;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        MailFtsSqlite another;
        opens.push_back(millisSince(start));
    }
    report("open another object", opens);
    SQLite::Database plain(store.fileUrl(), SQLite::OPEN_READWRITE);
    auto start = Clock::now();
    plain.execAndGet("SELECT COUNT(*) FROM mailFtsVirtualTable f WHERE NOT EXISTS ("
                     "SELECT 1 FROM mailFtsMeta m WHERE m.externalId = f.externalId)");
    std::printf("%-44s %8.2f ms\n", "whole-file scan of the first open", millisSince(start));

    // The substring index's share of the file, and its build for a file of an
    // earlier version (emptied here, as such a file has it after its first open).
    plain.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    const auto pages = [&](const std::string& where) {
        return plain.execAndGet("SELECT COALESCE(SUM(pgsize), 0) FROM dbstat WHERE " + where).getInt64() / 1048576.0;
    };
    std::printf("file %.1f MB, of it the substring index %.1f MB (its words %.1f MB), the full-text index %.1f MB, "
                "its stored rows %.1f MB\n",
                pages("1"), pages("name LIKE 'mailFtsSubstring%' OR name LIKE '%mailFtsWord%'"),
                pages("name LIKE '%mailFtsWord%'"),
                pages("name LIKE 'mailFtsVirtualTable%' AND name NOT LIKE 'mailFtsVirtualTable_content'"),
                pages("name = 'mailFtsVirtualTable_content'"));
    if (!keep.empty()) return 0;
    plain.exec("INSERT INTO mailFtsSubstrings (mailFtsSubstrings) VALUES ('delete-all');"
               "UPDATE mailFtsSubstringState SET indexedThrough = NULL, complete = 0;"
               "DELETE FROM mailFtsWords; INSERT INTO mailFtsWordTrigrams (mailFtsWordTrigrams) VALUES ('delete-all');"
               "UPDATE mailFtsWordState SET indexedThrough = NULL, complete = 0");
    MailFtsSqlite earlier;
    const std::string noHit = "rechnnung";
    start = Clock::now();
    earlier.search(noHit, 1000, false, false);
    std::printf("%-44s %8.2f ms\n", "no-hit word while the index is not built", millisSince(start));
    start = Clock::now();
    earlier.buildSubstringIndex(0.2);
    std::printf("%-44s %8.0f ms\n", "substring index built for all mails", millisSince(start));
    start = Clock::now();
    earlier.search(noHit, 1000, false, false);
    std::printf("%-44s %8.2f ms\n", "no-hit word after the build", millisSince(start));
    return 0;
}
