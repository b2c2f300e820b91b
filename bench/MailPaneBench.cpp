// MailPaneBench: one refresh of the mail settings pane's counters, as the
// pane's worker runs it every 5 s while work is under way: the conversion
// jobs by status, then the mail indexer's recount of the mail index (mails,
// mails by status, attachments by state, searchable attachment texts, mails
// not yet scanned for attachments).
//
//   MailPaneBench [--mails=N] [--attachments=A] [--runs=R]
//
// Writes a mail index of N mails (short bodies, every 20th "empty", every
// 50th "failed") with A attachment rows (every third searchable, the rest
// pending) on the first A mails, and 200 conversion jobs; then times R
// refreshes (default 20) and prints the median and the 95th percentile. The
// goal is at most 100 ms for 100,000 mails and 20,000 attachment rows.
//
// The CTest smoke run uses small figures (2000 mails, 400 attachments);
// figures come from a run by hand:
//   build/bench/MailPaneBench --mails=100000 --attachments=20000
// Flags of the benchmark library (--benchmark_*) are accepted and ignored.

#include "BenchStats.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/mail/MailFtsSqlite.hpp"
#include "Trovix/mail/attachments/MailCloudJobsSqlite.hpp"
#include "Trovix/mail/indexer/AppleMailIndexer.hpp"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using trovix::mail::MailFtsSqlite;
using MailPaneBenchClock = std::chrono::steady_clock;

void writeMailPaneIndex(int mails, int attachments) {
    MailFtsSqlite store;
    constexpr int batch = 500;
    for (int first = 0; first < mails; first += batch) {
        std::vector<MailFtsSqlite::UpsertItem> items;
        for (int i = first; i < std::min(mails, first + batch); ++i) {
            MailFtsSqlite::UpsertItem item;
            item.externalId = "<" + std::to_string(i) + "@mail.example.org>";
            item.subject = "Invoice " + std::to_string(i);
            item.sender = "Person <p" + std::to_string(i % 500) + "@example.org>";
            item.mailbox = "imap://anna@mail.example.org/INBOX";
            item.content = "Dear Anna, please find the invoice " + std::to_string(i) + " attached. Regards";
            items.push_back(std::move(item));
        }
        store.upsertBatch(items);
        for (const auto& item : items) {
            const auto number = std::stoll(item.externalId.substr(1));
            if (number % 50 == 0)
                store.markFailed(item.externalId, number + 1, "unreadable");
            else if (number % 20 == 0)
                store.markEmpty(item.externalId, std::nullopt, number + 1, "no body");
            else
                store.markSuccess(item.externalId, std::nullopt, number + 1, std::nullopt);
        }
    }
    for (int i = 0; i < attachments; ++i) {
        const std::string id = "<" + std::to_string(i) + "@mail.example.org>";
        trovix::mail::MailAttachmentRef part;
        part.partId = "2";
        part.name = "scan.pdf";
        part.mimeType = "application/pdf";
        part.source = trovix::mail::MailAttachmentRef::Source::inlineBody();
        store.syncAttachments(id, {part}, 0);
        if (i % 3 == 0) store.markAttachmentsScanned(id, 1);
    }
    trovix::mail::MailCloudJobsSqlite jobs;
    for (int i = 0; i < 200; ++i) {
        const auto job = jobs.enqueue("<" + std::to_string(i) + "@mail.example.org>", "sheet.xlsx", 1000, "/nowhere");
        if (job && i % 4 == 0) jobs.markFailed(*job, "503");
    }
}

} // namespace

int main(int argc, char** argv) {
    const int mails = bench::positiveFlag(argc, argv, "--mails=", 2000);
    const int attachments = bench::positiveFlag(argc, argv, "--attachments=", 400);
    const int runs = bench::positiveFlag(argc, argv, "--runs=", 20);

    testsupport::TempHome home;
    const auto writeStart = MailPaneBenchClock::now();
    writeMailPaneIndex(mails, std::min(mails, attachments));
    std::printf("mails: %d, attachment rows: %d (written in %.1f s)\n", mails, std::min(mails, attachments),
                std::chrono::duration<double>(MailPaneBenchClock::now() - writeStart).count());

    trovix::mail::AppleMailIndexer::Options options;
    options.mailRoot = [&home] { return home.scratch() / "Mail"; };
    options.schedulesFollowUps = false;
    trovix::mail::AppleMailIndexer indexer(std::move(options));

    std::vector<double> millis;
    for (int run = 0; run < runs; ++run) {
        const auto start = MailPaneBenchClock::now();
        const auto jobs = trovix::mail::MailCloudJobsSqlite().statusCounts();
        indexer.refreshCounts();
        millis.push_back(std::chrono::duration<double, std::milli>(MailPaneBenchClock::now() - start).count());
        if (run == 0)
            std::printf("counts: %lld mails, %lld failed, %lld attachments pending, %lld jobs pending\n",
                        static_cast<long long>(indexer.state().indexedCount),
                        static_cast<long long>(indexer.state().failedCount),
                        static_cast<long long>(indexer.state().attachmentCounts.reading),
                        static_cast<long long>(jobs.pending));
    }
    const auto stats = bench::statsOf(millis);
    std::printf("%-36s median %7.2f ms  p95 %7.2f ms  (goal: at most 100 ms)\n", "one refresh of the pane's counts",
                stats.median, stats.p95);
    return 0;
}
