/*
 * Turns each sync server operation into an HTTP request, and the reply into a typed record or an
 * exception. Folder operations start in folderRequest, which checks the id and adds the token;
 * sendForRecord then sends, checks the status and decodes the body, in that order. File uploads
 * first copy the file into a temporary multipart body in sendFileUpload. Downloads go around
 * send() and run their own retries and redirects in downloadInto. Calls pass nothing on to each
 * other; what they share is the base address fixed at construction.
 */
#include "Trovix/mobile/FileSyncClient.hpp"

#include "OrvEndpoints/OrvEndpoints.hpp"
#include "Platform/DirectoryHandles.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Scheduler.hpp"
#include "UlaTools/Dispatch.hpp"
#include "UlaTools/Uuid.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace trovix::mobile {
namespace {

using platform::http::Request;
using platform::http::Response;
using Json = nlohmann::json;

// Used both as the limit for a request and as its idle limit.
constexpr double syncRequestTimeoutSeconds = 300;
// A large upload or download may take longer than the request limit as long
// as it keeps moving at least this fast.
constexpr double syncMinimumBytesPerSecond = 16 * 1024;
// The longest Retry-After this program waits; a larger, infinite or unreadable
// value from the server must not stall a session for days.
constexpr double maxRetryAfterSeconds = 3600;
// Bodies below this size are sent as they are; one of exactly 4096 bytes is compressed.
constexpr std::size_t syncGzipThresholdBytes = 4096;
constexpr std::size_t syncCopyBufferBytes = 65536;

// The lambda takes unsigned char because tolower is undefined for negative values, which bytes
// above 0x7F would be where char is signed.
std::string syncLowerText(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// The id goes into the URL path unescaped, so text such as "12/../3" must not get through. It is
// returned unchanged so that the check can stand inside the expression that builds the path.
std::string checkedSyncFolderId(const std::string& folderId) {
    if (!isServerFolderId(folderId)) throw FileSyncRefused("the folder id is not a decimal number");
    return folderId;
}

// A CR or LF in a value would end the header line and start another. Tabs are refused as well,
// while bytes from 0x80 up pass; with a signed char they would be negative and fail the "< 0x20"
// test.
void checkSyncHeaderValue(const std::string& name, const std::string& value) {
    for (unsigned char c : value)
        if (c < 0x20 || c == 0x7F) throw FileSyncRefused("the value for " + name + " holds a control character");
}

void addSyncHeader(Request& request, const std::string& name, const std::string& value) {
    checkSyncHeaderValue(name, value);
    request.headers.emplace_back(name, value);
}

void setSyncJsonBody(Request& request, const Json& body) {
    request.headers.emplace_back("Content-Type", "application/json");
    // dump() throws on text that is not valid UTF-8, so such a value fails before anything is
    // sent.
    request.body = {body.dump()};
}

// Reads errno, so it must be called right after the failing call. Where no system call failed, the
// caller sets errno first; EIO stands in when it is 0.
[[noreturn]] void throwSyncFileError(const std::string& what, const std::filesystem::path& path) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(errno ? errno : EIO, std::generic_category()));
}

// extension() keeps its dot, which substr(1) removes: "scan.PDF" asks for the type of "PDF". The
// guard keeps substr(1) off an empty string, where it would throw. The empty line at the end
// separates the part's headers from the file's bytes.
std::string syncMultipartHead(const std::string& boundary, const std::filesystem::path& file) {
    const std::string extension = file.extension().string();
    return "--" + boundary + "\r\n" + "Content-Disposition: form-data; name=\"file\"; filename=\"" +
           platform::http::quotedParameterText(file.filename().string()) + "\"\r\n" +
           "Content-Type: " + mimeTypeForPathExtension(extension.empty() ? extension : extension.substr(1)) +
           "\r\n\r\n";
}

// The leading line break belongs to the delimiter and not to the file; the two dashes at the end
// close the whole body.
std::string syncMultipartTail(const std::string& boundary) {
    return "\r\n--" + boundary + "--\r\n";
}

