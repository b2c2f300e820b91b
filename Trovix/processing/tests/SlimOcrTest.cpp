// Text recognition on real pictures: contained words, box coordinates, blank
// pages, engine failures and the canvas recogniser's barcode lines.
#include "Trovix/processing/SlimOcr.hpp"
#include "Trovix/processing/OcrManager.hpp"
#include "Trovix/processing/internal/MagickImages.hpp"
#include "Trovix/processing/internal/OcrResults.hpp"

#include "TestSupport/DocumentFixtures.hpp"
#include "TestSupport/SourceTree.hpp"
#include "TestSupport/Subprocess.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/storage/FtsTools.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace trovix::processing {
namespace {

// Uses EXPECT because a function that returns a value can't use ASSERT. An unreadable file fails
// the test, and the caller goes on with an empty bitmap, for which line recognition gives no
// value.
Bitmap loadPng(const std::filesystem::path& file) {
    auto bitmap = internal::readPngFile(file.string());
    EXPECT_TRUE(bitmap.has_value());
    return bitmap.value_or(Bitmap{});
}

// Googletest builds a new fixture for each test, so every test has its own `home`. The pictures go
// to its scratch folder under fixed names.
class SlimOcrTest : public ::testing::Test {
protected:
    testsupport::TempHome home;
};

// Page index 3 and page count 7 differ from each other and from the defaults one would expect, so
// swapped or dropped arguments show up in the result.
TEST_F(SlimOcrTest, recognisesWordsWithNormalisedLineBoxes) {
    const auto file = home.scratch() / "text.png";
    testsupport::writeTextPng(file, "Rechnung Müller\n\n\nInvoice 4711", 640, 360, 40);
    const auto result = SlimOcr().recognizeText(loadPng(file), 3, 7);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->ocrResultStates, OcrResultStates::success);
    EXPECT_EQ(result->pageCount, 7);
    // Folded for the index: lower case, ü expanded.
    EXPECT_NE(result->transcript.find("rechnung"), std::string::npos) << result->transcript;
    EXPECT_NE(result->transcript.find("mueller"), std::string::npos) << result->transcript;
    EXPECT_NE(result->transcript.find("4711"), std::string::npos) << result->transcript;
    // A blank follows each line's folded text, the last one included, so words of neighbouring
    // lines can't run together in the transcript.
    EXPECT_EQ(result->transcript.back(), ' ');
    ASSERT_TRUE(result->ocrRectDisplayResults.has_value());
    ASSERT_GE(result->ocrRectDisplayResults->size(), 2u);
    // Both pointers refer to elements of the set inside `result`, which is const and outlives
    // them.
    const storage::OcrRectDisplayResult* first = nullptr;
    const storage::OcrRectDisplayResult* last = nullptr;
    for (const auto& box : *result->ocrRectDisplayResults) {
        EXPECT_EQ(box.pageIndex, 3);
        // Bottom-left, bottom-right, top-right, top-left; y grows upwards.
        EXPECT_LT(box.p1a, box.p2a);
        EXPECT_DOUBLE_EQ(box.p1b, box.p2b);
        EXPECT_GT(box.p4b, box.p1b);
        // The bottom-left and top-right corners span the box. Coordinates are shares of the page's
        // width and height, not pixels, hence the range 0 to 1.
        for (double v : {box.p1a, box.p1b, box.p3a, box.p3b}) {
            EXPECT_GE(v, 0.0);
            EXPECT_LE(v, 1.0);
        }
        ASSERT_TRUE(box.rawText.has_value());
        if (box.rawText->find("Rechnung") != std::string::npos) first = &box;
        if (box.rawText->find("4711") != std::string::npos) last = &box;
    }
    ASSERT_TRUE(first && last);
    // The first line of the picture is the highest one.
    EXPECT_GT(first->p1b, last->p4b);
    EXPECT_NE(first->rawText->find("Müller"), std::string::npos) << "raw text stays unfolded";
}

