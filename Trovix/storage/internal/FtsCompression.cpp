// Deflated texts in the full-text table (format in the header).
#include "Trovix/storage/internal/FtsCompression.hpp"

#include <libdeflate.h>
#include <sqlite3.h>
#include <zlib.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace trovix::storage::internal {

namespace {

constexpr char deflatedMarker = 'z';
// Inflating grows a buffer up to this many times the blob before giving up:
// deflate does not shrink text beyond it, so a larger result is no text of ours.
constexpr std::size_t mostInflation = 1032;
// Deflate's window sizes (512 bytes to 32 KB), and the bytes of the window it
// keeps for look-ahead, which no match reaches back into.
constexpr int minWindowBits = 9;
constexpr int maxWindowBits = 15;
constexpr std::size_t deflateLookahead = 262;

void compressValue(sqlite3_context* context, int, sqlite3_value** values) {
    sqlite3_value* value = values[0];
    if (sqlite3_value_type(value) == SQLITE_TEXT) {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
        const std::string stored = deflatedText(std::string_view(bytes, sqlite3_value_bytes(value)));
        if (!stored.empty()) {
            sqlite3_result_blob64(context, stored.data(), stored.size(), SQLITE_TRANSIENT);
            return;
        }
    }
    sqlite3_result_value(context, value);
}

/// A thread's buffer for inflated texts. It keeps the size the largest text
/// needed (up to keptBytes), so that a text is inflated once and not again
/// into a larger buffer.
std::vector<char>& inflateBuffer() {
    thread_local std::vector<char> buffer;
    return buffer;
}
constexpr std::size_t keptBytes = 1 << 20;

/// Inflates a stored blob into inflateBuffer(); its size, or nothing when the
/// blob is no deflated text. The buffer starts at four times the blob (prose
/// deflates to about a third) and doubles while it is short, up to the most
/// deflate can shrink a text.
std::optional<std::size_t> inflateIntoBuffer(std::string_view blob) {
    if (blob.size() < 2 || blob[0] != deflatedMarker) return std::nullopt;
    // One decompressor per thread: making one costs more than a short text.
    // One that could not be made is asked for again at the next text.
    thread_local std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> decompressor(
        nullptr, &libdeflate_free_decompressor);
    if (!decompressor) decompressor.reset(libdeflate_alloc_decompressor());
    if (!decompressor) return std::nullopt;
    auto& buffer = inflateBuffer();
    const std::size_t bound = blob.size() * mostInflation;
    std::size_t capacity = std::max({buffer.size(), blob.size() * 4, std::size_t{1024}});
    for (;; capacity *= 2) {
        if (buffer.size() < capacity) buffer.resize(capacity);
        std::size_t produced = 0;
        const auto result = libdeflate_zlib_decompress(decompressor.get(), blob.data() + 1, blob.size() - 1,
                                                       buffer.data(), buffer.size(), &produced);
        if (result == LIBDEFLATE_SUCCESS) return produced;
        if (result != LIBDEFLATE_INSUFFICIENT_SPACE || buffer.size() >= bound) return std::nullopt;
    }
}

/// Gives a buffer that one large text grew back, after that text was used.
void trimInflateBuffer() {
    auto& buffer = inflateBuffer();
    if (buffer.size() > keptBytes) {
        buffer.resize(keptBytes);
        buffer.shrink_to_fit();
    }
}

void uncompressValue(sqlite3_context* context, int, sqlite3_value** values) {
    sqlite3_value* value = values[0];
    if (sqlite3_value_type(value) != SQLITE_BLOB) {
        sqlite3_result_value(context, value);
        return;
    }
    const auto* bytes = static_cast<const char*>(sqlite3_value_blob(value));
    const auto size = inflateIntoBuffer(std::string_view(bytes, static_cast<std::size_t>(sqlite3_value_bytes(value))));
    if (size) sqlite3_result_text64(context, inflateBuffer().data(), *size, SQLITE_TRANSIENT, SQLITE_UTF8);
    else sqlite3_result_text(context, "", 0, SQLITE_STATIC);
    trimInflateBuffer();
}

int registerOnConnection(sqlite3* db, char**, const struct sqlite3_api_routines*) {
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    int result = sqlite3_create_function(db, ftsCompressFunction.data(), 1, flags, nullptr, compressValue, nullptr,
                                         nullptr);
    if (result == SQLITE_OK)
        result = sqlite3_create_function(db, ftsUncompressFunction.data(), 1, flags, nullptr, uncompressValue,
                                         nullptr, nullptr);
    return result;
}

} // namespace

std::string ftsCompressionOptions() {
    return "compress=" + std::string(ftsCompressFunction) + ", uncompress=" + std::string(ftsUncompressFunction);
}

bool registerFtsCompression() {
    return sqlite3_auto_extension(reinterpret_cast<void (*)()>(registerOnConnection)) == SQLITE_OK;
}

std::string deflatedText(std::string_view text) {
    if (text.size() < compressMinBytes || text.size() > std::numeric_limits<uInt>::max() / 2) return {};
    // A window and hash table sized to the text instead of deflate's 32 KB
    // window and 64 K hash heads: a short text deflates the same, and the
    // stream's set-up no longer costs more than the text (most texts are a
    // few KB, and deflate clears its whole hash table for each one). The
    // window size is in the stream's header, so every reader inflates it.
    int windowBits = minWindowBits;
    while (windowBits < maxWindowBits && (std::size_t{1} << windowBits) < text.size() + deflateLookahead) ++windowBits;
    const int memoryLevel = std::clamp(windowBits - 6, 1, MAX_MEM_LEVEL);
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, memoryLevel, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    std::string stored(1 + deflateBound(&stream, text.size()), '\0');
    stored[0] = deflatedMarker;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(stored.data() + 1);
    stream.avail_out = static_cast<uInt>(stored.size() - 1);
    const int status = deflate(&stream, Z_FINISH);
    const std::size_t size = stream.total_out;
    deflateEnd(&stream);
    if (status != Z_STREAM_END || 1 + size >= text.size()) return {};
    stored.resize(1 + size);
    return stored;
}

bool inflatedText(std::string_view blob, std::string& text) {
    const auto size = inflateIntoBuffer(blob);
    if (size) text.assign(inflateBuffer().data(), *size);
    trimInflateBuffer();
    return size.has_value();
}

} // namespace trovix::storage::internal
