/*
 * Checks authenticated sealing, LZMA compression, random bytes and chunking through round trips,
 * damaged input and a second implementation. The sealing helpers come in two forms chosen by
 * argument type: bytes give a binary box, a string_view gives a base64 box. For the cross-check,
 * runPeer writes each job's input to a scratch file, starts one Python process and copies its
 * status lines and output files back into the jobs. Several tests capture stdout, because whether
 * a failure is reported or silent is part of the behaviour they fix.
 */
#include "UlaTools/Sealing.hpp"

#include "TestSupport/FileBytes.hpp"
#include "TestSupport/SourceTree.hpp"
#include "TestSupport/Subprocess.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace {

using Bytes = std::vector<std::uint8_t>;

// base64 of the bytes 0, 1, ..., 31
const std::string key = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
// Well-formed and as long as the first key, so a box refused under it fails authentication and not
// key decoding.
const std::string otherKey = "HxwdGhsYGRYXFBUSExAREA4PDA0KCwgJBgcEBQIDAAE=";

// A literal becomes a string_view without its terminating NUL, so bytes("x") holds exactly one
// byte.
Bytes bytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// One job for the independent peer (Python's cryptography package).
struct PeerJob {
    std::string mode; // "seal" or "open"
    Bytes input;
    // The default values let a test write a job as just {mode, input}.
    std::string status = {}; // "ok" or "invalid", filled in by runPeer
    Bytes output = {};
};

// Runs all jobs in one peer process (its start-up dominates the cost).
void runPeer(const testsupport::TempHome& home, std::vector<PeerJob>& jobs) {
    // The peer takes the key first, then three arguments per job: mode, input path and output
    // path.
    std::vector<std::string> argv = {"python3", (testsupport::sourceTree() / "UlaTools/tests/sealing_peer.py").string(),
                                     key};
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const auto in = home.scratch() / ("in" + std::to_string(i));
        testsupport::writeFileBytes(in, std::string(jobs[i].input.begin(), jobs[i].input.end()));
        argv.insert(argv.end(), {jobs[i].mode, in, home.scratch() / ("out" + std::to_string(i))});
    }
    const auto result = testsupport::runSubprocess(argv);
    // A fatal assertion in a helper returns only from the helper. The calling test goes on with
    // empty statuses, and its own status checks then fail.
    ASSERT_EQ(result.exitCode, 0);
    std::istringstream lines(result.output);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        // Status lines are matched to jobs by position alone, so the peer has to print one line
        // per job in argument order.
        std::getline(lines, jobs[i].status);
        const auto out = home.scratch() / ("out" + std::to_string(i));
        // A job without an output file keeps its empty output.
        if (std::filesystem::exists(out)) jobs[i].output = bytes(testsupport::fileBytes(out));
    }
}

TEST(SealingTest, BoxesRoundTripWithTheLayoutNonceCiphertextTag) {
    for (const Bytes& plaintext : {Bytes{}, Bytes{0x42}, Bytes(1000, 0xA5)}) {
        const auto box = ula::chaChaPolySealed(plaintext, key);
        ASSERT_TRUE(box);
        // The box adds a 12-byte nonce and a 16-byte tag, so 1000 bytes become 1028.
        EXPECT_EQ(box->size(), plaintext.size() + 28);
        // For the empty plaintext this also tells "opened to no data" from "refused": an empty
        // result object does not equal an empty Bytes.
        EXPECT_EQ(ula::chaChaPolyOpened(*box, key), plaintext);
        EXPECT_FALSE(ula::chaChaPolyOpened(*box, otherKey));
    }
    // Each sealing draws its own nonce.
    const auto a = ula::chaChaPolySealed(bytes("same"), key);
    const auto b = ula::chaChaPolySealed(bytes("same"), key);
    EXPECT_NE(a, b);
    EXPECT_NE(Bytes(a->begin(), a->begin() + 12), Bytes(b->begin(), b->begin() + 12));
    EXPECT_EQ(ula::chaChaPolyOpened(*a, key), ula::chaChaPolyOpened(*b, key));
}

