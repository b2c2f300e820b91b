// MailHitsBench: locating the hits of a search in one large mail, as the mail
// detail pane does when a mail is selected.
//
//   MailHitsBench [--runs=R]
//
// Builds a mail of about 100,000 characters: a body and 20 attachment
// sections (two PDFs of 8 pages each, four images), stored as the mail index
// stores them (U+001E before each appended piece) with matching attachment
// rows, and 500 occurrences of the searched word spread over the text, a
// quarter of them with umlauts around. Times MailHitLocator::model (sections,
// word pass, snippets) R times and prints the median and 95th percentile.
// Goal: at most 50 ms, so the hits follow a selection without a visible wait.
//
// The CTest smoke run uses the defaults; figures come from a run by hand:
// `build/bench/MailHitsBench`.
// Flags of the benchmark library (--benchmark_*) are accepted and ignored.

#include "BenchStats.hpp"
#include "Trovix/mail/hits/MailHitLocator.hpp"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using HitsBenchClock = std::chrono::steady_clock;

// About `characters` characters of prose with `hits` occurrences of "Rechnung".
std::string hitsBenchText(std::size_t characters, int hits, int seed) {
    static const char* const words[] = {"garden", "Übersicht", "delivery", "amount", "Kunde", "März",
                                        "please", "the",       "order",    "läuft",  "und",   "thanks"};
    std::string text;
    const std::size_t every = characters / static_cast<std::size_t>(hits + 1);
    std::size_t sinceHit = 0;
    unsigned state = static_cast<unsigned>(seed) * 2654435761U + 1;
    int placed = 0;
    std::size_t lineLength = 0;
    while (text.size() < characters) {
        state = state * 1103515245U + 12345U;
        std::string word = words[(state >> 8) % std::size(words)];
        if (sinceHit >= every && placed < hits) {
            word = "Rechnung";
            sinceHit = 0;
            ++placed;
        }
        text += word;
        sinceHit += word.size() + 1;
        lineLength += word.size() + 1;
        if (lineLength > 90) {
            text += '\n';
            lineLength = 0;
        } else {
            text += ' ';
        }
    }
    return text;
}

} // namespace

int main(int argc, char** argv) {
    using trovix::mail::MailAttachmentKind;
    using trovix::mail::MailAttachmentRecord;
    const int runs = bench::positiveFlag(argc, argv, "--runs=", 30);

    constexpr int sections = 20;
    constexpr int hitsPerSection = 500 / (sections + 1);
    std::string content = hitsBenchText(100'000 / (sections + 1), hitsPerSection + 500 % (sections + 1), 0);
    std::vector<MailAttachmentRecord> rows;
    const auto addRow = [&](const std::string& partId, const std::string& name, MailAttachmentKind kind) {
        MailAttachmentRecord row;
        row.externalId = "<bench@x>";
        row.partId = partId;
        row.name = name;
        row.kind = kind;
        row.text = "";
        rows.push_back(row);
        return rows.size() - 1;
    };
    const std::size_t pdfRows[] = {addRow("2", "invoice.pdf", MailAttachmentKind::pdf),
                                   addRow("3", "offer.pdf", MailAttachmentKind::pdf)};
    int section = 1;
    for (const auto rowIndex : pdfRows)
        for (int page = 1; page <= 8; ++page, ++section) {
            const auto text = hitsBenchText(100'000 / (sections + 1), hitsPerSection, section);
            *rows[rowIndex].text += "[page " + std::to_string(page) + "]\n" + text + "\n\n";
            content += "\n\n\x1E" + text;
        }
    for (int image = 0; image < 4; ++image, ++section) {
        const auto text = hitsBenchText(100'000 / (sections + 1), hitsPerSection, section);
        addRow(std::to_string(4 + image), "scan" + std::to_string(image) + ".png", MailAttachmentKind::image);
        rows.back().text = text;
        content += "\n\n\x1E" + text;
    }

    const auto terms = trovix::mail::MailSearchTerms::fromQuery("rechnung");
    std::vector<double> millis;
    std::size_t hitCount = 0;
    std::size_t sectionCount = 0;
    for (int run = 0; run < runs; ++run) {
        const auto start = HitsBenchClock::now();
        const auto model = trovix::mail::MailHitLocator::model(content, rows, {}, terms);
        millis.push_back(std::chrono::duration<double, std::milli>(HitsBenchClock::now() - start).count());
        hitCount = model.hits.size();
        sectionCount = model.sections.size();
    }
    const auto stats = bench::statsOf(millis);
    std::printf("mail: %zu bytes, %zu sections, %zu hits\n", content.size(), sectionCount, hitCount);
    std::printf("MailHitLocator::model: median %.2f ms, p95 %.2f ms (%d runs; goal at most 50 ms)\n", stats.median,
                stats.p95, runs);
    return 0;
}
