// The LAN transfer protocol's derivations and codings. The expected values were
// computed independently (Python's hashlib and hmac), so a changed label or
// byte order shows here before a phone fails to connect.
#include "Trovix/mobile/LanTransferProtocol.hpp"

#include <gtest/gtest.h>

namespace trovix::mobile::testing {
namespace {

// Checks the three values a phone must derive for itself: the identity from the folder's id, the
// key from its token, and the code over key, nonce, identity, size and path. The code gets the
// identity as a literal, so a wrong identity derivation fails the first check without changing the
// last.
TEST(LanTransferProtocolTest, DerivationsMatchIndependentValues) {
    EXPECT_EQ(lanFolderIdentity("4711"), "trx1-cfc69cb529a1dc05bcf2");
    const auto key = lanFolderKey("token-of-the-folder");
    EXPECT_EQ(lanHex(std::string_view(reinterpret_cast<const char*>(key.data()), key.size())),
              "739750ba9e655b21564bacb616cefa75c0bad0fa0f305af1f28daf5b14fd854b");
    LanNonce nonce{};
    // Bytes that count up from 0 make a reordered nonce change the code, which equal bytes would
    // hide.
    for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<unsigned char>(i);
    // The size needs more than 32 bits, so a cut to 32 bits changes the code; the path carries an
    // é as two UTF-8 bytes.
    EXPECT_EQ(lanHex(lanAuthenticationCode(key, nonce, "trx1-cfc69cb529a1dc05bcf2", 1234567890123,
                                           "Scans/Caf\xc3\xa9.pdf")),
              "597a0bc7cdb4624231f9699bf31690d162d26d5c31e31c9cd9fecd748882f364");
}

TEST(LanTransferProtocolTest, FrameLengthsOutsideOneTo64KiBAreBadFrames) {
    // Splits the number most significant byte first: 65,537 becomes 00 01 00 01.
    const auto length = [](std::uint32_t n) {
        return lanFrameLength({static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                               static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)});
    };
    EXPECT_EQ(length(1), 1u);
    EXPECT_EQ(length(65'536), 65'536u);
    EXPECT_THROW(length(0), LanTransferError);
    EXPECT_THROW(length(65'537), LanTransferError);
    // Its bytes are 01 00 00 01: a reader that dropped the top byte would see 1 and accept the
    // frame.
    EXPECT_THROW(length(0x01000001), LanTransferError);
}

TEST(LanTransferProtocolTest, RequestsDecodeStrictly) {
    const LanTransferRequest request{1, "trx1-cfc69cb529a1dc05bcf2", 42, "a/b.pdf", std::string(32, 'c')};
    EXPECT_EQ(LanTransferRequest::decode(request.encode()), request);
    // An unknown key is ignored, and size 0 with an empty code still decodes: whether the code is
    // right is a question for the receiver, not the decoder.
    const auto withExtraKey = R"({"version":1,"identity":"i","size":0,"path":"p","code":"","note":true})";
    EXPECT_EQ(LanTransferRequest::decode(withExtraKey).size, 0u);
    // In order: no version, a version as a string, a fractional size, a negative size, a code of
    // three characters, which is no whole base64 group, and an array in place of an object.
    for (const std::string bad : {
             R"({"identity":"i","size":1,"path":"p","code":""})",
             R"({"version":"1","identity":"i","size":1,"path":"p","code":""})",
             R"({"version":1,"identity":"i","size":1.5,"path":"p","code":""})",
             R"({"version":1,"identity":"i","size":-1,"path":"p","code":""})",
             R"({"version":1,"identity":"i","size":1,"path":"p","code":"abc"})",
             R"([1])",
         }) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(LanTransferRequest::decode(bad), LanTransferError);
    }
}

TEST(LanTransferProtocolTest, ResponsesLeaveOutAbsentFieldsAndEscapeSlashes) {
    EXPECT_EQ(LanTransferResponse::ready().json(), R"({"status":"ready"})");
    EXPECT_EQ(LanTransferResponse::rejected("disk full").json(), R"({"reason":"disk full","status":"rejected"})");
    const auto done = LanTransferResponse::done("a/b 1.pdf", std::string(64, 'f'), 7);
    EXPECT_EQ(done.json().find("\"path\":\"a\\/b 1.pdf\"") != std::string::npos, true);
    EXPECT_EQ(LanTransferResponse::decode(done.json()), done);
    const auto frame = lanResponseFrame(LanTransferResponse::ready());
    // The payload {"status":"ready"} has 18 bytes, hence 0x12. The explicit 4 keeps the leading
    // zero bytes, at which a plain literal would end.
    EXPECT_EQ(frame.substr(0, 4), std::string("\0\0\0\x12", 4));
}

TEST(LanTransferProtocolTest, SanitizedRelativePaths) {
    struct Case {
        std::string path;
        std::optional<std::string> result;
    };
    // Repeated and trailing slashes collapse, and an e with a combining accent becomes the single
    // é. Leading slashes, dot segments, hidden names, colons and zero bytes are refused, not
    // repaired.
    const std::vector<Case> cases = {
        {"a.pdf", "a.pdf"},
        {"Scans//2026///a.pdf/", "Scans/2026/a.pdf"},
        {"Cafe\xcc\x81/x.pdf", "Caf\xc3\xa9/x.pdf"},
        {"a b/c-d_e.pdf", "a b/c-d_e.pdf"},
        {"/a.pdf", std::nullopt},
        {"a/../b.pdf", std::nullopt},
        {"./b.pdf", std::nullopt},
        {"a/.git/b", std::nullopt},
        {".hidden", std::nullopt},
        {"a:b", std::nullopt},
        {std::string("a\0b", 3), std::nullopt},
        {"", std::nullopt},
        {"//", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(sanitizedRelativePath(c.path), c.result);
    }
}

} // namespace
} // namespace trovix::mobile::testing