TEST(SealingTest, AnIndependentImplementationOpensOurBoxesAndWeOpenItsBoxes) {
    testsupport::TempHome home;
    // The literal is split because a hex escape takes in all hex digits that follow it, and the
    // next letter, b, is one.
    const Bytes plaintext = bytes("Ordner \xC3\xBC"
                                  "bertragen: {\"id\":42}");

    const auto ours = ula::chaChaPolySealed(plaintext, key);
    ASSERT_TRUE(ours);
    Bytes tamperedOurs = *ours;
    // Bytes 0 to 11 are the nonce, so index 14 is the third ciphertext byte.
    tamperedOurs[14] ^= 0x01;
    // The checks below address the jobs by their position in this list.
    std::vector<PeerJob> jobs = {{"open", *ours}, {"open", tamperedOurs}, {"seal", plaintext}, {"seal", {}}};
    runPeer(home, jobs);

    EXPECT_EQ(jobs[0].status, "ok");
    EXPECT_EQ(jobs[0].output, plaintext);
    EXPECT_EQ(jobs[1].status, "invalid"); // one altered ciphertext byte

    // Fatal, because a failed job may leave no output, and byte 14 is changed below.
    ASSERT_EQ(jobs[2].status, "ok");
    const Bytes& theirs = jobs[2].output;
    EXPECT_EQ(theirs.size(), plaintext.size() + 28);
    EXPECT_EQ(ula::chaChaPolyOpened(theirs, key), plaintext);
    Bytes tamperedTheirs = theirs;
    tamperedTheirs[14] ^= 0x01;
    EXPECT_FALSE(ula::chaChaPolyOpened(tamperedTheirs, key));

    // An empty plaintext: the 28-byte box of the peer opens to empty data.
    ASSERT_EQ(jobs[3].status, "ok");
    ASSERT_EQ(jobs[3].output.size(), 28u);
    EXPECT_EQ(ula::chaChaPolyOpened(jobs[3].output, key), Bytes{});
}