/// The one-part multipart body of an upload of `source` (open, read from its
/// start), named after `file`, written to an unnamed file of the private
/// temporary folder: a large file never sits in memory, and nothing stays
/// behind. Throws when the file can't be read whole, or changes size while it
/// is read, before anything is sent.
platform::UniqueFd syncMultipartBody(int source, const std::filesystem::path& file, const std::string& boundary) {
    // Asks the open descriptor and not the path, so the size and type belong to the very file that
    // is read below.
    struct stat info {};
    if (::fstat(source, &info) != 0) throwSyncFileError("cannot read the file to upload", file);
    if (!S_ISREG(info.st_mode)) {
        // fstat succeeded, so errno says nothing about this refusal and is set by hand.
        errno = EINVAL;
        throwSyncFileError("the file to upload is not a regular file", file);
    }
    const auto temporaryFolder = platform::paths::privateTempDir();
    platform::UniqueFd body = platform::createUnnamed(temporaryFolder);
    if (!body || !platform::writeAll(body.get(), syncMultipartHead(boundary, file)))
        throwSyncFileError("cannot write the upload's body", temporaryFolder);
    std::vector<char> buffer(syncCopyBufferBytes);
    std::uint64_t copied = 0;
    for (;;) {
        // Short reads are fine, an interrupted one is repeated, and 0 marks the end of the file.
        const ssize_t n = ::read(source, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throwSyncFileError("reading the file to upload failed part-way", file);
        if (n == 0) break;
        if (!platform::writeAll(body.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n))))
            throwSyncFileError("cannot write the upload's body", temporaryFolder);
        copied += static_cast<std::uint64_t>(n);
    }
    // A file of 100000 bytes is read as 65536 + 34464 and passes; if it shrinks so that the second
    // read gives 34000, the sum is 99536 and the upload is given up. Growth is caught the same
    // way.
    if (copied != static_cast<std::uint64_t>(info.st_size)) {
        errno = EAGAIN;
        throwSyncFileError("the file to upload changed size while it was read", file);
    }
    if (!platform::writeAll(body.get(), syncMultipartTail(boundary)))
        throwSyncFileError("cannot write the upload's body", temporaryFolder);
    return body;
}

// Returns nothing when the text is no number, so that the caller can try the date form. Otherwise
// the result lies in 0 to 3600: "120" gives 120, "1.5e2" gives 150, "-5" and "nan" give 0, "7200"
// and "inf" give 3600.
std::optional<double> parseRetryAfterNumber(std::string_view text) {
    std::string_view digits = text;
    // from_chars takes no leading '+', so the sign is removed here and a minus is applied at the
    // end. A second sign, as in "+-5", fails the digit check.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    const std::string lower = syncLowerText(digits);
    const bool special = lower == "nan" || lower == "inf" || lower == "infinity";
    if (!special) {
        // Decimal digits with an optional fraction and exponent, nothing else
        // (from_chars alone would also take hexadecimal forms).
        std::size_t i = 0, mantissa = 0;
        while (i < digits.size() && std::isdigit(static_cast<unsigned char>(digits[i]))) ++i, ++mantissa;
        if (i < digits.size() && digits[i] == '.')
            for (++i; i < digits.size() && std::isdigit(static_cast<unsigned char>(digits[i])); ++i) ++mantissa;
        // At least one digit is needed before or after the point: ".5" passes, "." and "e5" don't.
        if (mantissa == 0) return std::nullopt;
        if (i < digits.size() && (digits[i] == 'e' || digits[i] == 'E')) {
            ++i;
            if (i < digits.size() && (digits[i] == '+' || digits[i] == '-')) ++i;
            const std::size_t start = i;
            while (i < digits.size() && std::isdigit(static_cast<unsigned char>(digits[i]))) ++i;
            // An exponent needs digits of its own, so "5e" and "5e+" are refused.
            if (i == start) return std::nullopt;
        }
        if (i != digits.size()) return std::nullopt;
    }
    double value = 0;
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (result.ptr != digits.data() + digits.size()) return std::nullopt;
    // Out of range, from_chars leaves `value` untouched, so it is set from the exponent's sign:
    // "1e999" ends as 3600, "1e-999" as 0.
    if (result.ec == std::errc::result_out_of_range) // a huge exponent is clamped below, a tiny one is 0
        value = lower.find("e-") == std::string::npos ? HUGE_VAL : 0.0;
    if (text.front() == '-') value = -value;
    // NaN needs its own test because every comparison with it is false.
    if (std::isnan(value) || value < 0) return 0.0;
    return std::min(value, maxRetryAfterSeconds);
}

