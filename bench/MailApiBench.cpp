// MailApiBench: the mail routes of the local API over loopback HTTP.
//
//   MailApiBench [--mails=N] [--runs=R] [--keep=DIR]
//
// Writes a mail index of N generated mails (default 20000: subject, sender,
// a body of about 1.5 KB from a Zipf-distributed vocabulary, INBOX or
// archive copy, indexed successfully), starts the API server on a free
// loopback port and asks each route R times (default 50), each request on a
// new connection as a script would: GET /api/v1/mail/search with two of the
// most frequent words and with two of middle frequency, /recent and /inbox
// (default limit), /list with a page of 500 (walking on through the index)
// and /status. Prints the median and the 95th percentile per route; the
// goals are 50 ms median for search and the listings, 20 ms for the inbox
// and 100 ms for the status.
//
// With --keep=DIR the mail index lives under DIR (as its XDG_DATA_HOME) and
// stays there; a later run with the same N finds the mails written and only
// asks the routes.
//
// The CTest smoke run asks for 2000 mails and 10 runs; figures come from a
// run by hand with the defaults: `build/bench/MailApiBench`.
// Flags of the benchmark library (--benchmark_*) are accepted and ignored.

#include "BenchApiServer.hpp"
#include "BenchStats.hpp"
#include "BenchVocabulary.hpp"
#include "TestSupport/RawHttpClient.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/api/server/ApiServer.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/mail/MailFtsSqlite.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using MailApiBenchClock = std::chrono::steady_clock;
using trovix::mail::MailFtsSqlite;

/// Writes `count` mails into the mail index unless it holds that many
/// already; returns the vocabulary by frequency rank.
std::vector<std::string> writeMailIndex(int count) {
    std::mt19937 random(20261217);
    bench::ZipfText generator(bench::syllableVocabulary(random, bench::proseWords(), 20000), 3);
    std::uniform_int_distribution<int> percent(0, 99);
    MailFtsSqlite store;
    if (store.rowCount() == count) return generator.words();
    constexpr int batch = 200;
    for (int first = 0; first < count; first += batch) {
        std::vector<MailFtsSqlite::UpsertItem> items;
        for (int i = first; i < std::min(count, first + batch); ++i) {
            MailFtsSqlite::UpsertItem item;
            item.externalId = "<" + std::to_string(i) + "@mail.example.org>";
            std::string subject;
            for (int w = 3 + percent(random) % 5; w > 0; --w) subject += generator.word(random) + " ";
            item.subject = std::move(subject);
            item.sender = "Person " + std::to_string(i % 2000) + " <p" + std::to_string(i % 2000) + "@example.org>";
            item.mailbox =
                percent(random) < 70 ? "imap://anna@mail.example.org/INBOX" : "imap://anna@mail.example.org/Archiv";
            const auto received = std::chrono::system_clock::time_point(std::chrono::seconds(1600000000 + i * 300L));
            item.dateSent = received - std::chrono::seconds(30);
            item.dateReceived = received;
            item.content = generator.text(random, 1500);
            items.push_back(std::move(item));
        }
        store.upsertBatch(items);
        for (std::size_t i = 0; i < items.size(); ++i) {
            const auto rowid = static_cast<std::int64_t>(first) + static_cast<std::int64_t>(i) + 1;
            store.markSuccess(items[i].externalId, std::nullopt, rowid, std::nullopt);
            store.recordCopiesBatch({{rowid, items[i].externalId, items[i].mailbox, true}});
        }
    }
    return generator.words();
}

struct Timed {
    double millis;
    nlohmann::json body;
};

Timed timedGet(std::uint16_t port, const std::string& token, const std::string& target) {
    const auto start = MailApiBenchClock::now();
    const auto response = testsupport::rawHttpExchange(
        port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n\r\n");
    const double millis = std::chrono::duration<double, std::milli>(MailApiBenchClock::now() - start).count();
    if (response.status != 200) {
        std::fprintf(stderr, "%s answered %d: %s\n", target.c_str(), response.status, response.body.c_str());
        std::exit(1);
    }
    return {millis, nlohmann::json::parse(response.body)};
}

void report(const char* route, const std::vector<double>& millis, double goal) {
    const auto stats = bench::statsOf(millis);
    std::printf("%-36s median %7.2f ms  p95 %7.2f ms  (goal: median at most %.0f ms)\n", route, stats.median,
                stats.p95, goal);
}

} // namespace

int main(int argc, char** argv) {
    const int mailCount = bench::positiveFlag(argc, argv, "--mails=", 20000);
    const int runs = bench::positiveFlag(argc, argv, "--runs=", 50);

    const std::string keep = bench::textFlag(argc, argv, "--keep=");

    testsupport::TempHome home;
    if (!keep.empty()) setenv("XDG_DATA_HOME", keep.c_str(), 1);
    const auto words = writeMailIndex(mailCount);
    std::printf("mails: %d in %s\n", mailCount, trovix::mail::mailIndexDirectory().c_str());

    bench::ApiServerSetup api;
    const std::string& token = api.token;
    const auto registry = trovix::indexing::CoreManagerData::create();
    trovix::api::ApiServer server(api.options(*registry));
    server.start();
    const auto port = server.actualPort();

    // Two words: two of the most frequent ones (thousands of mails match
    // both), and two of middle frequency, as a person would search.
    const auto searchFor = [&](std::size_t first, std::size_t second) {
        return "/api/v1/mail/search?q=" + words.at(first) + "%20" + words.at(second);
    };
    std::vector<double> commonMillis, typicalMillis, recentMillis, inboxMillis, listMillis, statusMillis;
    std::int64_t after = 0;
    for (int run = 0; run < runs; ++run) {
        commonMillis.push_back(timedGet(port, token, searchFor(20, 40)).millis);
        typicalMillis.push_back(timedGet(port, token, searchFor(300, 600)).millis);
        recentMillis.push_back(timedGet(port, token, "/api/v1/mail/recent").millis);
        inboxMillis.push_back(timedGet(port, token, "/api/v1/mail/inbox").millis);
        const auto page = timedGet(port, token, "/api/v1/mail/list?limit=500&after=" + std::to_string(after));
        listMillis.push_back(page.millis);
        after = page.body["has_more"] ? page.body["next_after"].get<std::int64_t>() : 0;
        statusMillis.push_back(timedGet(port, token, "/api/v1/mail/status").millis);
    }
    for (const auto& [first, second] : {std::pair<std::size_t, std::size_t>{20, 40}, {300, 600}})
        std::printf("search \"%s %s\": %zu hits (limit 50)\n", words.at(first).c_str(), words.at(second).c_str(),
                    timedGet(port, token, searchFor(first, second)).body["items"].size());
    report("GET /api/v1/mail/search (common)", commonMillis, 50);
    report("GET /api/v1/mail/search (typical)", typicalMillis, 50);
    report("GET /api/v1/mail/recent", recentMillis, 50);
    report("GET /api/v1/mail/inbox", inboxMillis, 20);
    report("GET /api/v1/mail/list (500)", listMillis, 50);
    report("GET /api/v1/mail/status", statusMillis, 100);
    return 0;
}