TEST(SealingTest, AnyAlteredByteOrShortBoxOpensToNothingSilently) {
    const auto box = ula::chaChaPolySealed(bytes("secret"), key);
    ASSERT_TRUE(box);
    testing::internal::CaptureStdout();
    // "secret" makes a box of 34 bytes: 0 to 11 nonce, 12 to 17 ciphertext, 18 to 33 tag.
    for (std::size_t i = 0; i < box->size(); ++i) { // nonce, ciphertext and tag
        Bytes altered = *box;
        altered[i] ^= 0x80;
        EXPECT_FALSE(ula::chaChaPolyOpened(altered, key)) << "byte " << i;
    }
    // Lengths 0 to 27 cannot hold both nonce and tag, so they must be refused before either is
    // read.
    for (std::size_t n = 0; n < 28; ++n)
        EXPECT_FALSE(ula::chaChaPolyOpened(std::span(box->data(), n), key)) << n << " bytes";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(SealingTest, InvalidKeyTextsGiveNothingWithoutOutput) {
    const auto box = ula::chaChaPolySealed(bytes("x"), key);
    // Both boxes are made with the good key, so the refusals below come from the key text alone.
    const auto textBox = ula::chaChaPolySealed(std::string_view("x"), key);
    ASSERT_TRUE(box && textBox);
    // The key has 44 characters, the last one padding. Decoding is strict: nothing is skipped,
    // repaired or translated from another alphabet.
    const std::string bad[] = {
        key.substr(0, 20) + "\n" + key.substr(20), // line break
        " " + key,                                 // space
        key.substr(0, 43) + "*",                   // outside the alphabet
        key.substr(0, 42) + "=A",                  // padding in the middle
        key.substr(0, 43),                         // missing padding
        "-_" + key.substr(2),                      // URL-safe alphabet
    };
    testing::internal::CaptureStdout();
    for (const auto& k : bad) {
        EXPECT_FALSE(ula::chaChaPolySealed(bytes("x"), k)) << k;
        EXPECT_FALSE(ula::chaChaPolyOpened(*box, k)) << k;
        EXPECT_FALSE(ula::chaChaPolySealed(std::string_view("x"), k)) << k;
        EXPECT_FALSE(ula::chaChaPolyOpened(*textBox, k)) << k;
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(SealingTest, KeysOfTheWrongLengthAreRefusedByTheCipher) {
    const auto box = ula::chaChaPolySealed(bytes("x"), key);
    const auto textBox = ula::chaChaPolySealed(std::string_view("x"), key);
    // These are valid base64 but decode to 16 and 24 bytes, while ChaCha20-Poly1305 takes a
    // 32-byte key. They pass the decoding step and fail later, which is why sealing reports them,
    // unlike malformed key texts.
    for (const std::string shortKey : {"AAECAwQFBgcICQoLDA0ODw==", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYX"}) {
        testing::internal::CaptureStdout();
        EXPECT_FALSE(ula::chaChaPolySealed(bytes("x"), shortKey));
        EXPECT_NE(testing::internal::GetCapturedStdout(), "");

        testing::internal::CaptureStdout();
        EXPECT_FALSE(ula::chaChaPolyOpened(*box, shortKey));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), ""); // byte form: silent

        // GoogleTest allows one stdout capture at a time, so each must be fetched before the next
        // starts.
        testing::internal::CaptureStdout();
        EXPECT_FALSE(ula::chaChaPolyOpened(*textBox, shortKey));
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(printed, ""); // text form: reported
        // The message may describe the failure but must not print the key.
        EXPECT_EQ(printed.find(shortKey), std::string::npos);
    }
}

TEST(SealingTest, TextFormRoundTripsUtf8AndRefusesOtherBytes) {
    const std::string text = "Grüße aus Köln — 日本 🙂";
    const auto sealed = ula::chaChaPolySealed(std::string_view(text), key);
    ASSERT_TRUE(sealed);
    // Base64 turns each started group of three bytes into four characters. The text has 33 bytes,
    // its box 61, and (61 + 2) / 3 * 4 gives 84.
    EXPECT_EQ(sealed->size(), (text.size() + 28 + 2) / 3 * 4);
    EXPECT_EQ(sealed->find_first_of("\n\r "), std::string::npos);
    EXPECT_EQ(ula::chaChaPolyOpened(*sealed, key), text);

    // A box of bytes that are not UTF-8, written in the text form by hand.
    const auto binary = ula::chaChaPolySealed(Bytes{0xFF, 0xFE, 0x41}, key);
    // Sealing does not check for UTF-8; opening does. The literal is split because A would extend
    // the hex escape.
    const auto asText = ula::chaChaPolySealed(std::string_view("\xFF\xFE"
                                                               "A"),
                                              key);
    ASSERT_TRUE(binary && asText);
    // The key is right and the box intact, so only the UTF-8 check can refuse it.
    EXPECT_FALSE(ula::chaChaPolyOpened(*asText, key));

    // A box text that is not base64 gives nothing, silently; a wrong key is reported.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ula::chaChaPolyOpened(std::string_view("not base64!"), key));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ula::chaChaPolyOpened(*sealed, otherKey));
    EXPECT_NE(testing::internal::GetCapturedStdout(), "");
}

TEST(SealingTest, LzmaRoundTripsAndReportsCorruptInput) {
    Bytes data;
    // A short repeating pattern, so that the packed size is certain to be smaller.
    for (int i = 0; i < 5000; ++i) data.push_back(static_cast<std::uint8_t>(i % 7));
    const auto packed = ula::lzmaCompressed(data);
    ASSERT_TRUE(packed);
    EXPECT_LT(packed->size(), data.size());
    EXPECT_EQ(ula::lzmaDecompressed(*packed), data);
    EXPECT_EQ(ula::lzmaDecompressed(*ula::lzmaCompressed(Bytes{})), Bytes{});

    testing::internal::CaptureStdout();
    EXPECT_FALSE(ula::lzmaDecompressed(bytes("plain text, not compressed")));
    // The first half keeps a valid beginning, so here the missing end is what fails.
    Bytes truncated(packed->begin(), packed->begin() + packed->size() / 2);
    EXPECT_FALSE(ula::lzmaDecompressed(truncated));
    EXPECT_NE(testing::internal::GetCapturedStdout(), "");
}

TEST(SealingTest, RandomBytesAndChunks) {
    // The size is given in units of 1024 * 1024 bytes, so 1.0 / 1024 asks for 1024 bytes.
    EXPECT_EQ(ula::randomBytes(1.0 / 1024).size(), 1024u);
    EXPECT_EQ(ula::randomBytes(0.5 / (1024 * 1024)).size(), 0u); // truncated
    EXPECT_NE(ula::randomBytes(1.0 / 1024), ula::randomBytes(1.0 / 1024));
    testing::internal::CaptureStdout();
    // Negative, infinite and NaN sizes have no usable byte count and must give an empty result.
    EXPECT_TRUE(ula::randomBytes(-1).empty());
    EXPECT_TRUE(ula::randomBytes(std::numeric_limits<double>::infinity()).empty());
    EXPECT_TRUE(ula::randomBytes(std::numeric_limits<double>::quiet_NaN()).empty());
    // Ends the capture and drops the text: output is allowed here but not required.
    testing::internal::GetCapturedStdout();

    const Bytes data = bytes("abcdefg");
    using Pieces = std::vector<Bytes>;
    // The last piece holds the remainder and is not padded.
    EXPECT_EQ(ula::chunked(data, 3), (Pieces{bytes("abc"), bytes("def"), bytes("g")}));
    EXPECT_EQ(ula::chunked(data, 7), (Pieces{data}));
    EXPECT_EQ(ula::chunked(data, 100), (Pieces{data}));
    // Empty data gives no pieces, not one empty piece. A piece size of 0 also gives none, as it
    // could never advance through the data.
    EXPECT_EQ(ula::chunked(Bytes{}, 3), Pieces{});
    EXPECT_EQ(ula::chunked(data, 0), Pieces{});
}

} // namespace
