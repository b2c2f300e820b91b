// Text document readers — see TextReaders.hpp.
#include "Trovix/processing/internal/TextReaders.hpp"

#include "Platform/DirectoryHandles.hpp"
#include "UlaTools/Utf8.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucsdet.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace trovix::processing::internal {
namespace {

// Larger texts inside a package are not read, like larger text files.
constexpr std::size_t maxRtfdTextBytes = 512000;
// RTF groups nested deeper than this come from broken or hostile files: their
// content is skipped (the text around them is kept), and only their depth is
// counted, so the reader's memory stays bounded whatever the nesting.
constexpr int maxRtfDepth = 512;

// Strict conversion to UTF-8: one byte sequence that `charset` doesn't define gives nullopt for
// the whole text, where decodeSubstituting would go on. That suits the callers, for which
// undecodable bytes mean that the text isn't in that encoding.
std::optional<std::string> decode(std::string_view bytes, const char* charset) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(charset, &status), &ucnv_close);
    if (U_FAILURE(status)) return std::nullopt;
    // A converter's default is to write a substitute and report success, which would hide a wrong
    // charset. The status isn't checked here, because ICU calls do nothing once it holds a
    // failure; the check after the conversion covers both.
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), converter.get(), status);
    if (U_FAILURE(status)) return std::nullopt;
    std::string out;
    text.toUTF8String(out);
    return out;
}

// ICU's own substitution writes U+001A for bytes a code page leaves
// unassigned; every undecodable sequence becomes U+FFFD here.
void replacementCharacter(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                          UConverterCallbackReason reason, UErrorCode* error) {
    // ICU also calls this when the converter is reset or closed. No bytes are being converted
    // then, so nothing may be written.
    if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR) return;
    // The error arrives set and has to be cleared before the write, which does nothing on a failed
    // status. Left set, it would also end the conversion at this sequence.
    static const UChar replacement = 0xFFFD;
    *error = U_ZERO_ERROR;
    ucnv_cbToUWriteUChars(args, &replacement, 1, 0, error);
}

// `bytes` in `charset` (windows-1252 when ICU doesn't know it), with U+FFFD
// for every byte sequence the code page doesn't define: always valid UTF-8.
std::string decodeSubstituting(std::string_view bytes, const char* charset) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(charset, &status), &ucnv_close);
    if (U_FAILURE(status)) {
        // ucnv_open returns null at once when it is handed a failed status, so without this reset
        // the fallback could not open either.
        status = U_ZERO_ERROR;
        converter.reset(ucnv_open("windows-1252", &status));
    }
    std::string out;
    // With no converter at all the run is lost as an empty string, and readRtf goes on with the
    // rest of the document.
    if (U_FAILURE(status)) return out;
    ucnv_setToUCallBack(converter.get(), replacementCharacter, nullptr, nullptr, nullptr, &status);
    icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), converter.get(), status);
    if (U_SUCCESS(status)) text.toUTF8String(out);
    return out;
}

bool validUtf8(std::string_view bytes) {
    int32_t i = 0;
    const auto length = static_cast<int32_t>(bytes.size());
    while (i < length) {
        UChar32 c = 0;
        // U8_NEXT moves `i` on itself and sets `c` negative for an ill-formed sequence, including
        // one cut off by the end of the bytes. Empty input is valid.
        U8_NEXT(bytes.data(), i, length, c);
        if (c < 0) return false;
    }
    return true;
}

// Last step of the readers: a failed conversion passes through as nullopt, while an empty string
// is a text like any other and gives an empty AttributedText.
std::optional<AttributedText> textOrNothing(std::optional<std::string> text, double fontSize) {
    if (!text || text->find('\0') != std::string::npos) return std::nullopt;
    return AttributedText{std::move(*text), "DejaVu Sans", fontSize};
}

