// Image processing on generated pictures: recognition, the small-image rule,
// content sniffing of mislabelled files, EPS through Ghostscript, failures.
#include "Trovix/processing/PimItemsProcessingImage.hpp"
#include "Trovix/processing/internal/GhostscriptRaster.hpp"
#include "Trovix/processing/internal/MagickImages.hpp"
#include "Trovix/processing/internal/PngCodec.hpp"

#include "Platform/SettingsStore.hpp"
#include "ProcessingTestItems.hpp"
#include "TestSupport/DocumentFixtures.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>

namespace trovix::processing {
namespace {

using States = PimItemProcessingStates;

// GoogleTest builds a new fixture for each test, so every test starts with its own temporary home
// and a count of zero. Tests place a picture with file(), run it through process() and then look
// at the outcome and at counted.
class ImageProcessingTest : public ::testing::Test {
protected:
    std::filesystem::path root() const { return home.scratch() / "Pictures"; }
    // Creates the folder but not the file, so a path from here can also serve as one that does not
    // exist.
    std::filesystem::path file(const std::string& name) const {
        std::filesystem::create_directories(root());
        return root() / name;
    }
    // Each call uses a fresh processor without a cancellation token. The counter is not reset
    // between calls, so it adds up over a test.
    ProcessingOutcome process(const std::filesystem::path& path) {
        return PimItemsProcessingImage().process(
            testing::documentItem(path, root()), testing::opened(path).get(),
            [this](PageReading reading) { counted += reading == PageReading::recognised; });
    }

