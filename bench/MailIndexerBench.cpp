// MailIndexerBench: the mail indexer's first pass over a Mail folder, and the
// memory that one large message costs the indexer and the attachment worker.
//
//   MailIndexerBench [--mails=N] [--message-mb=M] [--depth=D]
//
// First pass: writes a Mail folder of N short mails in one mailbox (the
// catalogue and a message file each) and times the indexer's first pass over
// it on a fresh mail database and settings file. The folders lie below the
// temporary folder ($TMPDIR): put that on a disk, not a memory file system,
// or the fsyncs of the settings file cost nothing.
//
// One large message: a message of about M MB whose attachment (nearly all
// of it, base64; decoded three quarters of that) lies D multipart levels deep
// (1: directly in the message's multipart body). Two phases, each on its own, report the peak
// resident memory above what the process held before the phase:
//   indexer  the first pass over a Mail folder holding only this message
//            (reading, parsing, text, attachment list, writing);
//   worker   the attachment worker's handling of the message: its sources
//            (message file read and parsed, attachments listed) and the
//            attachment's bytes decoded (a text attachment this large then
//            gives no text, so no recognition runs).
// The peak is the kernel's high-water mark of the resident set (VmHWM),
// reset before each phase through /proc/self/clear_refs.
//
// The CTest smoke run uses the small defaults (200 mails, a 4 MB message, 9
// levels); figures come from runs by hand, e.g.
//   build/bench/MailIndexerBench --mails=3000 --message-mb=56 --depth=1
//   build/bench/MailIndexerBench --mails=0 --message-mb=56 --depth=9
// Flags of the benchmark library (--benchmark_*) are accepted and ignored.

#include "BenchStats.hpp"
#include "Platform/Clock.hpp"
#include "Platform/SettingsStore.hpp"
#include "TestSupport/MailFolderFixture.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/mail/MailFtsSqlite.hpp"
#include "Trovix/mail/attachments/MailAttachmentCloudBridge.hpp"
#include "Trovix/mail/attachments/MailAttachmentWorker.hpp"
#include "Trovix/mail/attachments/MailIndexSettings.hpp"
#include "Trovix/mail/indexer/AppleMailIndexer.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using trovix::mail::AppleMailIndexer;
using Clock = std::chrono::steady_clock;

struct Options {
    int mails = 200;
    int messageMegabytes = 4;
    int depth = 9;
};

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const auto value = [&](const char* name) -> const char* {
            const std::string prefix = std::string("--") + name + "=";
            return argument.rfind(prefix, 0) == 0 ? argv[i] + prefix.size() : nullptr;
        };
        if (const char* v = value("mails")) options.mails = std::atoi(v);
        else if (const char* v = value("message-mb")) options.messageMegabytes = std::atoi(v);
        else if (const char* v = value("depth")) options.depth = std::max(1, std::atoi(v));
    }
    return options;
}

std::unique_ptr<AppleMailIndexer> indexerOf(const fs::path& root) {
    AppleMailIndexer::Options options;
    options.mailRoot = [root] { return root; };
    options.schedulesFollowUps = false;
    return std::make_unique<AppleMailIndexer>(std::move(options));
}

// --- Resident memory ------------------------------------------------------------------

// Starts a phase: the high-water mark falls back to the current resident set.
long startPhase() {
    std::ofstream("/proc/self/clear_refs") << "5";
    return bench::statusKilobytes("VmRSS");
}

double megabytesAbove(long startKilobytes) {
    return static_cast<double>(bench::statusKilobytes("VmHWM") - startKilobytes) / 1024.0;
}

// --- The mails --------------------------------------------------------------------------

std::string shortMail(std::int64_t rowid) {
    const auto n = std::to_string(rowid);
    return "From: Anna <anna@example.de>\nSubject: Mail " + n + "\nMessage-ID: <m" + n +
           "@bench.example>\nContent-Type: text/plain; charset=utf-8\n\nGuten Tag, das ist Nachricht " + n +
           " mit einer Rechnung und einem Termin.\n";
}