// Destinations whose content is no body text.
bool skippedDestination(std::string_view word) {
    static constexpr std::string_view skipped[] = {"fonttbl",
                                                   "colortbl",
                                                   "stylesheet",
                                                   "info",
                                                   "pict",
                                                   "object",
                                                   "header",
                                                   "footer",
                                                   "headerl",
                                                   "headerr",
                                                   "headerf",
                                                   "footerl",
                                                   "footerr",
                                                   "footerf",
                                                   "fldinst",
                                                   "listtable",
                                                   "listoverridetable",
                                                   "rsidtbl",
                                                   "generator",
                                                   "xmlnsdecl",
                                                   "themedata",
                                                   "colorschememapping",
                                                   "latentstyles",
                                                   "datastore",
                                                   "filetbl",
                                                   "revtbl",
                                                   "pgdsctbl",
                                                   "operator",
                                                   "author",
                                                   "title"};
    // Names match only as a whole, so variants such as "headerl" need their own entry. Of a field,
    // "fldinst" is listed but "fldrslt" isn't, so the result that a reader sees stays in the text.
    for (auto s : skipped)
        if (word == s) return true;
    return false;
}

// Settings of one open group. A '{' pushes a copy and a '}' pops it, so a group inherits from the
// one around it and its changes end with it. Nothing sets `skip` back to false; only the pop ends
// it.
struct RtfState {
    bool skip = false;
    int unicodeSkip = 1; // \ucN: fallback characters after \uN
};

} // namespace