// Unlike recognizeText, recognizeLines keeps case and umlauts and gives the words of each line
// with boxes of their own, so whole strings can be compared here.
TEST_F(SlimOcrTest, linesComeRawInReadingOrderWithTheirWords) {
    const auto file = home.scratch() / "lines.png";
    testsupport::writeTextPng(file, "Rechnung Müller\n\n\nInvoice 4711", 640, 360, 40);
    const auto recognized = SlimOcr().recognizeLines(loadPng(file));
    ASSERT_TRUE(recognized.has_value());
    EXPECT_EQ(recognized->ocrResultStates, OcrResultStates::success);
    ASSERT_EQ(recognized->lines.size(), 2u);
    EXPECT_EQ(recognized->lines[0].text, "Rechnung Müller");
    EXPECT_EQ(recognized->lines[1].text, "Invoice 4711");
    for (const auto& line : recognized->lines) {
        ASSERT_EQ(line.words.size(), 2u) << line.text;
        EXPECT_EQ(line.words[0].text + " " + line.words[1].text, line.text);
        // Words run from left to right without overlapping: one must end before the next begins.
        EXPECT_LT(line.words[0].box.right, line.words[1].box.left) << line.text;
    }
    EXPECT_GT(recognized->lines[0].box.bottom, recognized->lines[1].box.top);
    // A picture without pixels gives no value at all, whereas a blank page with pixels is a
    // success with empty text.
    EXPECT_FALSE(SlimOcr().recognizeLines(Bitmap{}).has_value());
}

// The expected boxes are computed from the box found on the upright page, so the test needs no
// knowledge of where the fixture draws the word.
TEST_F(SlimOcrTest, aTurnedPageIsReadUprightWithItsBoxesOnThePageAsShown) {
    const std::string text = "Quittung Hausrat Versicherung\nBetrag 4711 Euro bis Ende Mai\n"
                             "Zahlbar innerhalb von dreissig Tagen\nBitte bewahren Sie diesen Brief auf";
    // The box of the word "Hausrat" on a page turned clockwise by `turns` quarter turns.
    const auto hausrat = [&](int turns) -> std::optional<NormalizedBox> {
        const auto file = home.scratch() / ("turned-" + std::to_string(turns) + ".png");
        testsupport::writeTurnedTextPng(file, text, 900, 520, turns, 36);
        const auto recognized = SlimOcr().recognizeLines(loadPng(file));
        // No value stands for a failed recognition as well as for a word that wasn't found; the
        // callers assert on it, since ASSERT can't be used in a lambda that returns a value.
        if (!recognized) return std::nullopt;
        std::string all;
        std::optional<NormalizedBox> box;
        for (const auto& line : recognized->lines) {
            all += line.text + "\n";
            for (const auto& word : line.words)
                if (word.text == "Hausrat") box = word.box;
        }
        // Words from the second and third lines show that the page was read as a whole, not just
        // the one word whose box is wanted.
        EXPECT_NE(all.find("4711"), std::string::npos) << turns << ": " << all;
        EXPECT_NE(all.find("dreissig"), std::string::npos) << turns << ": " << all;
        return box;
    };
    const auto upright = hausrat(0);
    ASSERT_TRUE(upright.has_value());
    // The fields come in the order left, bottom, right, top.
    const auto [l, b, r, t] = *upright;
    // With y growing upwards, a clockwise quarter turn takes a point (x, y) to (y, 1 - x). A box
    // of left 0.1, bottom 0.8, right 0.3, top 0.9 thus becomes 0.8, 0.7, 0.9, 0.9 after one turn,
    // 0.7, 0.1, 0.9, 0.2 after two and 0.1, 0.1, 0.2, 0.3 after three. Width and height swap on
    // odd turns, but shares of the page need no rescaling.
    const struct {
        int turns;
        NormalizedBox shown; // where the word lies on the turned page
    } cases[] = {
        {1, {b, 1 - r, t, 1 - l}},     // its left edge is now the top
        {2, {1 - r, 1 - t, 1 - l, 1 - b}},
        {3, {1 - t, l, 1 - b, r}},     // its left edge is now the bottom
    };
    for (const auto& c : cases) {
        const auto box = hausrat(c.turns);
        ASSERT_TRUE(box.has_value()) << c.turns;
        // Each turn is a recognition of its own on another picture, so edges may shift by a few
        // pixels; 0.02 of a side of 900 pixels is 18.
        EXPECT_NEAR(box->left, c.shown.left, 0.02) << c.turns;
        EXPECT_NEAR(box->bottom, c.shown.bottom, 0.02) << c.turns;
        EXPECT_NEAR(box->right, c.shown.right, 0.02) << c.turns;
        EXPECT_NEAR(box->top, c.shown.top, 0.02) << c.turns;
    }
}

