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
#include <string_view>
#include <vector>

namespace bench {

/// Bytes written to the disk at each step of the writes measurement
/// (TrovixRun::oneFile): the fill, the merge after it, and one small file
/// added, changed and removed, each until it is searchable (or gone) and the
/// stores have settled again.
struct WriteFigures {
    std::uint64_t fill = 0;    ///< from the start until indexing settled
    std::uint64_t merge = 0;   ///< from then until the stores settled (merged, logs written back)
    std::uint64_t added = 0;   ///< the small file added to the first folder
    std::uint64_t changed = 0; ///< the same file rewritten with other words
    std::uint64_t removed = 0; ///< the same file removed
};

/// The small file of the writes measurement as added and as changed (60
/// bytes each), each with a word no document of the corpus holds.
struct OneFileText {
    std::string_view text;
    std::string_view word;
};
inline constexpr OneFileText oneFileAdded{"Notiz quokkaeins: Rueckruf am 12.3.2024 um 10 Uhr, Raum 4.\n", "quokkaeins"};
inline constexpr OneFileText oneFileChanged{"Notiz quokkazwei: Rueckruf am 19.3.2024 um 11 Uhr, Raum 7.\n", "quokkazwei"};

/// Writes `text` to `file` in place (a new file, or the old one cut to the
/// new text, as an editor saves it).
void writeOneFile(const std::filesystem::path& file, std::string_view text);

/// The program started again on the index it left (the whole corpus's run):
/// from the start until the API answers at all and until it gives the right
/// answer, the one of the first query before the quit (without its duration;
/// no 503, no "incomplete", no hit fewer), and the start's cost once the
/// program is idle again (its CPU time grew by under 0.05 s in 2 s).
struct StartFigures {
    double apiSeconds = 0;
    double rightAnswerSeconds = 0;
    double cpuSecondsAtRightAnswer = 0; ///< the process tree's CPU time at the right answer
    double idleSeconds = 0;             ///< from the start until idle (at most two minutes)
    double cpuSeconds = 0;              ///< the process tree's CPU time until idle
    std::uint64_t residentBytes = 0;    ///< the program's resident set once idle
    std::uint64_t peakBytes = 0;        ///< the process tree's sampled peak until idle
    std::string failure;                ///< why no figures came, empty when they did
};

struct IndexFigures {
    double seconds = 0;
    double indexingCpuSeconds = 0; ///< the process tree's CPU time from the start until indexing settled
    double quitSeconds = 0; ///< from SIGTERM right after settling to the program's end
    /// The program started again on the same folders, settled and idle for
    /// idleSeconds: from SIGTERM to its end, and its own peak resident bytes.
    double idleQuitSeconds = 0;
    std::uint64_t idlePeakBytes = 0;
    ProcessFigures process;
    std::uint64_t indexBytes = 0;
    std::uint64_t logBytes = 0;     ///< the part of indexBytes in write-ahead logs (files ending in "-wal")
    std::uint64_t pictureBytes = 0; ///< the part of indexBytes in stored page pictures and thumbnails (".png")
    std::optional<WriteFigures> writes; ///< with TrovixRun::oneFile
    std::optional<StartFigures> start; ///< with search figures only: the start on the stored index
};

/// The time of each query in each round after one warm-up round, as it is
/// and again with a date range that keeps every hit (datedRange).
struct SearchFigures {
    std::vector<double> roundTripMillis; ///< as the client sees it
    std::vector<double> engineMillis;    ///< as the engine reports it
    std::vector<double> datedRoundTripMillis;
    std::vector<double> datedEngineMillis;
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
    /// When given (a path in the first folder that holds no file), the writes
    /// are measured (WriteFigures) after the searches with a small file there.
    std::filesystem::path oneFile;
    /// The searches run on the stored index, in the program started again
    /// once it has settled and gone quiet, instead of right after the fill.
    bool searchSettled = false;
};

/// The date range of the dated searches: modified from 2000 to 2099, every
/// file of a corpus written now.
struct DatedRange {
    std::string_view from, to;
};
inline constexpr DatedRange datedRange{"2000-01-01", "2099-12-31"};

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

/// How long the program started again stays idle before its quit: its
/// start's upkeep passes have run by then.
inline constexpr double idleSeconds = 5;

/// True once the folder counts `documents` documents, every one of them in an
/// end state, and no work is queued or running.
bool settled(const ApiClient& api, std::int64_t documents);

/// What a session's program may take.
struct SessionLimits {
    std::uint64_t addressSpaceBytes = 0; ///< RLIMIT_AS of the program (MeasuredProcess), 0 for none
    double patienceSeconds = 3600;       ///< how long a wait may last, from the program's start
};

/// The program running offscreen on fresh HOME and XDG folders under `home`
/// (emptied first; set in this process too) with the local API server on and
/// `folders` granted; constructed once the API token is there. Again: on the
/// folders of an earlier session, as that one left them. Throws
/// std::runtime_error when the program fails or a wait lasts longer than
/// its patience (an hour unless the limits say otherwise).
class TrovixSession {
public:
    struct Again {};
    TrovixSession(const std::filesystem::path& program, const std::filesystem::path& home,
                  const std::vector<std::filesystem::path>& folders, SessionLimits limits = {});
    TrovixSession(const std::filesystem::path& program, const std::filesystem::path& home, Again);

    MeasuredProcess& program() { return *process; }
    const ApiClient& api() const { return *client; }
    /// Waits until settled(api(), documents) holds.
    void waitUntilSettled(std::int64_t documents);
    /// Waits until a search for `word` over `folders` counts `hits`.
    void waitForHits(std::string_view word, const std::vector<std::filesystem::path>& folders, std::int64_t hits);
    /// Waits until the stores have settled after the folders' work: every
    /// write-ahead log of the folders' stores empty (the checkpoints after a
    /// folder's merge truncate them) and nothing written for three seconds,
    /// or nothing written for longer than a folder takes to settle.
    void waitUntilStoresSettled();
    /// Checks `condition` every 50 ms until it holds; throws when the program ends first.
    void poll(const std::function<bool()>& condition, const char* what);

private:
    void start(const std::filesystem::path& program, const std::filesystem::path& home,
               std::map<std::string, std::string> environment, std::uint16_t port);

    SessionLimits limits;
    std::filesystem::path log;
    std::optional<MeasuredProcess> process;
    std::optional<ApiClient> client;
};

/// Indexes and searches; throws std::runtime_error when the program fails
/// or does not settle within an hour.
IndexFigures runTrovix(const TrovixRun& run, SearchFigures* search);

} // namespace bench