// Reads the markup in one pass. Literal and \'hh bytes gather in `pending`, and flush converts
// them with the current code page; characters already known as Unicode go straight to `out`.
// Whatever writes to `out` or changes `codePage` must therefore flush first, or text would change
// places or be converted with the wrong page. Input that ends inside open groups still gives the
// text read so far.
std::optional<AttributedText> readRtf(std::string_view bytes) {
    if (!bytes.starts_with("{\\rtf")) return std::nullopt;
    std::string out;
    // Runs matter for double-byte code pages: under windows-932, \'82\'a0 is one character and
    // could not be converted byte by byte. Braces and raw line breaks don't flush, so they don't
    // split such a pair.
    std::string pending; // bytes in the ANSI code page, converted in runs
    std::string codePage = "windows-1252";
    double fontSize = 12;
    bool fontSizeSeen = false;
    std::vector<RtfState> stack{RtfState{}};
    int tooDeep = 0;      // open groups beyond maxRtfDepth, whose content is skipped
    int skipFallback = 0; // fallback characters still to drop after \uN

    auto flush = [&] {
        if (pending.empty()) return;
        out += decodeSubstituting(pending, codePage.c_str());
        pending.clear();
    };
    auto skipping = [&] { return tooDeep > 0 || stack.back().skip; };
    auto emitByte = [&](char c) {
        if (skipFallback > 0) {
            --skipFallback;
            return;
        }
        if (!skipping()) pending += c;
    };
    // An escape that names U+0000 (\'00, \u0) is no text: dropped, so that
    // only a NUL byte of the file itself refuses the document.
    auto emitEscapedByte = [&](char c) {
        // While a fallback is due, \'00 must still go to emitByte to be counted, or the next real
        // character would be dropped in its place.
        if (c == '\0' && skipFallback == 0) return;
        emitByte(c);
    };
    auto emitText = [&](std::string_view text) {
        if (skipping()) return;
        flush();
        out += text;
    };

    std::size_t i = 0;
    bool first = true;
    while (i < bytes.size()) {
        const char c = bytes[i];
        if (c == '{') {
            // Once one group is too deep, every '{' inside it is counted as well. The closing
            // braces then use up the count before anything is popped, so the stack still fits the
            // groups around it.
            if (tooDeep > 0 || stack.size() >= static_cast<std::size_t>(maxRtfDepth))
                ++tooDeep;
            else
                stack.push_back(stack.back());
            ++i;
            continue;
        }
        if (c == '}') {
            if (tooDeep > 0) {
                --tooDeep;
            } else {
                // The bottom entry belongs to no group and is never popped, so stack.back() is
                // valid throughout the loop.
                if (stack.size() <= 1) break; // end of the document group
                stack.pop_back();
            }
            ++i;
            continue;
        }
        // Raw line breaks only lay out the markup; those of the text come from \par and its like,
        // or from an escaped line break.
        if (c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        if (c != '\\') {
            emitByte(c);
            ++i;
            continue;
        }
        // Control word or symbol.
        ++i;
        if (i >= bytes.size()) break;
        const char s = bytes[i];
        // The cast is needed because std::isalpha is undefined for negative values, which bytes
        // from 0x80 up have where char is signed.
        if (!std::isalpha(static_cast<unsigned char>(s))) {
            ++i;
            switch (s) {
            case '\'': {
                if (i + 2 <= bytes.size()) {
                    const std::string hex(bytes.substr(i, 2));
                    i += 2;
                    char* end = nullptr;
                    const long value = std::strtol(hex.c_str(), &end, 16);
                    // Both characters must be consumed: \'e4 gives 228, "ä" in windows-1252, while
                    // \'4g stops after the 4 and adds nothing. Either way both are passed over.
                    if (end == hex.c_str() + 2) emitEscapedByte(static_cast<char>(value));
                }
                break;
            }
            case '*':
                // In a group too deep for the stack, back() is the state of a group further out,
                // and marking that one would lose the text after the deep group. The check before
                // the control words below has the same reason.
                if (tooDeep == 0) stack.back().skip = true;
                break;
            case '~':
                emitText("\xC2\xA0");
                break;
            case '_':
                emitText("\xE2\x80\x91");
                break;
            case '-':
                break; // optional hyphen
            case '\n':
            case '\r':
                // A backslash before CR LF gives one line break: the CR is taken here, and the LF
                // is then dropped as a raw line break.
                emitText("\n");
                break;
            default:
                emitByte(s);
                break; // \\ \{ \} and other literal symbols
            }
            continue;
        }
        std::size_t wordStart = i;
        while (i < bytes.size() && std::isalpha(static_cast<unsigned char>(bytes[i]))) ++i;
        const std::string_view word = bytes.substr(wordStart, i - wordStart);
        std::optional<long> parameter;
        std::size_t numberStart = i;
        if (i < bytes.size() && (bytes[i] == '-' || std::isdigit(static_cast<unsigned char>(bytes[i])))) {
            ++i;
            while (i < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[i])) && i - numberStart < 10) ++i;
            parameter = std::strtol(std::string(bytes.substr(numberStart, i - numberStart)).c_str(), nullptr, 10);
        }
        // One space after a control word ends it and is no text; a second one is kept.
        if (i < bytes.size() && bytes[i] == ' ') ++i;
        if (first) {
            first = false;
            // The test at the top also lets longer words through, such as "\rtfx". For \rtf1 the
            // word is "rtf" and the parameter 1.
            if (word != "rtf") return std::nullopt;
            continue;
        }
        if (tooDeep > 0) continue; // inside a skipped group nothing takes effect
        if (skippedDestination(word)) {
            // Groups opened later inside this one copy the flag, so the destination is skipped
            // with all its nested groups.
            stack.back().skip = true;
        } else if (word == "par" || word == "line" || word == "row" || word == "sect" || word == "page") {
            emitText("\n");
        } else if (word == "tab" || word == "cell") {
            emitText("\t");
        } else if (word == "emdash") {
            emitText("\xE2\x80\x94");
        } else if (word == "endash") {
            emitText("\xE2\x80\x93");
        } else if (word == "bullet") {
            emitText("\xE2\x80\xA2");
        } else if (word == "lquote") {
            emitText("\xE2\x80\x98");
        } else if (word == "rquote") {
            emitText("\xE2\x80\x99");
        } else if (word == "ldblquote") {
            emitText("\xE2\x80\x9C");
        } else if (word == "rdblquote") {
            emitText("\xE2\x80\x9D");
        } else if (word == "uc" && parameter) {
            stack.back().unicodeSkip = static_cast<int>(std::max(0L, *parameter));
        } else if (word == "u" && parameter) {
            long value = *parameter;
            if (value < 0) value += 65536;
            if (!skipping() && value != 0) {
                flush();
                ula::appendUtf8(out, static_cast<char32_t>(value));
            }
            // Set even when the character itself was skipped or zero, as its fallback follows in
            // the markup all the same.
            skipFallback = stack.back().unicodeSkip;
        } else if (word == "ansicpg" && parameter) {
            // The bytes gathered so far were written under the old code page. The page is no part
            // of RtfState, so a change outlasts its group.
            flush();
            codePage = "windows-" + std::to_string(*parameter);
        } else if (word == "mac") {
            flush();
            codePage = "macintosh";
        } else if (word == "fs" && parameter && !fontSizeSeen && *parameter > 0) {
            fontSizeSeen = true;
            // \fs counts half points: \fs23 is 11.5 pt.
            fontSize = static_cast<double>(*parameter) / 2.0;
        }
    }
    flush();
    // Surrogate pairs written as two \uN escapes come out as two U+FFFD here;
    // they are rare in RTF from word processors.
    return textOrNothing(std::move(out), fontSize);
}