// The longer side is scaled and rounded down first, and the shorter one follows from it. For 30 x
// 90 the longer side becomes 17 and the shorter 17 · 30 / 90 = 5.67, so 5: 85 pixels, within the
// budget of 100. For 50 x 1 the sides become 22 and 0, which leaves no picture.
TEST(BitmapLimitTest, largePicturesShrinkToThePixelBudgetInProportion) {
    const struct {
        int width, height;
        std::int64_t maxPixels;
        int expectedWidth, expectedHeight;
    } cases[] = {
        {100, 100, 2500, 50, 50},   // square: √(2500 / 10000) · 100
        {200, 10, 2000, 200, 10},   // at the budget: unchanged
        {400, 20, 2000, 200, 10},   // a strip keeps its shape
        {30, 90, 100, 5, 17},       // floor(√(100 / 2700) · 90) = 17 on the longer side
        {50, 1, 10, 0, 0},          // too thin to keep a pixel
    };
    for (const auto& c : cases) {
        const auto limited = limitedToPixels(Bitmap::white(c.width, c.height), c.maxPixels);
        // An expected width of 0 marks the cases that must give no picture.
        if (c.expectedWidth == 0) {
            EXPECT_FALSE(limited.has_value()) << c.width << "x" << c.height;
            continue;
        }
        ASSERT_TRUE(limited.has_value()) << c.width << "x" << c.height;
        EXPECT_EQ(limited->width, c.expectedWidth) << c.width << "x" << c.height;
        EXPECT_EQ(limited->height, c.expectedHeight) << c.width << "x" << c.height;
    }
    EXPECT_FALSE(limitedToPixels(Bitmap{}, 100).has_value());
}

TEST_F(SlimOcrTest, blankPageIsSuccessWithEmptyText) {
    const auto result = SlimOcr().recognizeText(Bitmap::white(300, 200), 0, 1);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->ocrResultStates, OcrResultStates::success);
    EXPECT_EQ(result->transcript, "");
    // The set of boxes is present but empty: the page was read and nothing was found on it.
    ASSERT_TRUE(result->ocrRectDisplayResults.has_value());
    EXPECT_TRUE(result->ocrRectDisplayResults->empty());
}

TEST_F(SlimOcrTest, missingLanguageDataIsAFailureNotABlankPage) {
    const auto empty = home.scratch() / "no-tessdata";
    std::filesystem::create_directories(empty);
    const char* previous = std::getenv("TESSDATA_PREFIX");
    // Copied into a string because the pointer from getenv may no longer hold the old value once
    // setenv has replaced the variable.
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("TESSDATA_PREFIX", empty.c_str(), 1);
    ::testing::internal::CaptureStdout();
    const auto result = SlimOcr().recognizeText(Bitmap::white(100, 100), 0, 1);
    const auto printed = ::testing::internal::GetCapturedStdout();
    if (saved)
        ::setenv("TESSDATA_PREFIX", saved->c_str(), 1);
    else
        ::unsetenv("TESSDATA_PREFIX");
    // Assertions wait until the output capture has ended and the variable is restored: a failing
    // ASSERT leaves the test at once and would otherwise hand the empty folder on to later tests
    // in this process.
    ASSERT_TRUE(result.has_value());
    // The result exists but is marked as failed. Its state is what tells it from the blank page,
    // which is a success without text.
    EXPECT_EQ(result->ocrResultStates, OcrResultStates::failed);
    EXPECT_NE(printed.find("Error performing text recognition: "), std::string::npos);
    // The next recognition on this thread finds the data again.
    const auto again = SlimOcr().recognizeText(Bitmap::white(100, 100), 0, 1);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->ocrResultStates, OcrResultStates::success);
}

