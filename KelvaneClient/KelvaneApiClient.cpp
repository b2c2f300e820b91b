/*
 * Turns uploads, status polls and downloads into HTTP exchanges with the conversion service, and
 * its answers into values or KelvaneError. Each call builds its request, with endpoint() vetting
 * the base URL, and hands it to perform(), the one place that asks the gate, adds the key and sets
 * the limits. Upload and status answers then pass through uploadResultFrom and jobStatusFrom,
 * which need no client; download judges the status itself and moves the finished file into place.
 * A caller keeps the job id from the upload, polls with it until the state is completed, then
 * downloads with the same id.
 */
#include "KelvaneClient/KelvaneApiClient.hpp"
#include "UlaTools/Log.hpp"
#include "UlaTools/Utf8.hpp"

#include "Platform/Http/HttpClient.hpp"
#include "Platform/SecretStore.hpp"
#include "Platform/SettingsStore.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <climits>
#include <fstream>
#include <random>

namespace fs = std::filesystem;
namespace http = platform::http;
using nlohmann::json;

namespace kelvane {
namespace {

// Answers to uploads and status queries are small JSON objects.
constexpr std::uint64_t maxAnswerBytes = 1 << 20;
// Every request gives up after this long without a byte moving (or the
// configuration's shorter interval).
constexpr double requestTimeout = 60;

// The lambda takes unsigned char because std::tolower is undefined for negative values other than
// EOF, and a byte of a non-ASCII name can be negative as plain char.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Draws 32 hex digits and puts a dash before digits 8, 12, 16 and 20, giving the 36-character
// 8-4-4-4-12 form. It serves as multipart boundary and as suffix of a download's partial file.
std::string randomUuid() {
    std::random_device rd;
    std::uniform_int_distribution<int> nibble(0, 15);
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
        int v = nibble(rd);
        if (i == 12) v = 4;                  // version 4
        // Keeps two random bits under a fixed leading 10, so the digit is 8, 9, A or B: v = 7
        // gives 8 | 3 = 11, which is B.
        if (i == 16) v = 8 | (v & 3);        // RFC 4122 variant
        out += hex[v];
    }
    return out;
}

// "Retry-After" as a decimal integer with an optional sign; anything else
// (missing, empty, an HTTP date) means 60 s. Negative values count as 0.
int retryAfterSeconds(const std::optional<std::string>& header) {
    if (!header || header->empty()) return 60;
    const std::string& v = *header;
    std::size_t i = (v[0] == '+' || v[0] == '-') ? 1 : 0;
    // A sign with no digits after it is malformed, not zero.
    if (i == v.size()) return 60;
    long long value = 0;
    for (std::size_t k = i; k < v.size(); ++k) {
        if (!std::isdigit(static_cast<unsigned char>(v[k]))) return 60;
        // Clamping at each step keeps value * 10 + 9 within long long however many digits come:
        // 99999999999 ends as 2147483647.
        value = std::min<long long>(value * 10 + (v[k] - '0'), INT_MAX);
    }
    // Tested only after the digits have passed, so "-5" gives 0 while "-5x" has already given 60.
    if (v[0] == '-') return 0;
    return static_cast<int>(value);
}

} // namespace

KelvaneConfiguration KelvaneConfiguration::makeDefault() {
    KelvaneConfiguration c;
    c.baseURL = "https://kelvane.trovix.invalid/";
    c.timeoutInterval = 30;
    return c;
}

KelvaneConfiguration KelvaneConfiguration::fromSettings(std::function<bool()> gate) {
    KelvaneConfiguration c = makeDefault();
    c.baseURL = platform::SettingsStore::standard().stringValue(serviceUrlSettingsKey, c.baseURL);
    // When secret() throws, the assignment never happens and apiKey keeps what makeDefault left. A
    // store that merely lacks the entry takes the fallback without a log line.
    try {
        c.apiKey = platform::SecretStore().secret(apiKeySecretService, apiKeySecretAccount).value_or("");
    } catch (const platform::SecretStoreError& e) {
        // Without its key the service refuses every upload, and the documents
        // wait as failed conversions until the store is readable again.
        ula::logMessage(std::string("Conversion service key unavailable: ") + e.what());
    }
    // Replaces makeDefault's 30 s; perform() then allows 60 s of stall and 5 * 60 = 300 s plus the
    // time for the size.
    c.timeoutInterval = 60;
    c.requestGate = std::move(gate);
    return c;
}