/// Seconds since 1970 of an HTTP date, of any year: counted in seconds, a date
/// far off makes no instant the clock can't hold.
std::optional<std::int64_t> parseRetryAfterDate(const std::string& text) {
    static constexpr std::array<const char*, 7> days{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // "EEE, dd MMM yyyy HH:mm:ss GMT": fixed widths, so every position is checked.
    if (text.size() != 29 || text.compare(3, 2, ", ") != 0 || text[7] != ' ' || text[11] != ' ' || text[16] != ' ' ||
        text[19] != ':' || text[22] != ':' || text.compare(25, 4, " GMT") != 0)
        return std::nullopt;
    // The weekday must be one of the seven names but is not compared with the date.
    if (std::find_if(days.begin(), days.end(), [&](const char* d) { return text.compare(0, 3, d) == 0; }) == days.end())
        return std::nullopt;
    // The position in the list is also the month number that tm_mon needs, counted from 0.
    const auto month =
        std::find_if(months.begin(), months.end(), [&](const char* m) { return text.compare(8, 3, m) == 0; });
    if (month == months.end()) return std::nullopt;
    // Reads exactly `width` characters; the length check above keeps that inside the text.
    // from_chars would accept "-1" as two characters, so the first one must be a digit, and the
    // end pointer rejects "1 ".
    auto number = [&](std::size_t at, std::size_t width) -> std::optional<int> {
        int value = 0;
        const auto result = std::from_chars(text.data() + at, text.data() + at + width, value);
        if (result.ec != std::errc() || result.ptr != text.data() + at + width ||
            !std::isdigit(static_cast<unsigned char>(text[at])))
            return std::nullopt;
        return value;
    };
    const auto day = number(5, 2), year = number(12, 4), hour = number(17, 2), minute = number(20, 2),
               second = number(23, 2);
    // Second 60 is allowed for leap seconds; timegm carries it over, so 23:59:60 becomes 00:00:00
    // of the next day.
    if (!day || !year || !hour || !minute || !second || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 ||
        *second > 60)
        return std::nullopt;
    std::tm tm{};
    // tm_year counts from 1900, so 2030 is stored as 130.
    tm.tm_year = *year - 1900;
    tm.tm_mon = static_cast<int>(month - months.begin());
    tm.tm_mday = *day;
    tm.tm_hour = *hour;
    tm.tm_min = *minute;
    tm.tm_sec = *second;
    // timegm reads the fields as UTC, where mktime would apply this computer's time zone and shift
    // the wait by hours.
    return static_cast<std::int64_t>(timegm(&tm));
}

} // namespace