TEST_F(SlimOcrTest, aPageStopsAtItsTimeLimitAndWhenCancelled) {
    const auto file = home.scratch() / "letter.png";
    testsupport::writeTextPng(file, "Sehr geehrte Frau Berger\nanbei die Rechnung\nfuer den Monat Mai", 900, 300, 36);
    const auto page = loadPng(file);
    const auto gray = grayOf(page);
    using Stop = internal::TextRecognition::Stop;

    // The engine asks between words and stops at once.
    const auto late = internal::recognizeLines(gray, {std::chrono::steady_clock::now(), {}});
    // The deadline is the moment of the call, so it has passed by the time the engine first asks.
    EXPECT_EQ(late.stopped, Stop::deadline);
    EXPECT_TRUE(late.lines.empty());
    int asked = 0;
    // With the latest possible time as its deadline, only the callback can end this run. Returning
    // true means stop, and the counter proves that the engine asked.
    const auto stopped = internal::recognizeLines(gray, {std::chrono::steady_clock::time_point::max(), [&] {
                                                             ++asked;
                                                             return true;
                                                         }});
    EXPECT_EQ(stopped.stopped, Stop::cancelled);
    EXPECT_GT(asked, 0);

    // Cancelled before any recognition starts, so the outcome doesn't depend on timing.
    auto cancelled = std::make_shared<storage::CancellationToken>();
    cancelled->cancel();
    struct Case {
        const char* name;
        SlimOcr slimOcr;
        bool read;
    };
    const std::vector<Case> cases = {
        {"no time left", SlimOcr(std::chrono::milliseconds(0), nullptr), false},
        {"cancelled folder", SlimOcr(SlimOcr::defaultPageTimeLimit, cancelled), false},
        {"within its limits", SlimOcr(SlimOcr::defaultPageTimeLimit, std::make_shared<storage::CancellationToken>()),
         true},
    };
    for (const auto& c : cases) {
        const auto result = c.slimOcr.recognizeText(page, 0, 1);
        // A page that was stopped gives no value, neither a failed result nor a success with part
        // of the text, so it can't be taken for a page that was read.
        EXPECT_EQ(result.has_value(), c.read) << c.name;
        // Both entry points must keep to the same limits.
        EXPECT_EQ(c.slimOcr.recognizeLines(page).has_value(), c.read) << c.name;
        if (result) {
            EXPECT_NE(result->transcript.find("rechnung"), std::string::npos) << result->transcript;
        }
    }
}

