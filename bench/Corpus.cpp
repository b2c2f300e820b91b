// corpus: writes a deterministic document set for the comparison benchmark.
//
//   corpus <folder> [--texts=N] [--notes=N] [--pdfs=N] [--scans=N] [--text-bytes=B] [--per-folder=K]
//
// Under <folder>/docs:
//   texts/tNN/*.txt  N plain texts (K per sub-folder, default 500) of German and English
//                    prose drawn from a Zipf-distributed vocabulary with
//                    amounts and dates, about B bytes on average (1/4 B to 2 B)
//   notes/nNN/*.txt  N short notes (K per sub-folder) of 5 to 20 lines of the
//                    same prose, 20 to 70 characters a line
//   pdfs/*.pdf       N PDFs with a text layer, three A4 pages each
//   scans/*.pdf|png  N scanned pages, one page each: image-only PDFs (even
//                    numbers) and PNG pictures (odd numbers) at 150 dpi
// and beside docs/:
//   queries.txt      the search queries, one a line: single words from the
//                    whole frequency range, pairs of frequent words and a year
//   corpus.json      the number of documents of each kind
// The same arguments give the same files (one seed, one order of drawing).
// The folder must not hold a docs/ folder yet.

#include "BenchVocabulary.hpp"
#include "TestSupport/DocumentFixtures.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Arguments {
    fs::path folder;
    int texts = 2000;
    int notes = 0;
    int pdfs = 100;
    int scans = 10;
    int textBytes = 3000;
    int perFolder = 500;
};

bool readArguments(int argc, char** argv, Arguments& arguments) {
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        const auto number = [&](const char* prefix, int& value) {
            const std::size_t length = std::strlen(prefix);
            if (std::strncmp(argument, prefix, length) != 0) return false;
            char* end = nullptr;
            const long parsed = std::strtol(argument + length, &end, 10);
            if (*end != '\0' || parsed < 0 || parsed > 10'000'000) return false;
            value = static_cast<int>(parsed);
            return true;
        };
        if (number("--texts=", arguments.texts) || number("--notes=", arguments.notes) ||
            number("--pdfs=", arguments.pdfs) ||
            number("--scans=", arguments.scans) || number("--text-bytes=", arguments.textBytes) ||
            number("--per-folder=", arguments.perFolder))
            continue;
        if (argument[0] == '-' || !arguments.folder.empty()) return false;
        arguments.folder = argument;
    }
    return !arguments.folder.empty() && arguments.textBytes > 0 && arguments.perFolder > 0;
}

/// The text broken into lines at the first space after `width` characters.
std::string lines(const std::string& text, std::size_t width) {
    std::string out;
    std::size_t column = 0;
    for (const char c : text) {
        if (c == '\n' || (c == ' ' && column >= width)) {
            out += '\n';
            column = 0;
        } else {
            out += c;
            ++column;
        }
    }
    return out;
}

/// Single words spread over the frequency ranks (the function words at the
/// top skipped), pairs of frequent words, all at least three characters, and
/// a year of the dates in the texts.
std::vector<std::string> queriesOf(const std::vector<std::string>& words) {
    std::vector<std::string> queries;
    const auto usable = [&](const std::string& word) {
        return word.size() >= 3 && std::find(queries.begin(), queries.end(), word) == queries.end();
    };
    for (std::size_t rank = 32; rank < words.size() && queries.size() < 30; rank = rank * 5 / 4 + 1)
        if (usable(words[rank])) queries.push_back(words[rank]);
    for (std::size_t rank = 32; rank + 7 < words.size() && queries.size() < 40; rank += 7)
        if (usable(words[rank]) && usable(words[rank + 7])) queries.push_back(words[rank] + " " + words[rank + 7]);
    queries.push_back("2019");
    return queries;
}

} // namespace