// Accepts what fits a signed 64-bit decimal with at most one sign: "42", "+42" and "-42" pass; "",
// "+-42", "42a" and "9223372036854775808" don't. The '+' is cut off because from_chars refuses it,
// and after it a '-' is no longer skipped.
bool isServerFolderId(std::string_view text) {
    const bool plus = !text.empty() && text.front() == '+';
    if (plus) text.remove_prefix(1);
    const std::string_view digits = !plus && !text.empty() && text.front() == '-' ? text.substr(1) : text;
    if (digits.empty() || !std::isdigit(static_cast<unsigned char>(digits.front()))) return false;
    std::int64_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// Expects the extension without its dot, in any case. An empty or unknown one gets the general
// binary type.
std::string mimeTypeForPathExtension(std::string_view extension) {
    const std::string lower = syncLowerText(extension);
    if (lower == "pdf") return "application/pdf";
    if (lower == "jpg" || lower == "jpeg") return "image/jpeg";
    if (lower == "png") return "image/png";
    if (lower == "heic") return "image/heic";
    if (lower == "tiff" || lower == "tif") return "image/tiff";
    return "application/octet-stream";
}

// Compresses in one step and builds the gzip frame by hand around a raw deflate stream. Each
// failure returns nothing, and applyGzipBody then sends the body uncompressed.
std::optional<std::string> gzipCompress(std::string_view data) {
    // zlib counts in uInt. Half its range leaves room for the larger output capacity below, which
    // must fit the same type.
    if (data.size() > std::numeric_limits<uInt>::max() / 2) return std::nullopt;
    z_stream stream{};
    // Negative window bits ask for raw deflate without zlib's own header and checksum, which would
    // not belong inside a gzip frame.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::nullopt;
    static constexpr unsigned char header[10] = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF};
    std::string out(reinterpret_cast<const char*>(header), sizeof header);
    // Leaves room for data that doesn't shrink: 10000 bytes get 10000 + 100 + 64 = 10164. If that
    // were too little, deflate would not report the end of the stream and the result would be
    // dropped.
    const std::size_t capacity = data.size() + data.size() / 100 + 64;
    out.resize(sizeof header + capacity);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + sizeof header);
    stream.avail_out = static_cast<uInt>(capacity);
    // Z_FINISH with the whole input and output at hand makes a single call enough.
    const int rc = deflate(&stream, Z_FINISH);
    const std::size_t produced = stream.total_out;
    deflateEnd(&stream);
    if (rc != Z_STREAM_END || produced == 0) return std::nullopt;
    // Cuts off the unused capacity, so that the trailer follows directly after the compressed
    // bytes.
    out.resize(sizeof header + produced);
    // The checksum covers the uncompressed data; the inner call only supplies the start value.
    const auto crc =
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    const auto length = static_cast<std::uint32_t>(data.size());
    // The trailer is the checksum and then the length, lowest byte first: a length of 10000
    // (0x2710) is written as 10 27 00 00 in hexadecimal.
    for (std::uint32_t word : {static_cast<std::uint32_t>(crc), length})
        for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((word >> shift) & 0xFF);
    return out;
}

FileSyncClient::FileSyncClient() : base(orv::OrvEndpoints::syncServerBaseUrl()) {}

// An address in which urlHost finds no host is replaced by the one from the settings.
FileSyncClient::FileSyncClient(const std::string& baseURL, const platform::SettingsStore& settings)
    : base(orv::urlHost(baseURL) ? baseURL : orv::OrvEndpoints::syncServerBaseUrl(settings)) {}

Request FileSyncClient::makeRequest(const std::string& path, const std::string& method) const {
    const auto first = base.find_first_not_of('/');
    const auto last = base.find_last_not_of('/');
    const std::string stripped = first == std::string::npos ? std::string() : base.substr(first, last - first + 1);
    Request request;
    request.url = orv::urlHost(stripped + path) ? stripped + path : base;
    request.method = method;
    request.timeoutSeconds = syncRequestTimeoutSeconds;
    request.idleTimeoutSeconds = syncRequestTimeoutSeconds;
    request.minimumBytesPerSecond = syncMinimumBytesPerSecond;
    request.maxBodyBytes = maxJsonBodyBytes;
    return request;
}

// Only 200 and 201 pass. Statuses that callers tell apart get their own case; the rest, such as
// 409 or 500, become a serverError that carries the number, and a value outside 100 to 999 counts
// as no valid reply.
void FileSyncClient::validate(const Response& response) {
    switch (response.status) {
    case 200:
    case 201:
        return;
    case 401:
        throw FileSyncError(FileSyncErrorCase::unauthorized);
    case 403:
        throw FileSyncError(FileSyncErrorCase::forbidden);
    case 404:
        throw FileSyncError(FileSyncErrorCase::notFound);
    case 410:
        throw FileSyncError(FileSyncErrorCase::gone);
    case 413:
        throw FileSyncError(FileSyncErrorCase::fileTooLarge);
    case 422:
        throw FileSyncError(FileSyncErrorCase::validationError);
    case 429:
        // The header is turned into seconds here, while a date in it can still be compared with
        // the time of arrival.
        throw FileSyncError::rateLimited(parseRetryAfter(response.header("retry-after")));
    default:
        break;
    }
    if (response.status < 100 || response.status > 999) throw FileSyncError(FileSyncErrorCase::invalidResponse);
    throw FileSyncError::serverError(static_cast<int>(response.status));
}

