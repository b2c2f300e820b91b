/*
 * Plays a conversion API as a small state machine: each job has a count of its status queries,
 * which decides the state reported and whether the download is given out. The HTTP server calls
 * answer() on its own thread while a test scripts answers or failures, so one mutex guards the job
 * state. multipartFields() stands apart and works only on the request it is given.
 */
#include "TestSupport/StandInConversionService.hpp"

#include <nlohmann/json.hpp>

namespace testsupport {

// The server may call answer() as soon as it is built. Being the last member it is also destroyed
// first, which joins its thread before the maps and the mutex go.
StandInConversionService::StandInConversionService(std::string apiKey)
    : key(std::move(apiKey)), server([this](const StandInRequest& r) { return answer(r); }) {}

void StandInConversionService::scriptUploadAnswer(StandInResponse a) {
    std::lock_guard lock(mutex);
    scripted.push_back(std::move(a));
}

// The job needn't exist yet: ids are predictable, so "job-1" can be set to fail before its upload.
void StandInConversionService::failJob(const std::string& jobId, const std::string& error) {
    std::lock_guard lock(mutex);
    failed[jobId] = error;
}

StandInResponse StandInConversionService::answer(const StandInRequest& r) {
    using nlohmann::json;
    // A request with the wrong key neither uses up a scripted answer nor creates a job.
    if (r.header("x-api-key") != key) return {401, {}, R"({"detail":"invalid key"})"};
    std::lock_guard lock(mutex);
    if (r.method == "POST" && r.target == "/api/v1/convert") {
        // Scripted answers go out in the order they were added, one per upload, and use no job
        // number.
        if (!scripted.empty()) {
            auto a = scripted.front();
            scripted.pop_front();
            return a;
        }
        auto id = "job-" + std::to_string(nextJob++);
        polls[id] = 0;
        return {202, {{"Content-Type", "application/json"}},
                json{{"job_id", id}, {"status_url", "/api/v1/jobs/" + id}}.dump()};
    }
    const std::string prefix = "/api/v1/jobs/";
    if (r.method == "GET" && r.target.rfind(prefix, 0) == 0) {
        auto rest = r.target.substr(prefix.size());
        // "/download" has 9 characters: "job-1/download" has 14, and cutting 9 leaves "job-1".
        bool download = rest.size() > 9 && rest.substr(rest.size() - 9) == "/download";
        auto id = download ? rest.substr(0, rest.size() - 9) : rest;
        auto it = polls.find(id);
        if (it == polls.end()) return {404, {}, R"({"detail":"unknown job"})"};
        if (download) return it->second >= 2 ? StandInResponse{200, {}, convertedPdf} : StandInResponse{409, {}, "not ready"};
        json status = {{"job_id", id}, {"filename", "document"}, {"output_format", "pdf"}};
        if (auto f = failed.find(id); f != failed.end()) {
            status["status"] = "failed";
            status["error"] = f->second;
        } else {
            static const char* states[] = {"queued", "processing", "completed"};
            // The first query sees count 0 and reports queued, the second processing, the third
            // and later ones completed; min() keeps the growing count inside the array. A failed
            // job's count stands still.
            status["status"] = states[std::min(it->second, 2)];
            if (it->second >= 2) status["download_url"] = prefix + id + "/download";
            ++it->second;
        }
        return {200, {{"Content-Type", "application/json"}}, status.dump()};
    }
    return {404, {}, "not found"};
}

std::map<std::string, std::string> StandInConversionService::multipartFields(const StandInRequest& upload) {
    std::map<std::string, std::string> fields;
    auto type = upload.header("content-type");
    auto b = type.find("boundary=");
    if (b == std::string::npos) return fields;
    const std::string delimiter = "--" + type.substr(b + 9);
    const std::string& body = upload.body;
    std::size_t pos = body.find(delimiter);
    while (pos != std::string::npos) {
        std::size_t partStart = pos + delimiter.size();
        if (body.compare(partStart, 2, "--") == 0) break;
        partStart += 2;  // CRLF
        std::size_t headEnd = body.find("\r\n\r\n", partStart);
        // The CRLF before a delimiter belongs to the delimiter, not to the value, so file bytes
        // come out unchanged. Stepping over it below puts `pos` on the next delimiter.
        std::size_t next = body.find("\r\n" + delimiter, headEnd);
        if (headEnd == std::string::npos || next == std::string::npos) break;
        std::string head = body.substr(partStart, headEnd - partStart);
        std::string value = body.substr(headEnd + 4, next - headEnd - 4);
        auto n = head.find("name=\"");
        // For name="file" at n = 0 the value starts at 6 and the closing quote is at 10, which
        // gives 4 characters.
        std::string name = n == std::string::npos ? "" : head.substr(n + 6, head.find('"', n + 6) - n - 6);
        fields[name] = value;
        if (auto f = head.find("filename=\""); f != std::string::npos)
            fields[name + ".filename"] = head.substr(f + 10, head.find('"', f + 10) - f - 10);
        if (auto c = head.find("Content-Type: "); c != std::string::npos)
            fields[name + ".content-type"] = head.substr(c + 14, head.find("\r\n", c) - c - 14);
        fields[name + ".head"] = head;
        pos = next + 2;
    }
    return fields;
}

} // namespace testsupport