// These words are matched against the service's "status" field through jobStateFromRawValue, so
// changing one changes which answers are understood.
std::string rawValue(KelvaneJobState state) {
    switch (state) {
    case KelvaneJobState::queued: return "queued";
    case KelvaneJobState::processing: return "processing";
    case KelvaneJobState::completed: return "completed";
    case KelvaneJobState::failed: return "failed";
    }
    std::abort();
}

// Inverts rawValue by trying each listed state, so the words stand in one place; a new state must
// join this list too. The match is exact: "Completed" gives nullopt.
std::optional<KelvaneJobState> jobStateFromRawValue(const std::string& text) {
    for (auto s : {KelvaneJobState::queued, KelvaneJobState::processing, KelvaneJobState::completed,
                   KelvaneJobState::failed})
        if (rawValue(s) == text) return s;
    return std::nullopt;
}

KelvaneUploadResult uploadResultFrom(const http::Response& answer) {
    const long status = answer.status;
    if (status >= 200 && status <= 299) {
        json parsed = json::parse(answer.body);  // a parser error passes through unchanged
        // Valid JSON that is no object, such as [1,2], is reported with status 0; an object
        // lacking either string below carries the real status.
        if (!parsed.is_object()) throw KelvaneError::uploadFailed(0, "Invalid JSON response");
        auto job = parsed.find("job_id");
        auto url = parsed.find("status_url");
        if (job == parsed.end() || !job->is_string() || url == parsed.end() || !url->is_string())
            throw KelvaneError::uploadFailed(static_cast<int>(status), "Unexpected response");
        return {job->get<std::string>(), url->get<std::string>()};
    }
    switch (status) {
    case 400: {
        // errorMessage gives "detail" or the plain body, so the search serves JSON and text
        // answers alike. Without a match the same text becomes the message of uploadFailed.
        auto message = KelvaneApiClient::errorMessage(answer.body);
        if (message.find("unsupported") != std::string::npos || message.find("nicht unterstützt") != std::string::npos)
            throw KelvaneError(KelvaneErrorCase::unsupportedFormat);
        throw KelvaneError::uploadFailed(400, message);
    }
    case 401: throw KelvaneError(KelvaneErrorCase::unauthorized);
    case 413: throw KelvaneError(KelvaneErrorCase::fileTooLarge);
    case 429: throw KelvaneError(KelvaneErrorCase::rateLimited);
    case 503: throw KelvaneError::serviceBusy(retryAfterSeconds(answer.header("retry-after")));
    // A 404 lands here as well: an upload names no job that could be missing.
    default: throw KelvaneError::serverError(static_cast<int>(status));
    }
}