// Tries a number first, then a date measured against `now`: a date 90 s ahead gives 90, one in the
// past 0, one two hours ahead 3600. A missing, blank or unreadable header gives nothing, which
// leaves the default wait to the caller.
std::optional<double> FileSyncClient::parseRetryAfter(const std::optional<std::string>& header,
                                                      platform::WallTime now) {
    if (!header) return std::nullopt;
    const auto begin = header->find_first_not_of(" \t");
    if (begin == std::string::npos) return std::nullopt;
    const auto end = header->find_last_not_of(" \t");
    const std::string text = header->substr(begin, end - begin + 1);
    if (auto number = parseRetryAfterNumber(text)) return number;
    if (const auto date = parseRetryAfterDate(text)) {
        const double seconds =
            static_cast<double>(*date) - std::chrono::duration<double>(now.time_since_epoch()).count();
        return std::clamp(seconds, 0.0, maxRetryAfterSeconds);
    }
    return std::nullopt;
}

// Uses wall time, because the date form names a calendar instant that a monotonic clock can't be
// compared with.
std::optional<double> FileSyncClient::parseRetryAfter(const std::optional<std::string>& header) {
    return parseRetryAfter(header, platform::Scheduler::shared().clock().wallNow());
}

// Adds Content-Encoding only when the returned body really is compressed, so the header and the
// body always agree. The caller must put the returned string into the same request.
std::string FileSyncClient::applyGzipBody(std::string body, Request& request) {
    if (body.size() < syncGzipThresholdBytes) return body;
    auto compressed = gzipCompress(body);
    if (!compressed) return body;
    request.headers.emplace_back("Content-Encoding", "gzip");
    return std::move(*compressed);
}

// Throws FileSyncRefused for a bad id or token before anything is sent. `rest` is appended as it
// is, so it must be empty or start with a slash, and callers must check any text they put into it.
Request FileSyncClient::folderRequest(const std::string& folderId, const std::string& folderToken,
                                      const std::string& rest, const std::string& method) const {
    auto request = makeRequest("/sync/folders/" + checkedSyncFolderId(folderId) + rest, method);
    addSyncHeader(request, "X-Folder-Token", folderToken);
    return request;
}

Response FileSyncClient::send(const Request& request) const {
    // Tested before sending because the request may carry the folder token, which must not cross a
    // network unencrypted.
    if (!platform::http::isSecureOrLoopback(request.url))
        throw FileSyncRefused("the sync server address is neither https nor http to this computer");
    // Covers headers that were added directly to the list without addSyncHeader.
    for (const auto& [name, value] : request.headers) checkSyncHeaderValue(name, value);
    return platform::http::send(request);
}

// The status is checked before decoding, since an error reply need not hold a Record. The
// template's body is visible only in this source file, so its uses belong here too.
template <typename Record> Record FileSyncClient::sendForRecord(const Request& request) const {
    const auto response = send(request);
    validate(response);
    return decodeSyncRecord<Record>(response.body);
}

// There is no folder id or token yet, so this starts from makeRequest. Unset options are left out
// of the body and not sent as null.
CreateFolderResponse FileSyncClient::createFolder(const std::string& name, std::optional<std::int64_t> ownerId,
                                                  const std::optional<std::string>& sourceDeviceName) const {
    auto request = makeRequest("/sync/folders", "POST");
    Json body{{"name", name}};
    if (ownerId) body["owner_id"] = *ownerId;
    if (sourceDeviceName) body["source_device_name"] = *sourceDeviceName;
    setSyncJsonBody(request, body);
    return sendForRecord<CreateFolderResponse>(request);
}

DeleteFolderResponse FileSyncClient::deleteFolder(const std::string& folderId, const std::string& folderToken) const {
    return sendForRecord<DeleteFolderResponse>(folderRequest(folderId, folderToken, "", "DELETE"));
}

FileListResponse FileSyncClient::listFiles(const std::string& folderId, const std::string& folderToken,
                                           const std::optional<std::string>& source) const {
    std::string rest = "/files";
    if (source) {
        // The word goes into the query unescaped, so only letters, digits, '_' and '-' are let
        // through. Empty text needs its own test because all_of is true for it.
        const bool plainWord = !source->empty() && std::all_of(source->begin(), source->end(), [](unsigned char c) {
            return std::isalnum(c) || c == '_' || c == '-';
        });
        if (!plainWord) throw FileSyncRefused("the listing's source is not a plain word");
        rest += "?source=" + *source;
    }
    return sendForRecord<FileListResponse>(folderRequest(folderId, folderToken, rest, "GET"));
}

