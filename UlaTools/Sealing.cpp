// Sealing.cpp — ChaCha20-Poly1305 boxes (nonce ‖ ciphertext ‖ tag) over OpenSSL,
// LZMA through liblzma, random bytes through RAND_bytes.
#include "UlaTools/Sealing.hpp"
#include "UlaTools/Utf8.hpp"
#include "UlaTools/internal/Shared.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <lzma.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace ula {
using internal::printLine;

namespace {

constexpr std::size_t keyBytes = 32;
constexpr std::size_t nonceBytes = 12;
constexpr std::size_t tagBytes = 16;
// EVP update calls take an int length; larger inputs go through in slices.
constexpr std::size_t maxSlice = std::size_t{1} << 30;

// Strict standard base64: length a multiple of four, only the alphabet, and at
// most two "=" which may only end the text. Whitespace is refused.
std::optional<std::vector<std::uint8_t>> decodeBase64Strict(std::string_view text) {
    // Empty text passes this check and decodes to no bytes, which is a success and not a refusal.
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            int v = 0;
            if (last && j >= 4 - padding) {
                if (c != '=') return std::nullopt;
            } else {
                v = internal::base64Value(c);
                if (v < 0) return std::nullopt;
            }
            // Four 6-bit values make 24 bits, and each padding character adds zero bits and drops
            // one output byte. "QUI=" gives 16, 20, 8 and 0, so the group is 0x414200 and only
            // 0x41 and 0x42 are kept.
            group = (group << 6) | static_cast<std::uint32_t>(v);
        }
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        if (!last || padding < 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
        if (!last || padding < 1) out.push_back(static_cast<std::uint8_t>(group));
    }
    return out;
}

std::string encodeBase64(std::span<const std::uint8_t> data) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups of four characters: 28 bytes reserve 30 / 3 * 4 = 40.
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const std::uint32_t g = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += alphabet[(g >> 18) & 63];
        out += alphabet[(g >> 12) & 63];
        out += alphabet[(g >> 6) & 63];
        out += alphabet[g & 63];
    }
    const std::size_t rest = data.size() - i;
    // One or two bytes left over are padded with zero bits and then "=". A single 0x41 becomes
    // 0x410000, whose first two 6-bit values are both 16, giving "QQ==".
    if (rest > 0) {
        std::uint32_t g = data[i] << 16;
        if (rest == 2) g |= data[i + 1] << 8;
        out += alphabet[(g >> 18) & 63];
        out += alphabet[(g >> 12) & 63];
        out += rest == 2 ? alphabet[(g >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Why the cipher refused; the wording of our messages on standard output.
enum class Refusal { none, keySize, parameterSize, authentication, cipher };

// Only the keySize message uses `keySize`; the other refusals ignore it.
std::string describe(Refusal r, std::size_t keySize) {
    switch (r) {
    case Refusal::none:
        return {};
    case Refusal::keySize:
        return "ChaCha20-Poly1305: incorrect key size (" + std::to_string(keySize) + " bytes, 32 required)";
    case Refusal::parameterSize:
        return "ChaCha20-Poly1305: incorrect parameter size (sealed box shorter than 28 bytes)";
    case Refusal::authentication:
        return "ChaCha20-Poly1305: authentication failure";
    case Refusal::cipher:
        return "ChaCha20-Poly1305: the cipher failed";
    }
    std::abort();
}

// Feeds `in` through an initialised context into `out` (same length).
bool update(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> in, std::uint8_t* out) {
    // The cipher is a stream cipher, so each slice yields as many bytes as it takes in and one
    // offset serves both buffers. A slice of at most 2^30 bytes fits an int. Empty input makes no
    // cipher call and succeeds.
    std::size_t done = 0;
    while (done < in.size()) {
        const std::size_t n = std::min(maxSlice, in.size() - done);
        int written = 0;
        if (EVP_CipherUpdate(ctx, out + done, &written, in.data() + done, static_cast<int>(n)) != 1 ||
            static_cast<std::size_t>(written) != n)
            return false;
        done += n;
    }
    return true;
}

Refusal seal(std::span<const std::uint8_t> plaintext, const std::vector<std::uint8_t>& key,
             std::vector<std::uint8_t>& box) {
    if (key.size() != keyBytes) return Refusal::keySize;
    // The box is sized once and filled in place: nonce at 0, ciphertext at 12, tag in the last 16
    // bytes. Five bytes of plaintext give a box of 12 + 5 + 16 = 33. After a refusal its content
    // is meaningless, and the caller drops it.
    box.assign(nonceBytes + plaintext.size() + tagBytes, 0);
    // Each box needs a fresh nonce. Two messages sealed under the same key and nonce would share a
    // keystream, and their ciphertexts would reveal the XOR of the plaintexts.
    if (RAND_bytes(box.data(), static_cast<int>(nonceBytes)) != 1) return Refusal::cipher;
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int finalLength = 0;
    std::uint8_t* tag = box.data() + nonceBytes + plaintext.size();
    // The order matters: the tag exists only once EVP_EncryptFinal_ex has run. That call writes no
    // bytes for this cipher, so `tag` can stand in as its output pointer before the real tag is
    // stored there.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key.data(), box.data()) != 1 ||
        !update(ctx.get(), plaintext, box.data() + nonceBytes) ||
        EVP_EncryptFinal_ex(ctx.get(), tag, &finalLength) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tagBytes), tag) != 1)
        return Refusal::cipher;
    return Refusal::none;
}