// `package` stays the caller's descriptor and isn't closed here.
std::optional<AttributedText> readRtfd(int package) {
    // The text itself, never what a link in the package leads to.
    const platform::UniqueFd file(
        ::openat(package, "TXT.rtf", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    // O_NONBLOCK keeps the open from waiting when TXT.rtf is a pipe without a writer. The type is
    // then checked on the open descriptor, so it is that of the very file that is read.
    struct stat status {};
    if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    // The size limit of text documents applies to the text inside the package too.
    std::string bytes;
    if (!platform::readWhole(file.get(), bytes, maxRtfdTextBytes)) return std::nullopt;
    return readRtf(bytes);
}

// The byte order mark decides: UTF-16 bytes keep theirs, since ICU's "UTF-16" converter takes the
// byte order from it and drops it, while the UTF-8 mark is cut off here. UTF-16 without a mark can
// pass as UTF-8, as "Hi" in 48 00 69 00 does, but its NULs make textOrNothing refuse it.
std::optional<AttributedText> readPlainText(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF"))
        bytes.remove_prefix(3);
    else if (bytes.starts_with("\xFF\xFE"))
        return textOrNothing(decode(bytes, "UTF-16"), plainTextFontSize);
    else if (bytes.starts_with("\xFE\xFF"))
        return textOrNothing(decode(bytes, "UTF-16"), plainTextFontSize);
    if (!validUtf8(bytes)) return std::nullopt;
    return textOrNothing(std::string(bytes), plainTextFontSize);
}

std::optional<AttributedText> readDetectedEncoding(std::string_view bytes) {
    // Nothing can be detected in no bytes, yet an empty file is a valid empty text.
    if (bytes.empty()) return textOrNothing(std::string(), plainTextFontSize);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCharsetDetector, decltype(&ucsdet_close)> detector(ucsdet_open(&status), &ucsdet_close);
    if (U_FAILURE(status)) return std::nullopt;
    // The detector keeps a pointer to the bytes, not a copy. The match and its name belong to the
    // detector, so it has to live until decode has used the name.
    ucsdet_setText(detector.get(), bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    const UCharsetMatch* match = ucsdet_detect(detector.get(), &status);
    if (U_FAILURE(status) || !match) return std::nullopt;
    const char* name = ucsdet_getName(match, &status);
    if (U_FAILURE(status) || !name) return std::nullopt;
    // The best match is only a guess; the strict decode refuses the text when the bytes don't fit
    // it.
    return textOrNothing(decode(bytes, name), plainTextFontSize);
}

} // namespace trovix::processing::internal