int main(int argc, char** argv) {
    Arguments arguments;
    if (!readArguments(argc, argv, arguments)) {
        std::fprintf(stderr, "usage: corpus <folder> [--texts=N] [--notes=N] [--pdfs=N] [--scans=N] [--text-bytes=B] "
                             "[--per-folder=K]\n");
        return 2;
    }
    const fs::path docs = arguments.folder / "docs";
    if (fs::exists(docs)) {
        std::fprintf(stderr, "corpus: %s exists already\n", docs.c_str());
        return 1;
    }

    std::mt19937 random(20261216);
    bench::ZipfText prose(bench::syllableVocabulary(random, bench::proseWords(), 30000), 3);
    const auto& words = prose.words();
    std::uniform_int_distribution<int> textSize(arguments.textBytes / 4, arguments.textBytes * 2);

    try {
        for (int i = 0; i < arguments.texts; ++i) {
            const fs::path group = docs / "texts" / ("t" + std::to_string(i / arguments.perFolder));
            if (i % arguments.perFolder == 0) fs::create_directories(group);
            const std::string name = words[32 + static_cast<std::size_t>(i) % 400] + "-" + std::to_string(i) + ".txt";
            std::ofstream(group / name, std::ios::binary)
                << prose.text(random, static_cast<std::size_t>(textSize(random)));
        }

        if (arguments.pdfs > 0) fs::create_directories(docs / "pdfs");
        const testsupport::PdfPageStyle a4{595, 842, 11};
        for (int i = 0; i < arguments.pdfs; ++i) {
            std::vector<std::string> pages;
            for (int page = 0; page < 3; ++page) pages.push_back(lines(prose.text(random, 2500), 90));
            testsupport::writeTextPdf(docs / "pdfs" / ("bericht-" + std::to_string(i) + ".pdf"), pages, a4);
        }

        if (arguments.scans > 0) fs::create_directories(docs / "scans");
        const testsupport::PdfPageStyle scanPage{595, 842, 12};
        const double dpi = 150;
        for (int i = 0; i < arguments.scans; ++i) {
            const std::string text = lines(prose.text(random, 1500), 80);
            const std::string stem = "scan-" + std::to_string(i);
            if (i % 2 == 0) {
                testsupport::writeScannedPdf(docs / "scans" / (stem + ".pdf"), {text}, scanPage, dpi);
            } else {
                const double scale = dpi / 72;
                testsupport::writeTextPng(docs / "scans" / (stem + ".png"), text,
                                          static_cast<int>(scanPage.width * scale),
                                          static_cast<int>(scanPage.height * scale), scanPage.fontSize * scale);
            }
        }

        // Drawn after the other kinds, so their files stay those of earlier corpora.
        std::uniform_int_distribution<int> noteLines(5, 20);
        std::uniform_int_distribution<int> lineBytes(20, 70);
        for (int i = 0; i < arguments.notes; ++i) {
            const fs::path group = docs / "notes" / ("n" + std::to_string(i / arguments.perFolder));
            if (i % arguments.perFolder == 0) fs::create_directories(group);
            std::string note;
            for (int line = noteLines(random); line > 0; --line) {
                std::string text = prose.text(random, static_cast<std::size_t>(lineBytes(random)));
                std::replace(text.begin(), text.end(), '\n', ' '); // the prose's sentence ends stay on the line
                note += text + "\n";
            }
            std::ofstream(group / ("notiz-" + std::to_string(i) + ".txt"), std::ios::binary) << note;
        }

        std::ofstream queries(arguments.folder / "queries.txt");
        for (const auto& query : queriesOf(words)) queries << query << "\n";
        std::ofstream(arguments.folder / "corpus.json")
            << nlohmann::json{{"texts", arguments.texts},
                              {"notes", arguments.notes},
                              {"pdfs", arguments.pdfs},
                              {"scans", arguments.scans}}
                   .dump(2)
            << "\n";
    } catch (const std::exception& error) {
        std::fprintf(stderr, "corpus: %s\n", error.what());
        return 1;
    }
    std::printf("corpus: %d texts, %d notes, %d PDFs, %d scans in %s\n", arguments.texts, arguments.notes,
                arguments.pdfs, arguments.scans, docs.c_str());
    return 0;
}