DownloadURLResponse FileSyncClient::downloadURL(const std::string& folderId, const std::string& folderToken,
                                                std::int64_t fileId) const {
    return sendForRecord<DownloadURLResponse>(
        folderRequest(folderId, folderToken, "/files/" + std::to_string(fileId) + "/url", "GET"));
}

PairedDeviceListResponse FileSyncClient::listDevices(const std::string& folderId,
                                                     const std::string& folderToken) const {
    return sendForRecord<PairedDeviceListResponse>(folderRequest(folderId, folderToken, "/devices", "GET"));
}

// Only the status matters; the reply's body is not decoded.
void FileSyncClient::removeDevice(const std::string& folderId, const std::string& folderToken,
                                  std::int64_t deviceId) const {
    validate(send(folderRequest(folderId, folderToken, "/devices/" + std::to_string(deviceId), "DELETE")));
}

// The folder id and token travel in the JSON body next to the code, not in the path and header as
// in folderRequest.
PairConfirmResponse FileSyncClient::confirmPairing(const std::string& code, const std::string& folderId,
                                                   const std::string& folderToken) const {
    auto request = makeRequest("/sync/pair/confirm", "POST");
    setSyncJsonBody(request, PairConfirmRequest{code, folderId, folderToken}.toJson());
    return sendForRecord<PairConfirmResponse>(request);
}

ContentUploadResponse FileSyncClient::uploadFileContent(const std::string& folderId, const std::string& folderToken,
                                                        std::int64_t fileId, const std::filesystem::path& file) const {
    // The file the phone asked for, never what a link put in its place leads to.
    return sendFileUpload(folderRequest(folderId, folderToken, "/files/" + std::to_string(fileId) + "/content", "PUT"),
                          file, O_NOFOLLOW);
}

// Works on a descriptor the caller opened and still has to close. It is rewound first, which fails
// for a pipe, and is left at the end of the file after the copy. `name` serves only for the
// multipart file name, its type and the error messages.
ContentUploadResponse FileSyncClient::uploadFileContent(const std::string& folderId, const std::string& folderToken,
                                                        std::int64_t fileId, int file,
                                                        const std::filesystem::path& name) const {
    if (::lseek(file, 0, SEEK_SET) != 0) throwSyncFileError("cannot read the file to upload", name);
    return sendFileUpload(folderRequest(folderId, folderToken, "/files/" + std::to_string(fileId) + "/content", "PUT"),
                          file, name);
}

PendingFileRequestListResponse FileSyncClient::pendingFileRequests(const std::string& folderId,
                                                                   const std::string& folderToken) const {
    return sendForRecord<PendingFileRequestListResponse>(
        folderRequest(folderId, folderToken, "/file-requests?status=pending", "GET"));
}

UpdateFileRequestResponse FileSyncClient::updateFileRequest(const std::string& folderId, const std::string& folderToken,
                                                            std::int64_t requestId, const std::string& status) const {
    auto request = folderRequest(folderId, folderToken, "/file-requests/" + std::to_string(requestId), "PUT");
    setSyncJsonBody(request, UpdateFileRequestRequest{status}.toJson());
    return sendForRecord<UpdateFileRequestResponse>(request);
}

StructureUploadResponse FileSyncClient::putStructure(const std::string& folderId, const std::string& folderToken,
                                                     const std::vector<StructureFileEntry>& files) const {
    auto request = folderRequest(folderId, folderToken, "/structure", "PUT");
    // Made an array explicitly, so that an empty folder sends [] and not null.
    Json entries = Json::array();
    for (const auto& entry : files) entries.push_back(entry.toJson());
    request.headers.emplace_back("Content-Type", "application/json");
    // applyGzipBody may add a header to the request whose body it returns, which is why
    // setSyncJsonBody is not used here.
    request.body = {applyGzipBody(Json{{"files", entries}}.dump(), request)};
    return sendForRecord<StructureUploadResponse>(request);
}