Refusal open(std::span<const std::uint8_t> box, const std::vector<std::uint8_t>& key,
             std::vector<std::uint8_t>& plaintext) {
    if (key.size() != keyBytes) return Refusal::keySize;
    // A box of exactly 28 bytes is accepted: it holds an empty plaintext, and its tag is still
    // checked. The check also keeps the subtraction for the ciphertext length below from wrapping.
    if (box.size() < nonceBytes + tagBytes) return Refusal::parameterSize;
    const auto nonce = box.first(nonceBytes);
    const auto ciphertext = box.subspan(nonceBytes, box.size() - nonceBytes - tagBytes);
    // The tag is copied: OpenSSL takes it through a non-const pointer.
    std::uint8_t tag[tagBytes];
    std::copy_n(box.end() - tagBytes, tagBytes, tag);
    plaintext.assign(ciphertext.size(), 0);
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    // Decryption fills `plaintext` before anything is authenticated. The expected tag must be set
    // before EVP_DecryptFinal_ex, because that call does the comparison; until it succeeds the
    // bytes must not be used.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data()) != 1 ||
        !update(ctx.get(), ciphertext, plaintext.data()) ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tagBytes), tag) != 1)
        return Refusal::cipher;
    int finalLength = 0;
    // The final call needs somewhere to write, though this cipher has no bytes left to give at
    // that point.
    std::uint8_t scratch[16];
    if (EVP_DecryptFinal_ex(ctx.get(), scratch, &finalLength) != 1) {
        // Nothing of an unauthenticated plaintext leaves this function.
        OPENSSL_cleanse(plaintext.data(), plaintext.size());
        plaintext.clear();
        return Refusal::authentication;
    }
    return Refusal::none;
}

// The span borrows the characters of `s`, so it is valid only as long as they are.
std::span<const std::uint8_t> bytesOf(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

} // namespace

std::optional<std::vector<std::uint8_t>> chaChaPolySealed(std::span<const std::uint8_t> plaintext,
                                                          std::string_view base64Key) {
    const auto key = decodeBase64Strict(base64Key);
    // Text that isn't base64 fails without a message, while a key that decodes to the wrong length
    // is reported by seal. 24 characters without padding, for example, print "18 bytes, 32
    // required".
    if (!key) return std::nullopt;
    std::vector<std::uint8_t> box;
    if (const Refusal r = seal(plaintext, *key, box); r != Refusal::none) {
        printLine(describe(r, key->size()));
        return std::nullopt;
    }
    return box;
}

std::optional<std::vector<std::uint8_t>> chaChaPolyOpened(std::span<const std::uint8_t> box,
                                                          std::string_view base64Key) {
    const auto key = decodeBase64Strict(base64Key);
    if (!key) return std::nullopt;
    std::vector<std::uint8_t> plaintext;
    // Unlike the text overload, this one drops the reason and prints nothing, so a caller can't
    // tell a wrong key from a damaged box.
    if (open(box, *key, plaintext) != Refusal::none) return std::nullopt;
    return plaintext;
}

// Even an empty plaintext gives a 28-byte box, which encodes to 40 characters.
std::optional<std::string> chaChaPolySealed(std::string_view plaintext, std::string_view base64Key) {
    const auto box = chaChaPolySealed(bytesOf(plaintext), base64Key);
    if (!box) return std::nullopt;
    return encodeBase64(*box);
}

std::optional<std::string> chaChaPolyOpened(std::string_view base64Box, std::string_view base64Key) {
    const auto box = decodeBase64Strict(base64Box);
    if (!box) return std::nullopt;
    const auto key = decodeBase64Strict(base64Key);
    if (!key) return std::nullopt;
    std::vector<std::uint8_t> plaintext;
    // Calls open directly instead of the byte overload, since that one discards the refusal that
    // is printed here.
    if (const Refusal r = open(*box, *key, plaintext); r != Refusal::none) {
        printLine(describe(r, key->size()));
        return std::nullopt;
    }
    std::string text(plaintext.begin(), plaintext.end());
    // Authentic bytes can still be something other than text, for instance when the box was sealed
    // through the byte overload. Those are refused without a message.
    if (!isValidUtf8(text)) return std::nullopt;
    return text;
}