    testsupport::TempHome home;
    int counted = 0; ///< pages recognised
};

TEST_F(ImageProcessingTest, pictureWithTextIsOnePageDocument) {
    const auto png = file("receipt.png");
    testsupport::writeTextPng(png, "Quittung Bäckerei\nSumme 12,50", 640, 240, 40);
    const auto outcome = process(png);
    EXPECT_EQ(outcome.item.processingState(), States::readyForProcessing);
    EXPECT_EQ(outcome.item.totalPageCount(), 1);
    EXPECT_EQ(outcome.item.type(), PimItemTypes::file);
    EXPECT_EQ(outcome.item.mailbox(), "INBOX") << "the image processor copies the mailbox";
    ASSERT_TRUE(outcome.result.has_value());
    // The picture shows "12,50" and capital letters; the transcript has the folded forms, with a
    // decimal point and in lower case.
    for (const char* word : {"quittung", "summe", "12.50"})
        EXPECT_NE(outcome.result->transcript.find(word), std::string::npos)
            << word << " in " << outcome.result->transcript;
    EXPECT_EQ(counted, 1);
}

TEST_F(ImageProcessingTest, aCancelledFolderStopsRecognitionOfItsPicture) {
    const auto png = file("receipt.png");
    testsupport::writeTextPng(png, "Quittung Summe", 640, 240, 40);
    auto token = std::make_shared<storage::CancellationToken>();
    // Cancelled before the run starts, so the outcome does not depend on timing.
    token->cancel();
    PimItemsProcessingImage processor;
    // The token has to be set on the processor before process(); the fixture's helper offers no
    // way to do so, hence the direct call.
    processor.cancellationToken = token;
    const auto item = testing::documentItem(png, root());
    const auto outcome = processor.process(item, testing::opened(png).get(), [this](PageReading reading) {
        counted += reading == PageReading::recognised;
    });
    EXPECT_FALSE(outcome.result.has_value());
    // A cancelled picture must not look finished: there is no result, and the page count is not
    // touched, so the item can be taken up again later.
    EXPECT_EQ(outcome.item.totalPageCount(), item.totalPageCount()) << "the item as it came";
    EXPECT_EQ(counted, 0);
}

TEST_F(ImageProcessingTest, smallImagesAreSkippedOnlyWhileTheSettingIsOn) {
    const auto tiny = file("icon.png");
    // 70 × 71 lies just below the limit of 5000 pixels. The area decides, not the sides: the strip
    // below is accepted although its shorter side is just 50.
    testsupport::writeTextPng(tiny, "", 70, 71); // 4970 pixels
    const auto justLarge = file("strip.png");
    testsupport::writeTextPng(justLarge, "", 50, 100); // 5000 pixels

    auto outcome = process(tiny);
    // A skipped picture is marked as not supported with no pages, the same outcome as for a file
    // that cannot be decoded.
    EXPECT_EQ(outcome.item.processingState(), States::notSupported);
    EXPECT_EQ(outcome.item.totalPageCount(), 0);
    EXPECT_FALSE(outcome.result.has_value());
    outcome = process(justLarge);
    EXPECT_EQ(outcome.item.totalPageCount(), 1);
    ASSERT_TRUE(outcome.result.has_value());
    // No text found is still a success: the result is there and its transcript is empty.
    EXPECT_EQ(outcome.result->transcript, "");

    // The setting takes effect with the next processor, without a restart: the same icon now
    // counts as a page.
    platform::SettingsStore::standard().set("ignoreSmallImagesKey", false);
    outcome = process(tiny);
    EXPECT_EQ(outcome.item.totalPageCount(), 1);
    EXPECT_TRUE(outcome.result.has_value());
}

TEST_F(ImageProcessingTest, contentDecidesTheDecoderNotTheName) {
    // A PNG named .jpg is read as the PNG it is.
    const auto renamed = file("scan.jpg");
    testsupport::writeTextPng(renamed, "Lieferschein", 480, 160, 48);
    auto outcome = process(renamed);
    ASSERT_TRUE(outcome.result.has_value());
    EXPECT_NE(outcome.result->transcript.find("lieferschein"), std::string::npos) << outcome.result->transcript;

    // Files that are no pictures we decode: text, a PDF, an SVG, script-like
    // ImageMagick formats, a truncated PNG. None may reach another decoder.
    const auto pdf = file("real.pdf");
    testsupport::writeBlankPdf(pdf, 1);
    std::string pdfBytes;
    {
        std::ifstream in(pdf, std::ios::binary);
        // The bytes of a valid PDF, to be stored under a picture's name below.
        pdfBytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::string pngBytes;
    {
        std::ifstream in(renamed, std::ios::binary);
        // The renamed picture is a complete PNG; its beginning serves as the truncated case.
        pngBytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Names and contents disagree on purpose. The cut PNG still has its signature in the first 100
    // bytes, so the right decoder is chosen and then fails; the other contents match no raster
    // format at all.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"notes.png", "just some text, no picture"},
        {"document.tif", pdfBytes},
        {"drawing.gif", "<svg xmlns=\"http://www.w3.org/2000/svg\"><text>x</text></svg>"},
        {"vector.bmp", "push graphic-context\nviewbox 0 0 10 10\nimage over 0,0 0,0 'label:@/etc/passwd'\n"},
        {"cut.png", pngBytes.substr(0, 100)},
        {"empty.jpeg", ""},
    };
    for (const auto& [name, bytes] : cases) {
        const auto path = file(name);
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before process() opens the file.
        std::ofstream(path, std::ios::binary) << bytes;
        ::testing::internal::CaptureStdout();
        outcome = process(path);
        // Capturing must end before the checks, or their own messages would go into the captured
        // text.
        const auto printed = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(outcome.item.processingState(), States::notSupported) << name;
        EXPECT_EQ(outcome.item.totalPageCount(), 0) << name;
        EXPECT_FALSE(outcome.result.has_value()) << name;
        // A failed decode is also reported on standard output, in German; this wording is part of
        // what the test fixes.
        EXPECT_NE(printed.find("Fehler beim Erstellen des Image"), std::string::npos) << name;
    }
}

TEST_F(ImageProcessingTest, colourModelsComeOutAsReadableColour) {
    // Written by Ghostscript: an Adobe-style inverted CMYK JPEG, a CMYK TIFF
    // and an RGB JPEG of the same words.
    for (const auto& [device, name] : std::vector<std::pair<std::string, std::string>>{
             {"jpegcmyk", "print.jpg"}, {"tiff32nc", "print.tif"}, {"jpeg", "screen.jpg"}}) {
        const auto picture = file(name);
        // The device name selects the colour model Ghostscript writes; the words are the same in
        // all three files.
        testsupport::writeGhostscriptPicture(picture, "INVOICE 4711", device);
        const auto outcome = process(picture);
        EXPECT_EQ(outcome.item.processingState(), States::readyForProcessing) << name;
        ASSERT_TRUE(outcome.result.has_value()) << name;
        // Recognition serves as the colour check: if the conversion lost the contrast between ink
        // and paper, the word could not be read.
        EXPECT_NE(outcome.result->transcript.find("invoice"), std::string::npos)
            << name << ": " << outcome.result->transcript;
    }
}

TEST_F(ImageProcessingTest, picturesBeyondTheDecodingLimitsAreReadScaledDownAndRecognised) {
    // 12000 × 12000 pixels: 144 megapixels, more than the decoders take whole.
    // PNG rows are averaged down to the recognition size; a JPEG decodes at
    // half its size.
    for (const char* name : {"plakat.png", "plakat.jpg"}) {
        SCOPED_TRACE(name);
        const auto picture = file(name);
        testsupport::writeEnlargedTextPicture(picture, "Riesenplakat", 12000, 12000, 8, 24);
        const auto loaded = PimItemsProcessingImage::loadCGImage(picture);
        ASSERT_TRUE(loaded.bitmap);
        // Both sides must shrink by the same factor, so a square stays a square.
        EXPECT_EQ(loaded.bitmap->width, loaded.bitmap->height);
        // The bounds hold for either way of shrinking: half of 12000 is the 6000 a JPEG gives, and
        // the averaged PNG may be larger, up to the recognition size.
        EXPECT_GE(loaded.bitmap->width, 6000);
        EXPECT_LE(loaded.bitmap->width, PimItemsProcessingImage::maxRecognitionSide);
    }

    // Longer than the decoders' 16384 pixels a side: recognised at the
    // recognition size.
    const auto banner = file("banner.png");
    // About 21 million pixels, far fewer than the 144 million above, so here it is the length of
    // one side that goes beyond the limit.
    testsupport::writeEnlargedTextPicture(banner, "Riesenbanner Walfisch", 17600, 1200, 8, 24);
    const auto outcome = process(banner);
    ASSERT_TRUE(outcome.result.has_value());
    EXPECT_NE(outcome.result->transcript.find("walfisch"), std::string::npos) << outcome.result->transcript;

    // Each pixel of a quarter-size reading averages a 4 × 4 block: the white
    // paper stays white, opaque.
    const int fd = ::open(banner.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // 4400 bounds the longer side: 17600 / 4400 = 4, so the height becomes 1200 / 4 = 300. Calling
    // the decoder directly shows the exact pixels, which the recognition path hides.
    const auto quarter = internal::decodePngScaled(fd, 4400, 0);
    ::close(fd);
    ASSERT_TRUE(quarter);
    EXPECT_EQ(quarter->width, 4400);
    EXPECT_EQ(quarter->height, 300);
    // The last four bytes are red, green, blue and alpha of the bottom right pixel. A last row or
    // column averaged with too few samples would come out darker or partly transparent.
    EXPECT_EQ(std::vector<std::uint8_t>(quarter->rgba.end() - 4, quarter->rgba.end()),
              (std::vector<std::uint8_t>{255, 255, 255, 255}));
}

// Gray pages are written one byte a pixel, colour and transparency as they
// are; every form reads back to the very pixels written.
TEST_F(ImageProcessingTest, writtenPicturesReadBackPixelForPixelInTheirSmallestForm) {
    struct Case {
        const char* name;
        std::uint8_t colourTint; ///< added to the red of one pixel
        std::uint8_t alpha;      ///< of that pixel
        // PNG's own codes: 0 is gray, 2 is RGB, 6 is RGB with alpha.
        int colourType;          ///< in the file's header
    };
    for (const Case& c : {Case{"gray", 0, 255, 0}, Case{"colour", 40, 255, 2}, Case{"transparent", 0, 128, 6}}) {
        Bitmap page = Bitmap::white(120, 90);
        // Red, green and blue of a pixel get the same value, its number modulo 251, so the page is
        // gray. 251 does not divide evenly into rows of 120 pixels, so neighbouring rows differ
        // and a shifted row would be noticed.
        for (std::size_t i = 0; i < page.rgba.size(); i += 4)
            for (int k = 0; k < 3; ++k) page.rgba[i + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>((i / 4) % 251);
        // Pixel 50 starts at byte 200 and has the value 50. In the colour case its red becomes 90,
        // and this single pixel must be enough to rule out the gray form.
        page.rgba[4 * 50] = static_cast<std::uint8_t>(page.rgba[4 * 50] + c.colourTint);
        // Likewise, one pixel that is not fully opaque forces the form with alpha; 255 in the
        // other cases changes nothing.
        page.rgba[4 * 50 + 3] = c.alpha;
        const auto png = internal::encodePng(page);
        ASSERT_TRUE(png.has_value());
        // The colour type is byte 25 of a PNG: 8 bytes signature, 4 length, 4 chunk name, 4 width,
        // 4 height and 1 bit depth come before it.
        EXPECT_EQ(static_cast<int>(static_cast<unsigned char>((*png)[25])), c.colourType) << c.name;
        const auto path = file(std::string(c.name) + ".png");
        std::ofstream(path, std::ios::binary) << *png;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // The bound of 1000 is above the 120 pixels of the longer side, so nothing is scaled and
        // the pixels can be compared exactly.
        const auto read = internal::decodePngScaled(fd, 1000, 0);
        ::close(fd);
        ASSERT_TRUE(read.has_value()) << c.name;
        EXPECT_EQ(read->width, 120);
        // The reader expands every form to four bytes a pixel again, so a gray file too must give
        // back the full RGBA buffer.
        EXPECT_EQ(read->rgba, page.rgba) << c.name;
    }
}

TEST_F(ImageProcessingTest, aBlackPictureIsAnEmptySuccessNotAFailure) {
    Bitmap black = Bitmap::white(300, 200);
    // Each fourth byte is alpha and stays 255; zeroing it as well would make the picture
    // transparent instead of black.
    for (std::size_t i = 0; i < black.rgba.size(); ++i)
        if (i % 4 != 3) black.rgba[i] = 0;
    const auto path = file("night.png");
    std::ofstream(path, std::ios::binary) << internal::encodePng(black).value();
    const auto outcome = process(path);
    EXPECT_EQ(outcome.item.processingState(), States::readyForProcessing);
    EXPECT_EQ(outcome.item.totalPageCount(), 1);
    ASSERT_TRUE(outcome.result.has_value());
    EXPECT_EQ(outcome.result->transcript, "");
}

// Bytes this process has read through read(2) and friends so far.
long long bytesRead() {
    // The lines look like "rchar: 12345", so the key keeps its colon. rchar counts bytes returned
    // by read calls even when they come from the page cache; access to mapped memory is not
    // counted.
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

TEST_F(ImageProcessingTest, onlyTheLeadingBytesAreReadToChooseTheDecoder) {
    // A real PNG start followed by a gigabyte of nothing (a sparse file).
    const auto source = file("real.png");
    testsupport::writeTextPng(source, "Beleg", 320, 120);
    std::string start;
    {
        std::ifstream in(source, std::ios::binary);
        start.assign(std::istreambuf_iterator<char>(in), {});
    }
    const auto huge = file("huge.png");
    // The start is genuine, so the file is taken for a PNG and handed to the decoder, which then
    // finds no valid data.
    std::ofstream(huge, std::ios::binary) << start.substr(0, 100);
    // Growing the file writes nothing: the new range is a hole that reads as zeros, so 1000 MiB
    // take up hardly any disk space.
    std::filesystem::resize_file(huge, 1000ull << 20);

    // Taken after the files are prepared, so the reads of the set-up do not count.
    const long long before = bytesRead();
    ::testing::internal::CaptureStdout();
    const auto outcome = process(huge);
    ::testing::internal::GetCapturedStdout();
    const long long read = bytesRead() - before;
    EXPECT_EQ(outcome.item.processingState(), States::notSupported);
    // The counter covers the whole process, not just the picture, so the bound of 64 MiB leaves
    // room for other reads and is still far below the 1000 MiB of the file.
    EXPECT_LT(read, 64ll << 20) << "read " << read << " bytes of a broken picture";
}

TEST_F(ImageProcessingTest, aFileThatCouldNotBeOpenedIsNotSupported) {
    // A file that is gone is the dispatcher's: it records nothing for it.
    ::testing::internal::CaptureStdout();
    // file() creates the folder alone, so there is nothing at this path to open.
    const auto outcome = process(file("gone.heic"));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(outcome.item.processingState(), States::notSupported);
    EXPECT_EQ(outcome.item.totalPageCount(), 0);
    EXPECT_EQ(counted, 0);
}

TEST_F(ImageProcessingTest, epsIsRenderedByGhostscript) {
    const auto eps = file("logo.eps");
    testsupport::writeTextEps(eps, "POSTSCRIPT HELLO", 40);
    const auto outcome = process(eps);
    ASSERT_TRUE(outcome.result.has_value());
    // The picture holds capitals; the transcript is searched in lower case, as for the other
    // formats.
    EXPECT_NE(outcome.result->transcript.find("postscript"), std::string::npos) << outcome.result->transcript;
    EXPECT_NE(outcome.result->transcript.find("hello"), std::string::npos) << outcome.result->transcript;
}

TEST_F(ImageProcessingTest, postscriptCannotTouchFilesAndEndlessProgramsAreStopped) {
    // -dSAFER: a program that tries to write a file fails instead.
    const auto target = home.scratch() / "written-by-postscript.txt";
    const auto writer = file("writer.eps");
    // The program opens the target for writing and puts a word into it. It is otherwise a
    // well-formed EPS, so the refused write is what makes it fail.
    std::ofstream(writer) << "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 100 100\n"
                          << "(" << target.string() << ") (w) file (owned) writestring\nshowpage\n";
    const auto refused = internal::rasterizePostScript(writer);
    // Must hold before the next checks mean anything: if Ghostscript never ran, the target would
    // be absent as well.
    ASSERT_TRUE(refused.run.started) << "Ghostscript must be installed for this check";
    EXPECT_NE(refused.run.exitCode, 0) << "the write is an error, not a success";
    EXPECT_FALSE(std::filesystem::exists(target));

    // An endless loop is killed at the time limit.
    const auto endless = file("endless.eps");
    std::ofstream(endless) << "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 100 100\n{ } loop\n";
    // A short limit replaces the default so that the test does not wait long.
    const auto stopped = internal::rasterizePostScript(endless, std::chrono::milliseconds(500));
    EXPECT_TRUE(stopped.run.started);
    // A timeout is reported apart from a failed start: started stays true, timedOut is set, and no
    // bitmap is returned.
    EXPECT_TRUE(stopped.run.timedOut);
    EXPECT_FALSE(stopped.bitmap.has_value());
}

TEST(ChildProcessTest, childrenInheritNoDescriptorsOfOurs) {
    // Opened the way a library might: without close-on-exec, at a number well
    // above the standard streams.
    const int opened = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(opened, 0);
    // F_DUPFD returns the lowest free number from 40 upwards, and the copy does not have
    // close-on-exec set.
    const int leaky = ::fcntl(opened, F_DUPFD, 40);
    ::close(opened);
    ASSERT_GE(leaky, 40);
    // The shell looks at its own descriptor table: exit code 0 means the number is open in the
    // child, 1 means it is not.
    const std::string probe = "test -e /proc/self/fd/" + std::to_string(leaky);
    const auto run = internal::runBounded({"sh", "-c", probe}, std::chrono::seconds(60), 0, 0);
    ::close(leaky);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 1) << "descriptor " << leaky << " reached the child";
    // The probe itself can see an open descriptor: standard input.
    EXPECT_EQ(internal::runBounded({"sh", "-c", "test -e /proc/self/fd/0"}, std::chrono::seconds(60), 0, 0).exitCode,
              0);
    // A program that cannot be found is reported as not started, rather than by an exit code the
    // program itself might have returned.
    EXPECT_FALSE(internal::runBounded({"no-such-program-anywhere"}, std::chrono::seconds(60), 0, 0).started);
}

TEST(ChildProcessTest, childrenGetTheirLimitsAndTheCallersSignalMask) {
    // The child starts with every signal blocked and must let through again
    // what the calling thread lets through; its limits are set before exec.
    const auto inChild = [](const std::string& pattern, const char* file, unsigned long long memory,
                            unsigned long long files) {
        // grep itself is the child under examination, because /proc/self names the process that
        // opens it. Exit code 0 means the pattern matched a line, 1 that it did not.
        return internal::runBounded({"grep", "-q", pattern, file}, std::chrono::seconds(60), memory, files).exitCode;
    };
    // 1 << 20 is 1048576 bytes. The figure appears twice because both the soft and the hard limit
    // are set, so the child cannot raise it again.
    EXPECT_EQ(inChild("^Max file size *1048576 *1048576 ", "/proc/self/limits", 0, 1 << 20), 0);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // 4 << 30 is 4294967296 bytes, again soft and hard. Left out under the address and thread
    // sanitizers, which reserve far more address space than that.
    EXPECT_EQ(inChild("^Max address space *4294967296 *4294967296 ", "/proc/self/limits", 4ull << 30, 0), 0);
#endif
    // previous keeps the thread's own mask, which must be put back at the end because later tests
    // run in the same process.
    sigset_t mask, previous;
    ::sigemptyset(&mask);
    ::pthread_sigmask(SIG_SETMASK, &mask, &previous);
    // With nothing blocked in the caller, the child's mask must be all zeros. Signals left blocked
    // from the start of the child would show up as set bits.
    EXPECT_EQ(inChild("^SigBlk:[[:space:]]*0*$", "/proc/self/status", 0, 0), 0);
    ::sigaddset(&mask, SIGUSR1);
    ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    // The mask is printed in hexadecimal with signal n at bit n - 1. SIGUSR1 is 10, so bit 9 is
    // set, which gives 200.
    EXPECT_EQ(inChild("^SigBlk:[[:space:]]*0*200$", "/proc/self/status", 0, 0), 0);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

TEST(ImageSniffing, leadingBytesNameTheCoder) {
    using internal::SniffedKind;
    struct Case {
        std::string head;
        SniffedKind kind;
        std::string coder;
    };
    // Heads with zero bytes need an explicit length, or the string would end at the first zero.
    // The HEIC literal is split after \x18 because the f that follows is a hex digit.
    const std::vector<Case> cases = {
        {"\x89PNG\r\n\x1a\n....", SniffedKind::raster, "PNG"},
        {"\xFF\xD8\xFF\xE0....", SniffedKind::raster, "JPEG"},
        {"GIF89a......", SniffedKind::raster, "GIF"},
        {std::string("II*\0....", 8), SniffedKind::raster, "TIFF"},
        {"8BPS......", SniffedKind::raster, "PSD"},
        {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), SniffedKind::raster, "WEBP"},
        {std::string("\0\0\0\x18"
                     "ftypheic\0\0\0\0",
                     16),
         SniffedKind::raster, "HEIC"},
        {"%!PS-Adobe-3.0 EPSF-3.0", SniffedKind::postscript, ""},
        {"%PDF-1.7", SniffedKind::unknown, ""},
        {"<svg>", SniffedKind::unknown, ""},
    };
    for (const auto& c : cases) {
        // The function gets the bytes and no file name, so a misleading extension cannot influence
        // the choice.
        const auto sniffed = internal::sniffImageFormat(c.head);
        EXPECT_EQ(sniffed.kind, c.kind) << c.head;
        // The coder is named for raster formats alone; it is empty for PostScript, which
        // Ghostscript renders, and for unknown content.
        EXPECT_EQ(sniffed.coder, c.coder) << c.head;
    }
}

} // namespace
} // namespace trovix::processing