StructureResponse FileSyncClient::getStructure(const std::string& folderId, const std::string& folderToken) const {
    return sendForRecord<StructureResponse>(folderRequest(folderId, folderToken, "/structure", "GET"));
}

// Returns the ETag without its surrounding quotes ("\"a1\"" gives a1), or empty text when there is
// none. uploadOne uses it as a probe: a 410 thrown here means that the folder itself is gone.
std::string FileSyncClient::headStructure(const std::string& folderId, const std::string& folderToken) const {
    const auto response = send(folderRequest(folderId, folderToken, "/structure", "HEAD"));
    switch (response.status) {
    case 401:
        throw FileSyncError(FileSyncErrorCase::unauthorized);
    case 403:
        throw FileSyncError(FileSyncErrorCase::forbidden);
    case 404:
        throw FileSyncError(FileSyncErrorCase::notFound);
    case 410:
        throw FileSyncError(FileSyncErrorCase::gone);
    default:
        break;
    }
    if (response.status < 100) throw FileSyncError(FileSyncErrorCase::invalidResponse);
    std::string etag = response.header("etag").value_or("");
    const auto first = etag.find_first_not_of('"');
    if (first == std::string::npos) return "";
    return etag.substr(first, etag.find_last_not_of('"') - first + 1);
}

// Writes under a hidden temporary name in the destination's own folder and renames at the end, so
// a failed download leaves an existing file as it was. The random part of the name keeps parallel
// downloads of one file apart.
void FileSyncClient::downloadFile(const std::string& address, const std::filesystem::path& destination, int maxRetries,
                                  double delaySeconds, std::optional<std::int64_t> announcedSize,
                                  std::stop_token stop) const {
    // Refuses a bad address before any folder is created; downloadInto repeats the test because it
    // can also be called directly.
    if (!platform::http::isSecureOrLoopback(address))
        throw FileSyncRefused("the download address is neither https nor http to this computer");
    const auto folder = destination.parent_path();
    std::filesystem::create_directories(folder);
    const platform::UniqueFd directory = platform::openDirectory(folder);
    if (!directory) throwSyncFileError("cannot open the download's folder", folder);
    platform::PendingFile file(directory.get(), "." + destination.filename().string() + "." +
                                                    ula::Uuid::random().toString() + ".download");
    if (!file) throwSyncFileError("cannot create the download's file", folder);
    downloadInto(address, file.fd(), maxRetries, delaySeconds, announcedSize, stop);
    if (!file.replace(destination.filename().string()))
        throwSyncFileError("cannot move the download into place", destination);
}

// Makes up to maxRetries + 1 attempts, so 2 allows three. Only a failing status leads to another
// attempt; whatever is thrown on the way ends the download at once. The descriptor stays the
// caller's.
void FileSyncClient::downloadInto(const std::string& address, int file, int maxRetries, double delaySeconds,
                                  std::optional<std::int64_t> announcedSize, std::stop_token stop) const {
    if (!platform::http::isSecureOrLoopback(address))
        throw FileSyncRefused("the download address is neither https nor http to this computer");
    // The announced size is the upper limit for the body; without one, or with a negative one, the
    // general limit applies.
    const std::uint64_t cap =
        announcedSize && *announcedSize >= 0 ? static_cast<std::uint64_t>(*announcedSize) : maxUnannouncedDownloadBytes;
    const std::filesystem::path target = platform::descriptorPath(file); // emptied by every attempt
    for (int attempt = 0; attempt <= maxRetries; ++attempt) {
        if (attempt > 0) {
            // A stop request ends the sleep early, so it has to be checked before the next request
            // goes out.
            ula::sleepSeconds(delaySeconds, stop);
            if (stop.stop_requested()) throw platform::http::TransportError("transfer stopped");
        }
        // Each attempt starts again at the original address and not where the last redirect led.
        std::string url = address;
        Response response;
        for (int hop = 0;; ++hop) {
            // Built without makeRequest or folderRequest, so the folder token is never sent to a
            // download address.
            Request request;
            request.url = url;
            request.timeoutSeconds = syncRequestTimeoutSeconds;
            request.idleTimeoutSeconds = syncRequestTimeoutSeconds;
            request.minimumBytesPerSecond = syncMinimumBytesPerSecond;
            request.downloadTo = target;
            request.maxBodyBytes = cap;
            request.stop = stop;
            response = platform::http::send(request);
            const auto location = response.header("location");
            // Redirects are followed by hand so that each new address passes the check below. A
            // redirect without a Location, or one past the limit, leaves the loop and is treated
            // as a failed status.
            if (response.status < 300 || response.status > 399 || !location || hop == maxRedirects) break;
            const auto next = platform::http::resolveReference(url, *location);
            if (!next || !platform::http::isSecureOrLoopback(*next))
                throw FileSyncRefused("the download was redirected to an address that is neither https nor "
                                      "http to this computer");
            url = *next;
        }
        if (response.status < 100) throw FileSyncError(FileSyncErrorCase::invalidResponse);
        if (response.status >= 200 && response.status <= 299) return;
        // Reports the status of the last attempt; those of earlier ones are dropped.
        if (attempt == maxRetries) throw FileSyncError::downloadFailed(static_cast<int>(response.status));
    }
}

