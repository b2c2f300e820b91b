#pragma once
// A stand-in for the remote conversion service on 127.0.0.1, answering its
// protocol: uploads give "job-1", "job-2", ...; each status query of a job
// moves it queued → processing → completed (or to failed, when a test says so);
// the download of a completed job returns `convertedPdf`. Tests can script the
// next upload answers (any status, body and headers) and read every request.

#include "TestSupport/StandInHttpServer.hpp"

#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace testsupport {

class StandInConversionService {
public:
    explicit StandInConversionService(std::string apiKey = "tk_test-key");

    std::string baseUrl() const { return server.baseUrl(); }
    const std::string& apiKey() const { return key; }
    std::vector<StandInRequest> requests() const { return server.requests(); }

    /// The next upload gets this answer instead of a new job.
    void scriptUploadAnswer(StandInResponse answer);
    /// Status queries of `jobId` will report "failed" with `error`.
    void failJob(const std::string& jobId, const std::string& error);

    /// The multipart fields of an upload body, by field name (the file field's
    /// value is the file's bytes; its file name and type go under "file.filename"
    /// and "file.content-type").
    static std::map<std::string, std::string> multipartFields(const StandInRequest& upload);

    std::string convertedPdf = "%PDF-1.4\n% stand-in conversion result\n%%EOF\n";

private:
    StandInResponse answer(const StandInRequest& request);

    std::string key;
    std::mutex mutex;
    std::deque<StandInResponse> scripted;      // guarded by mutex
    std::map<std::string, int> polls;          // guarded by mutex
    std::map<std::string, std::string> failed; // guarded by mutex
    int nextJob = 1;                           // guarded by mutex
    StandInHttpServer server;                  // last: answers only once the rest exists
};

} // namespace testsupport
