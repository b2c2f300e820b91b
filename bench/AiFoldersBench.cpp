// AiFoldersBench: the identifier check over a long invoice run, which the user
// waits for when testing an identifier. Goal: at most 100 ms per check.
//
//   build/bench/AiFoldersBench
//
// The document is a 50-page invoice run of about 150,000 characters (3,000
// bytes per page, plain German invoice text; ASCII, or with umlauts, which
// take the Unicode path). The identifier text has 10 tokens:
//   foundOnLastPage  every token stands, once, only on the last page, one of
//                    them with a letter missing, so each token's search runs
//                    over nearly the whole document;
//   lastTokenMissing nine tokens as above and a tenth that is nowhere;
//   foundOnLastPageWithUmlauts  the first case on text with umlauts.
#include "Trovix/aifolders/AiFolderProcessingHelpers.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

constexpr std::size_t aiBenchPages = 50;
constexpr std::size_t aiBenchPageCharacters = 3000;

const char* const aiBenchIdentifier = "Muster Handelsgesellschaft GmbH Hauptstrasse 12 Musterstadt DE123456789 "
                                      "Kundennummer K-4711";

const char* const aiBenchAsciiFiller = "Pos. 1 Beratungsleistung Mai 8 Std. a 95,00 EUR netto 760,00 EUR zahlbar "
                                       "innerhalb von 14 Tagen ohne Abzug auf das Konto IBAN 0000 0000 0000. ";
const char* const aiBenchUmlautFiller = "Pos. 1 Prüfung der Unterlagen für März 8 Std. à 95,00 € netto 760,00 € "
                                        "zahlbar innerhalb von 14 Tagen ohne Abzug, Gebühren übernimmt der Käufer. ";

std::string aiBenchInvoiceRun(const std::string& lastPageText, const std::string& filler = aiBenchAsciiFiller) {
    std::string run;
    for (std::size_t page = 0; page < aiBenchPages; ++page) {
        std::string text = "Rechnung Nr. 2024-" + std::to_string(page) + " Seite " + std::to_string(page + 1) + "\n";
        if (page + 1 == aiBenchPages) text += lastPageText + "\n";
        while (text.size() < aiBenchPageCharacters) text += filler;
        std::size_t cut = aiBenchPageCharacters; // not inside a UTF-8 sequence
        while ((static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text.resize(cut);
        run += text;
    }
    return run;
}

void foundOnLastPage(benchmark::State& state) {
    const std::string run =
        aiBenchInvoiceRun("Muster Handelsgesellschaft GmbH, Hauptstrase 12, Musterstadt, USt-IdNr. DE123456789, "
                          "Kundennummer K-4711");
    for (auto _ : state) benchmark::DoNotOptimize(trovix::aifolders::aiContextCheck(aiBenchIdentifier, run));
    state.SetLabel(trovix::aifolders::aiContextCheck(aiBenchIdentifier, run).matched ? "matched" : "NOT matched");
}
BENCHMARK(foundOnLastPage)->Unit(benchmark::kMillisecond);

void lastTokenMissing(benchmark::State& state) {
    const std::string run = aiBenchInvoiceRun("Muster Handelsgesellschaft GmbH, Hauptstrasse 12, Musterstadt, "
                                              "USt-IdNr. DE123456789, Kundennummer");
    for (auto _ : state) benchmark::DoNotOptimize(trovix::aifolders::aiContextCheck(aiBenchIdentifier, run));
    const auto result = trovix::aifolders::aiContextCheck(aiBenchIdentifier, run);
    state.SetLabel(result.matched ? "matched" : "missing " + result.failedIdentifier.value_or("?"));
}
BENCHMARK(lastTokenMissing)->Unit(benchmark::kMillisecond);

void foundOnLastPageWithUmlauts(benchmark::State& state) {
    const std::string run =
        aiBenchInvoiceRun("Muster Handelsgesellschaft GmbH, Hauptstrase 12, Musterstadt, USt-IdNr. DE123456789, "
                          "Kundennummer K-4711",
                          aiBenchUmlautFiller);
    for (auto _ : state) benchmark::DoNotOptimize(trovix::aifolders::aiContextCheck(aiBenchIdentifier, run));
    state.SetLabel(trovix::aifolders::aiContextCheck(aiBenchIdentifier, run).matched ? "matched" : "NOT matched");
}
BENCHMARK(foundOnLastPageWithUmlauts)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