// A slot that is taken is reported through the record's status and not as an exception, so callers
// must look at it before using the session id.
CacheAcquireResponse FileSyncClient::cacheAcquire(const std::string& folderId, const std::string& folderToken,
                                                  const std::string& deviceId) const {
    auto request = folderRequest(folderId, folderToken, "/cache/acquire", "POST");
    setSyncJsonBody(request, Json{{"device_id", deviceId}});
    return sendForRecord<CacheAcquireResponse>(request);
}

CachePlanResponse FileSyncClient::cachePlan(const std::string& folderId, const std::string& folderToken) const {
    return sendForRecord<CachePlanResponse>(folderRequest(folderId, folderToken, "/cache/plan", "POST"));
}

CacheHeartbeatResponse FileSyncClient::cacheHeartbeat(const std::string& folderId, const std::string& folderToken,
                                                      const std::string& sessionId) const {
    auto request = folderRequest(folderId, folderToken, "/cache/heartbeat", "POST");
    setSyncJsonBody(request, Json{{"session_id", sessionId}});
    return sendForRecord<CacheHeartbeatResponse>(request);
}

// Throws like the other calls when the server refuses; the cache manager ignores that, as it has
// finished with the slot by then.
void FileSyncClient::cacheRelease(const std::string& folderId, const std::string& folderToken,
                                  const std::string& sessionId) const {
    auto request = folderRequest(folderId, folderToken, "/cache/release", "POST");
    setSyncJsonBody(request, Json{{"session_id", sessionId}});
    validate(send(request));
}

ContentUploadResponse FileSyncClient::uploadCacheContent(const std::string& folderId, const std::string& folderToken,
                                                         std::int64_t fileId, const std::filesystem::path& file,
                                                         const std::string& sessionId) const {
    auto request = folderRequest(folderId, folderToken,
                                 "/files/" + std::to_string(fileId) + "/content?upload_reason=cache", "PUT");
    // The session id came from the server, so it gets the same control character check as the
    // token.
    addSyncHeader(request, "X-Cache-Session", sessionId);
    return sendFileUpload(std::move(request), file, 0);
}

ContentUploadResponse FileSyncClient::sendFileUpload(Request request, const std::filesystem::path& file,
                                                     int openFlags) const {
    // Not blocking, so a pipe put in the file's place is refused as not a
    // regular file instead of waiting for a writer.
    const platform::UniqueFd source(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | openFlags));
    if (!source) throwSyncFileError("cannot read the file to upload", file);
    return sendFileUpload(std::move(request), source.get(), file);
}

ContentUploadResponse FileSyncClient::sendFileUpload(Request request, int source,
                                                     const std::filesystem::path& file) const {
    // The same boundary must stand in the header and in the body; a random one is practically
    // certain not to occur in the file.
    const std::string boundary = ula::Uuid::random().toString();
    request.headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + boundary);
    // Has to stay alive until the request is done: the request names the unnamed file only through
    // this descriptor's path.
    const auto body = syncMultipartBody(source, file, boundary);
    request.body = {platform::descriptorPath(body.get())};
    return sendForRecord<ContentUploadResponse>(request);
}

} // namespace trovix::mobile