// About `megabytes` MB: a short text and a text attachment that fills the
// rest in base64 lines (so it decodes to three quarters of it), `depth`
// multipart levels deep.
std::string largeMail(int megabytes, int depth) {
    const std::size_t encodedBytes = static_cast<std::size_t>(megabytes) * 1048576 / 77 * 76;
    std::string encoded;
    encoded.reserve(encodedBytes + encodedBytes / 76 + 1);
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < encodedBytes; ++i) {
        encoded.push_back(alphabet[(i * 7 + i / 64) % 64]);
        if (i % 76 == 75) encoded.push_back('\n');
    }
    std::string body = "--level-" + std::to_string(depth) +
                       "\nContent-Type: application/octet-stream; name=\"gross.txt\"\nContent-Disposition: "
                       "attachment; filename=\"gross.txt\"\nContent-Transfer-Encoding: base64\n\n" +
                       encoded + "\n--level-" + std::to_string(depth) + "--\n";
    encoded = std::string();
    for (int level = depth - 1; level >= 1; --level) {
        const auto inner = std::to_string(level + 1);
        const auto here = std::to_string(level);
        std::string text = level == 1 ? "--level-1\nContent-Type: text/plain; charset=utf-8\n\nDer Anhang liegt tief.\n"
                                      : std::string();
        body = text + "--level-" + here + "\nContent-Type: multipart/mixed; boundary=\"level-" + inner + "\"\n\n" +
               body + "--level-" + here + "--\n";
    }
    if (depth == 1)
        body = "--level-1\nContent-Type: text/plain; charset=utf-8\n\nDer Anhang liegt tief.\n" + body;
    return "From: Anna <anna@example.de>\nSubject: Gross\nMessage-ID: <gross@bench.example>\n"
           "Content-Type: multipart/mixed; boundary=\"level-1\"\n\n" +
           body;
}

// --- The runs ----------------------------------------------------------------------------

void firstPass(int mails) {
    testsupport::TempHome home;
    std::vector<std::int64_t> rowids(static_cast<std::size_t>(mails));
    std::iota(rowids.begin(), rowids.end(), 1);
    const auto root = home.scratch() / "Mail";
    testsupport::writePlainMailFolder(root, rowids, shortMail);
    const auto indexer = indexerOf(root);
    const auto started = Clock::now();
    indexer->runPass({});
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::printf("first pass: %d mails in %.2f s (%.0f mails/s), %lld indexed\n", mails, seconds, mails / seconds,
                static_cast<long long>(indexer->state().indexedCount));
}

void largeMessage(int megabytes, int depth) {
    testsupport::TempHome home;
    const auto root = home.scratch() / "Mail";
    {
        const auto message = largeMail(megabytes, depth);
        std::printf("message: %.1f MB, attachment %d multipart levels deep\n",
                    static_cast<double>(message.size()) / 1048576.0, depth);
        testsupport::writePlainMailFolder(root, {1}, [&](std::int64_t) { return message; });
    }
    const auto indexer = indexerOf(root);
    long start = startPhase();
    indexer->runPass({});
    std::printf("indexer: peak %.0f MB above the start\n", megabytesAbove(start));

    auto& defaults = platform::SettingsStore::standard();
    trovix::mail::MailFtsSqlite fts;
    const auto externalId = fts.recent(1).at(0).externalId;
    const auto locator = indexer->emlxLocator(root);
    const trovix::mail::MailAttachmentCloudBridge bridge(defaults);
    start = startPhase();
    const auto began = Clock::now();
    trovix::mail::MailAttachmentWorker::processMail(externalId, fts, *locator,
                                                    trovix::mail::MailIndexSettings::snapshot(defaults), bridge,
                                                    platform::Clock::system());
    std::printf("worker: peak %.0f MB above the start, %.2f s\n", megabytesAbove(start),
                std::chrono::duration<double>(Clock::now() - began).count());
}

} // namespace

int main(int argc, char** argv) {
    const auto options = parse(argc, argv);
    if (options.mails > 0) firstPass(options.mails);
    if (options.messageMegabytes > 0) largeMessage(options.messageMegabytes, options.depth);
    return 0;
}