namespace {

// Owns the coder's memory. The initial value makes lzma_end valid even when setting up the coder
// failed, so early returns need no cleanup. Pass it by reference: a copy would release the same
// memory twice.
struct LzmaStream {
    lzma_stream s = LZMA_STREAM_INIT;
    ~LzmaStream() { lzma_end(&s); }
};

std::string lzmaError(lzma_ret r) {
    switch (r) {
    case LZMA_MEM_ERROR:
        return "LZMA: out of memory";
    case LZMA_FORMAT_ERROR:
        return "LZMA: the data is not in the LZMA stream format";
    case LZMA_DATA_ERROR:
        return "LZMA: the compressed data is corrupt";
    // liblzma reports this when it can make no progress. runLzma offers an empty buffer on every
    // round, so what ran out is the input.
    case LZMA_BUF_ERROR:
        return "LZMA: the compressed data is truncated";
    case LZMA_OPTIONS_ERROR:
        return "LZMA: unsupported options";
    default:
        return "LZMA: the operation failed (code " + std::to_string(static_cast<int>(r)) + ")";
    }
}

// Serves both directions, since the coder already set up in `z` decides whether lzma_code
// compresses or decompresses. `input` must stay alive throughout because the stream only points
// into it.
std::optional<std::vector<std::uint8_t>> runLzma(LzmaStream& z, std::span<const std::uint8_t> input) {
    std::vector<std::uint8_t> out;
    std::uint8_t buffer[64 * 1024];
    z.s.next_in = input.data();
    z.s.avail_in = input.size();
    for (;;) {
        z.s.next_out = buffer;
        z.s.avail_out = sizeof buffer;
        // LZMA_FINISH is right from the first round because the whole input is already in place;
        // later rounds only need new output space.
        const lzma_ret r = lzma_code(&z.s, LZMA_FINISH);
        // Output is kept before the status is looked at, as the round that ends the stream can
        // also deliver bytes. If avail_out is left at 31072, this adds 65536 - 31072 = 34464
        // bytes.
        out.insert(out.end(), buffer, buffer + (sizeof buffer - z.s.avail_out));
        if (r == LZMA_STREAM_END) return out;
        if (r != LZMA_OK) {
            printLine(lzmaError(r));
            return std::nullopt;
        }
    }
}

} // namespace

std::optional<std::vector<std::uint8_t>> lzmaCompressed(std::span<const std::uint8_t> data) {
    LzmaStream z;
    // Preset 6 writes the .xz format with a CRC64 check. Empty input still gives a complete
    // stream, so the result isn't empty.
    if (const lzma_ret r = lzma_easy_encoder(&z.s, 6, LZMA_CHECK_CRC64); r != LZMA_OK) {
        printLine(lzmaError(r));
        return std::nullopt;
    }
    return runLzma(z, data);
}

std::optional<std::vector<std::uint8_t>> lzmaDecompressed(std::span<const std::uint8_t> data) {
    LzmaStream z;
    // UINT64_MAX turns the decoder's memory limit off. With no flags it stops at the end of the
    // first stream, and bytes after that are not examined. Empty input is reported as truncated.
    if (const lzma_ret r = lzma_stream_decoder(&z.s, UINT64_MAX, 0); r != LZMA_OK) {
        printLine(lzmaError(r));
        return std::nullopt;
    }
    return runLzma(z, data);
}

std::vector<std::uint8_t> randomBytes(double megabytes) {
    const double count = megabytes * 1024.0 * 1024.0;
    // These checks come before the cast, since converting a NaN, negative or too large double to
    // an integer is undefined. The limit itself rounds up to 2^63 as a double, hence >= and not >.
    if (!std::isfinite(count) || count < 0 ||
        count >= static_cast<double>(std::numeric_limits<std::ptrdiff_t>::max())) {
        printLine("randomBytes: invalid size " + std::to_string(megabytes) + " MiB");
        return {};
    }
    std::vector<std::uint8_t> out;
    try {
        // The cast drops a fraction of a byte; 0.5 MiB is exactly 524288 bytes.
        out.resize(static_cast<std::size_t>(count));
    } catch (const std::bad_alloc&) {
        printLine("randomBytes: not enough memory for " + std::to_string(megabytes) + " MiB");
        return {};
    }
    for (std::size_t done = 0; done < out.size();) {
        const std::size_t n = std::min(maxSlice, out.size() - done);
        // RAND_bytes takes an int length, hence the slices. A failure in a later slice discards
        // the earlier ones too, so a caller never gets a partly filled buffer. A size of 0 also
        // returns an empty vector, but without a message.
        if (RAND_bytes(out.data() + done, static_cast<int>(n)) != 1) {
            printLine("randomBytes: the random generator failed");
            return {};
        }
        done += n;
    }
    return out;
}

std::vector<std::vector<std::uint8_t>> chunked(std::span<const std::uint8_t> data, std::size_t size) {
    std::vector<std::vector<std::uint8_t>> pieces;
    // A size of 0 would never advance the offset, so the loop below would not end.
    if (size == 0) return pieces;
    // The step equals the length of the piece, so the offset lands exactly on the end and can't
    // overflow for a huge `size`. Ten bytes in fours give pieces of 4, 4 and 2; empty data gives
    // none.
    for (std::size_t offset = 0; offset < data.size(); offset += std::min(size, data.size() - offset)) {
        const auto piece = data.subspan(offset, std::min(size, data.size() - offset));
        pieces.emplace_back(piece.begin(), piece.end());
    }
    return pieces;
}

} // namespace ula
