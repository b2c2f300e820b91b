#pragma once
// The Trovix side of the comparison: the program started offscreen on fresh
// HOME and XDG folders with the local API server on and the granted folders,
// timed from its start until processing has settled as the API reports it,
// then the queries through POST /api/v1/search over all of them.

#include "MeasuredProcess.hpp"

#include "Platform/Http/HttpClient.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace bench {

struct IndexFigures {
    double seconds = 0;
    double indexingCpuSeconds = 0; ///< the process tree's CPU time from the start until indexing settled
    double quitSeconds = 0; ///< from SIGTERM right after settling to the program's end
    ProcessFigures process;
    std::uint64_t indexBytes = 0;
    std::uint64_t logBytes = 0;     ///< the part of indexBytes in write-ahead logs (files ending in "-wal")
    std::uint64_t pictureBytes = 0; ///< the part of indexBytes in stored page pictures and thumbnails (".png")
};

/// The time of each query in each round after one warm-up round.
struct SearchFigures {
    std::vector<double> roundTripMillis; ///< as the client sees it
    std::vector<double> engineMillis;    ///< as the engine reports it
    std::int64_t hits = 0;               ///< summed over the queries of one round
    std::string failure;                 ///< why no figures came, empty when they did
};

struct TrovixRun {
    std::filesystem::path program;
    std::filesystem::path home; ///< emptied first
    std::vector<std::filesystem::path> folders; ///< each granted as a searchable folder
    std::int64_t documents = 0; ///< the folders' documents: processing has settled when all are done
    std::vector<std::string> queries;
    int rounds = 0;
    /// When given, each query's answer of the warm-up round is written here,
    /// one a line, without its duration: two runs' files differ only where
    /// their answers do.
    std::filesystem::path answers;
};

/// Requests to the program's local API with its token.
class ApiClient {
public:
    ApiClient(std::uint16_t port, std::string token)
        : base("http://127.0.0.1:" + std::to_string(port)), token(std::move(token)) {}

    platform::http::Response get(const std::string& target) const { return send("GET", target, {}); }
    platform::http::Response post(const std::string& target, const nlohmann::json& body) const {
        return send("POST", target, body.dump());
    }

private:
    platform::http::Response send(const std::string& method, const std::string& target, std::string body) const;

    std::string base;
    std::string token;
};

/// True once the folder counts `documents` documents, every one of them in an
/// end state, and no work is queued or running.
bool settled(const ApiClient& api, std::int64_t documents);

/// The program running offscreen on fresh HOME and XDG folders under `home`
/// (emptied first; set in this process too) with the local API server on and
/// `folders` granted; constructed once the API token is there. Again: on the
/// folders of an earlier session, as that one left them. Throws
/// std::runtime_error when the program fails or a wait lasts an hour.
class TrovixSession {
public:
    struct Again {};
    TrovixSession(const std::filesystem::path& program, const std::filesystem::path& home,
                  const std::vector<std::filesystem::path>& folders);
    TrovixSession(const std::filesystem::path& program, const std::filesystem::path& home, Again);

    MeasuredProcess& program() { return *process; }
    const ApiClient& api() const { return *client; }
    /// Waits until settled(api(), documents) holds.
    void waitUntilSettled(std::int64_t documents);
    /// Checks `condition` every 50 ms until it holds; throws when the program ends first.
    void poll(const std::function<bool()>& condition, const char* what);

private:
    void start(const std::filesystem::path& program, const std::filesystem::path& home,
               std::map<std::string, std::string> environment, std::uint16_t port);

    std::filesystem::path log;
    std::optional<MeasuredProcess> process;
    std::optional<ApiClient> client;
};

/// Indexes and searches; throws std::runtime_error when the program fails
/// or does not settle within an hour.
IndexFigures runTrovix(const TrovixRun& run, SearchFigures* search);

} // namespace bench