KelvaneJobStatus jobStatusFrom(const std::string& jobId, const http::Response& answer) {
    switch (answer.status) {
    // Only 200 will do here, unlike the upload, where any 2xx is accepted; a 202 would become
    // serverError(202).
    case 200: break;
    case 404: throw KelvaneError(KelvaneErrorCase::jobNotFound);
    case 401: throw KelvaneError(KelvaneErrorCase::unauthorized);
    default: throw KelvaneError::serverError(static_cast<int>(answer.status));
    }
    json parsed = json::parse(answer.body);
    if (!parsed.is_object()) throw KelvaneError::uploadFailed(0, "Invalid JSON response");
    auto state = parsed.find("status");
    if (state == parsed.end() || !state->is_string()) throw KelvaneError(KelvaneErrorCase::jobNotFound);
    auto known = jobStateFromRawValue(state->get<std::string>());
    if (!known) throw KelvaneError(KelvaneErrorCase::jobNotFound);
    // Absent, null and non-string values all become nullopt, so "status" is the one field an
    // answer must have.
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = parsed.find(key);
        if (it == parsed.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    // The id is the caller's own; the answer isn't searched for one.
    return {jobId, *known, text("filename"), text("output_format"), text("download_url"), text("error")};
}

KelvaneApiClient::KelvaneApiClient(KelvaneConfiguration configuration) : config(std::move(configuration)) {}

// Runs before the gate is asked or anything is sent. The path must come without a leading slash
// and already encoded, since it is appended as it stands: a base ending in "/svc" gets one slash
// and becomes "/svc/api/v1/convert".
std::string KelvaneApiClient::endpoint(const std::string& path) const {
    if (!http::isSecureOrLoopback(config.baseURL)) throw KelvaneError(KelvaneErrorCase::invalidURL);
    std::string base = config.baseURL;
    if (base.empty() || base.back() != '/') base += '/';
    return base + path;
}

std::string KelvaneApiClient::mimeType(const std::string& fileName) {
    auto dot = fileName.rfind('.');
    // Only the part after the last dot counts: "a.b.PDF" gives "pdf". A name without a dot matches
    // no entry and gets the general type.
    std::string ext = dot == std::string::npos ? "" : lower(fileName.substr(dot + 1));
    static const std::pair<const char*, const char*> table[] = {
        {"pdf", "application/pdf"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"doc", "application/msword"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"xls", "application/vnd.ms-excel"},
        {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"odt", "application/vnd.oasis.opendocument.text"},
        {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
        {"odp", "application/vnd.oasis.opendocument.presentation"},
        {"pages", "application/x-iwork-pages-sffpages"},
        {"numbers", "application/x-iwork-numbers-sffnumbers"},
        {"key", "application/x-iwork-keynote-sffkey"},
        {"keynote", "application/x-iwork-keynote-sffkey"},
        {"csv", "text/csv"},
        {"rtf", "application/rtf"},
    };
    for (const auto& [e, type] : table)
        if (ext == e) return type;
    return "application/octet-stream";
}

std::string KelvaneApiClient::errorMessage(const std::string& body) {
    // With exceptions off, a body that isn't JSON gives a discarded value, for which is_object()
    // is false, so plain text falls through to the check below.
    json parsed = json::parse(body, nullptr, false);
    if (parsed.is_object()) {
        auto it = parsed.find("detail");
        if (it != parsed.end() && it->is_string()) return it->get<std::string>();
    }
    if (ula::isValidUtf8(body)) return body;
    return "Unknown error";
}

namespace {

http::Response perform(const KelvaneConfiguration& config, http::Request request) {
    // Asked anew for each request, so withdrawn consent stops the next one. A configuration
    // without a gate lets everything pass.
    if (config.requestGate && !config.requestGate()) throw KelvaneError(KelvaneErrorCase::notPermitted);
    request.headers.emplace_back("X-API-Key", config.apiKey);
    // The interval bounds a stall, not the transfer: a large file on a slow
    // line keeps going as long as it moves, within a whole-transfer limit of
    // five intervals plus the time its size needs at the slowest rate we accept.
    request.idleTimeoutSeconds = std::min(requestTimeout, config.timeoutInterval);
    // The 60 s cap above touches only the stall limit: an interval of 120 s still gives a fixed
    // part of 600 s here.
    request.timeoutSeconds = config.timeoutInterval * 5;
    request.minimumBytesPerSecond = KelvaneApiClient::minimumBytesPerSecond;
    try {
        return http::send(request);
    } catch (const http::TransportError& e) {
        throw KelvaneError::networkError(e.what());
    }
}

// A job id becomes one path segment. An empty id, "." and ".." would name
// another route of the service, so no such job is asked for.
std::string jobSegment(const std::string& jobId) {
    if (jobId.empty() || jobId == "." || jobId == "..") throw KelvaneError(KelvaneErrorCase::jobNotFound);
    // Encoding the slash keeps "../convert" a single segment, "..%2Fconvert".
    return http::encodePathSegment(jobId);
}

} // namespace

KelvaneUploadResult KelvaneApiClient::upload(const fs::path& fileURL, const std::string& outputFormat,
                                             std::stop_token stop) {
    return upload(fileURL, fileURL, outputFormat, std::move(stop));
}

// Failures come in a fixed order: first the base URL, then the file, then the gate.
KelvaneUploadResult KelvaneApiClient::upload(const fs::path& fileURL, const fs::path& readFrom,
                                             const std::string& outputFormat, std::stop_token stop) {
    http::Request request;
    request.method = "POST";
    request.url = endpoint("api/v1/convert");
    // The file's bytes aren't searched for the boundary; the upload relies on its 122 random bits
    // not turning up in them.
    const std::string boundary = randomUuid();
    request.headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + boundary);

    {
        // Opening a directory as a stream can succeed on POSIX systems, hence the second check;
        // its error_code form doesn't throw. The message names fileURL because readFrom may be a
        // mere descriptor path.
        std::ifstream probe(readFrom, std::ios::binary);
        std::error_code ec;
        if (!probe || fs::is_directory(readFrom, ec))
            throw KelvaneError::networkError("The file " + fileURL.filename().string() + " couldn't be read.");
    }
    const std::string fileName = fileURL.filename().string();
    std::string head = "--" + boundary + "\r\n";
    head += "Content-Disposition: form-data; name=\"output_format\"\r\n\r\n";
    head += outputFormat + "\r\n";
    head += "--" + boundary + "\r\n";
    head += "Content-Disposition: form-data; name=\"file\"; filename=\"" +
            platform::http::quotedParameterText(fileName) + "\"\r\n";
    head += "Content-Type: " + mimeType(fileName) + "\r\n\r\n";
    std::string tail = "\r\n--" + boundary + "--\r\n";
    // The three pieces must go out in this order. The line break that opens tail belongs to the
    // delimiter, not to the file's content.
    request.body = {head, readFrom, tail};
    request.maxBodyBytes = maxAnswerBytes;
    request.stop = std::move(stop);

    return uploadResultFrom(perform(config, std::move(request)));
}

KelvaneJobStatus KelvaneApiClient::jobStatus(const std::string& jobId) {
    http::Request request;
    request.url = endpoint("api/v1/jobs/" + jobSegment(jobId));
    request.maxBodyBytes = maxAnswerBytes;
    return jobStatusFrom(jobId, perform(config, std::move(request)));
}

void KelvaneApiClient::download(const std::string& jobId, const fs::path& destination) {
    http::Request request;
    // Built before the folder below is created, so an id that is no job leaves nothing on disk.
    request.url = endpoint("api/v1/jobs/" + jobSegment(jobId) + "/download");
    request.maxBodyBytes = maxDownloadBytes;
    if (!destination.parent_path().empty()) fs::create_directories(destination.parent_path());
    // The body goes to a temporary file beside the destination and replaces it
    // only once complete, so a failed download never leaves a torn PDF behind.
    auto partial = destination;
    // The random suffix keeps simultaneous downloads to one destination from writing into the same
    // file.
    partial += ".part-" + randomUuid();
    request.downloadTo = partial;
    http::Response response;
    try {
        response = perform(config, std::move(request));
    } catch (const KelvaneError& e) {
        // The error_code form keeps a failed clean-up from replacing the error being rethrown; a
        // partial file that was never created is no problem either.
        std::error_code ec;
        fs::remove(partial, ec);
        throw;
    }
    // Every status outside 2xx, 401 and 404 included, becomes downloadFailed with its number, and
    // the destination keeps its earlier content.
    if (response.status < 200 || response.status > 299) {
        std::error_code ec;
        fs::remove(partial, ec);
        throw KelvaneError::downloadFailed(static_cast<int>(response.status));
    }
    // On POSIX this replaces an existing file in one step, so a reader finds either the old
    // document or the whole new one.
    fs::rename(partial, destination);
}

} // namespace kelvane
