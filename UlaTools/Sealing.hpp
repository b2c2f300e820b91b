#pragma once
// Sealing and opening small pieces of data with ChaCha20-Poly1305 (RFC 8439),
// plus LZMA compression, random bytes and cutting data into pieces.
//
// Key: standard base64 text (strict: alphabet A-Z a-z 0-9 + /, "=" padding, no
// whitespace) decoding to 32 bytes. The caller owns the key; nothing here keeps it.
//
// Combined box, the byte form of one sealed value (no header, version or length):
//   bytes 0..11        nonce, 12 fresh random bytes per sealing
//   bytes 12..n-17     ciphertext, as long as the plaintext
//   bytes n-16..n-1    Poly1305 tag
// n = plaintext length + 28; no associated data. The paired phone and the files
// on disk use exactly this layout, so it must never change.
//
// None of these functions throws; every failure is an empty optional. The byte
// form of opening is silent; sealing (both forms) and the text form of opening
// print the cipher's refusal as one line on standard output. Any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ula {

/// Seals `plaintext` (any length, also empty) under the base64 key. Nothing when
/// the key text is not valid base64 (silently) or not 32 bytes long (printed).
std::optional<std::vector<std::uint8_t>> chaChaPolySealed(std::span<const std::uint8_t> plaintext,
                                                          std::string_view base64Key);

/// Opens a combined box. Nothing, silently, when the key is invalid, the box is
/// shorter than 28 bytes or the tag does not match (wrong key, altered bytes).
std::optional<std::vector<std::uint8_t>> chaChaPolyOpened(std::span<const std::uint8_t> box,
                                                          std::string_view base64Key);

/// Text form: seals the UTF-8 bytes of `plaintext`; the result is the box as
/// padded base64 without line breaks.
std::optional<std::string> chaChaPolySealed(std::string_view plaintext, std::string_view base64Key);

/// Text form: opens the base64 text of a box and decodes the plaintext as UTF-8
/// (invalid UTF-8 gives nothing). Refusals of the cipher are printed.
std::optional<std::string> chaChaPolyOpened(std::string_view base64Box, std::string_view base64Key);

/// xz-framed LZMA2 compression (the format the decompressor below reads back).
/// Failures are printed and give nothing.
std::optional<std::vector<std::uint8_t>> lzmaCompressed(std::span<const std::uint8_t> data);
std::optional<std::vector<std::uint8_t>> lzmaDecompressed(std::span<const std::uint8_t> data);

/// megabytes * 1024 * 1024 (truncated) bytes from the secure random generator.
/// A negative, non-finite or out-of-range size gives an empty buffer and a
/// printed line, as does a failing random generator.
std::vector<std::uint8_t> randomBytes(double megabytes);

/// Cuts `data` into pieces of `size` bytes, the last one possibly shorter.
/// Empty input or a size of zero gives an empty list.
std::vector<std::vector<std::uint8_t>> chunked(std::span<const std::uint8_t> data, std::size_t size);

} // namespace ula
