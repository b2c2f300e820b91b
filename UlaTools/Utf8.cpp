/*
 * Checks, encodes and normalises text through ICU, keeping no state between calls. Both
 * normalising functions settle pure ASCII first and turn away whatever validUtf8Prefix does not
 * accept to its last byte. ICU's conversion would replace ill-formed bytes with U+FFFD, so only
 * well-formed text may reach it.
 */
#include "UlaTools/Utf8.hpp"

#include <algorithm>
#include <cstdint>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace ula {

std::size_t validUtf8Prefix(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    // ICU walks 32-bit lengths: bytes beyond them count as not checked.
    const auto length = static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c;
        // U8_NEXT moves i past what it read and makes c negative for an ill-formed sequence, hence
        // the saved start: for the bytes 61 C3 28 the result is 1.
        U8_NEXT(s, i, length, c);
        if (c < 0) return static_cast<std::size_t>(start);
    }
    return static_cast<std::size_t>(length);
}

// Text longer than INT32_MAX bytes never counts as valid, which keeps the int32_t casts in the
// functions below in range.
bool isValidUtf8(std::string_view text) { return validUtf8Prefix(text) == text.size(); }

void appendUtf8(std::string& out, char32_t scalar) {
    auto c = static_cast<UChar32>(scalar);
    if (c < 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    char buffer[4];
    int32_t length = 0;
    UBool error = false;
    U8_APPEND(buffer, length, 4, c, error);
    if (!error) out.append(buffer, static_cast<std::size_t>(length));
}

std::string composedIfUtf8(std::string_view text) {
    bool ascii = true;
    for (unsigned char c : text) ascii = ascii && c < 0x80;
    if (ascii || !isValidUtf8(text)) return std::string(text);

    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::string(text);
    icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    icu::UnicodeString composed = nfc->normalize(source, status);
    if (U_FAILURE(status)) return std::string(text);
    std::string out;
    composed.toUTF8String(out);
    return out;
}

bool hasDecomposition(std::string_view text) {
    bool ascii = true;
    for (unsigned char c : text) ascii = ascii && c < 0x80;
    if (ascii || !isValidUtf8(text)) return false;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) return true;
    // Text already decomposed, such as u followed by U+0308, is in NFD and gives false; an ICU
    // failure gives true.
    const bool decomposed =
        nfd->isNormalized(icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size()))), status);
    return U_FAILURE(status) || !decomposed;
}

} // namespace ula