// Threads of this process right now.
int threadCount() {
    int count = 0;
    // Linux keeps one directory per thread here, and the iterator leaves out "." and "..".
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

TEST_F(SlimOcrTest, noRecognitionThreadStartsAThreadTeam) {
    // OMP_THREAD_LIMIT (the test runner may set it) would hide thread teams,
    // so the check runs in a child of this test program without it.
    if (!std::getenv("TROVIX_THREAD_TEAM_CHECK")) {
        // Resolved to a real path here because "/proc/self" means whichever process looks it up:
        // passed on as it stands, it would name `env` in the child.
        const auto self = std::filesystem::read_symlink("/proc/self/exe");
        // The added variable sends the child past this branch, so it runs the check instead of
        // starting another child. The filter limits it to this test.
        const auto run = testsupport::runSubprocess({"env", "-u", "OMP_THREAD_LIMIT", "TROVIX_THREAD_TEAM_CHECK=1",
                                                     self.string(), "--gtest_filter=SlimOcrTest.noRecognition*"});
        // The child's exit code is 0 only if its checks passed; its output is shown otherwise.
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return;
    }
    const auto file = home.scratch() / "words.png";
    testsupport::writeTextPng(file, "Kontoauszug Juni\nSaldo 1.234,56", 640, 200, 36);
    const auto page = loadPng(file);
    // The first recognition runs on this thread, later ones on worker
    // threads, as the processing jobs do.
    ASSERT_TRUE(SlimOcr().recognizeText(page, 0, 1).has_value());
    // Each worker is joined before the next one starts, so no other worker changes the count
    // between its two readings.
    for (int worker = 0; worker < 2; ++worker) {
        std::thread([&] {
            // Already includes this worker itself, so any rise comes from threads started by the
            // recognition.
            const int before = threadCount();
            const auto result = SlimOcr().recognizeText(page, 0, 1);
            // In this lambda a failing ASSERT leaves only the worker's function; the loop goes on.
            ASSERT_TRUE(result.has_value());
            EXPECT_NE(result->transcript.find("saldo"), std::string::npos) << result->transcript;
            // libgomp keeps a team's threads while the thread that started it lives.
            EXPECT_EQ(threadCount(), before) << "worker " << worker << " started a thread team";
        }).join();
    }
}

// "Straße " folds to "strasse " with its own blank kept, and the separator adds a second one,
// hence the double blanks. The empty third line adds neither a separator nor a box.
TEST(SlimOcrResultTest, identicalBoxesCollapseAndRawTextIsOnlyTrimmed) {
    RecognizedLine line{"Straße ", {0.1, 0.2, 0.5, 0.3}, {}};
    const auto result = internal::makeResult({line, line, {"", {}, {}}}, 2, 4);
    // Every observation adds to the transcript; the set keeps one box.
    EXPECT_EQ(result.transcript, "strasse  strasse  ");
    ASSERT_EQ(result.ocrRectDisplayResults->size(), 1u);
    const auto& box = *result.ocrRectDisplayResults->begin();
    // The raw text loses its trailing blank, while the folded text below keeps it.
    EXPECT_EQ(box.rawText, "Straße");
    EXPECT_EQ(box.text, "strasse ");
    EXPECT_EQ(box.pageIndex, 2);
    // The third corner is the top right one, taken from the line box's right 0.5 and top 0.3.
    EXPECT_DOUBLE_EQ(box.p3a, 0.5);
    EXPECT_DOUBLE_EQ(box.p3b, 0.3);
}

TEST(SlimOcrResultTest, aLongLineInAnyScriptIsFoldedWhole) {
    // A text layer's line on a wide page: over 1000 characters, mostly Greek.
    std::string text;
    while (text.size() < 2400) text += "Δελτίο αποστολής Θεσσαλονίκη ";
    // The size above counts bytes, and a Greek letter takes two. One piece has 29 characters in 55
    // bytes, so the loop stops after 44 pieces with 2420 bytes or 1276 characters.
    const auto result = internal::makeResult({{text, {0.0, 0.4, 1.0, 0.5}, {}}}, 0, 1);
    // Found without accent and capital, so folding reaches Greek letters too.
    EXPECT_NE(result.transcript.find("θεσσαλονικη"), std::string::npos);
    ASSERT_EQ(result.ocrRectDisplayResults->size(), 1u);
    EXPECT_EQ(result.ocrRectDisplayResults->begin()->text, storage::FtsTools::normalize(text, false))
        << "the line's box is found by the transcript search and drawn over the page";
}

TEST_F(SlimOcrTest, canvasRecognitionListsTextThenBarcodes) {
    const auto file = home.scratch() / "total.png";
    // One picture holds both a printed word and a QR code, so a single call has to deliver both.
    testsupport::writeTextAndQrPng(file, "Total", "https://example.org/r/42", 640, 240, 60);
    auto picture = loadPng(file);
    OcrManager manager;
    int calls = 0;
    std::string text;
    manager.recognize(picture, [&](const std::string& t) {
        ++calls;
        text = t;
    });
    // Checked right after the call without waiting: the callback has run by the time recognize
    // returns, once for text and barcodes together.
    EXPECT_EQ(calls, 1);
    // The line breaks belong to the searched strings: each entry ends its own line, and "Total"
    // keeps its capital because this text isn't folded.
    const auto textAt = text.find("Total\n");
    const auto codeAt = text.find("[QR] https://example.org/r/42\n");
    EXPECT_NE(textAt, std::string::npos) << text;
    EXPECT_NE(codeAt, std::string::npos) << text;
    EXPECT_LT(textAt, codeAt);
    EXPECT_EQ(manager.ocrResult(), text);

    calls = 0;
    ::testing::internal::CaptureStdout();
    // An empty picture must still be answered. `text` holds the earlier result until then, so
    // finding it empty shows that the callback delivered the empty string.
    manager.recognize(Bitmap{}, [&](const std::string& t) {
        ++calls;
        text = t;
    });
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(text, "");
}

// A tiled Micro QR finder pattern on which zxing-cpp 1.4's Micro QR sampler
// fits an edge line through too few points and asserts, ending the process.
// The picture is the image fuzz target's input: a byte choosing the code
// reader, the width less one, then the gray rows.
TEST_F(SlimOcrTest, canvasRecognitionOfPictureThatStopsTheMicroQrSamplerAnswers) {
    std::ifstream in(testsupport::sourceTree() / "fuzz/seeds/images/codes-micro-qr-sampler", std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    // Two leading bytes and at least one gray value are needed for a picture with a pixel.
    ASSERT_GT(bytes.size(), 2u);
    Bitmap picture;
    // Ranges from 1 to 256, so the division below never divides by zero. The cast keeps bytes
    // above 127 from turning negative.
    picture.width = 1 + static_cast<unsigned char>(bytes[1]);
    // Only full rows count: 25 gray bytes at width 10 give 2 rows, and the last 5 bytes go unused.
    picture.height = static_cast<int>((bytes.size() - 2) / static_cast<std::size_t>(picture.width));
    for (int i = 0; i < picture.width * picture.height; ++i) {
        const auto gray = static_cast<std::uint8_t>(bytes[2 + static_cast<std::size_t>(i)]);
        // The gray value fills red, green and blue, with full opacity.
        picture.rgba.insert(picture.rgba.end(), {gray, gray, gray, 255});
    }
    OcrManager manager;
    int calls = 0;
    manager.recognize(picture, [&](const std::string&) { ++calls; });
    // What was recognised doesn't matter here; the call has to return with exactly one answer.
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace trovix::processing
