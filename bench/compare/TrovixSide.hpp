#pragma once
// The Trovix side of the comparison: the program started offscreen on fresh
// HOME and XDG folders with the local API server on and the granted folders,
// timed from its start until processing has settled as the API reports it,
// then the queries through POST /api/v1/search.

#include "MeasuredProcess.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace bench {

struct IndexFigures {
    double seconds = 0;
    double indexingCpuSeconds = 0; ///< the process tree's CPU time from the start until indexing settled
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

/// Indexes and searches; throws std::runtime_error when the program fails
/// or does not settle within an hour.
IndexFigures runTrovix(const TrovixRun& run, SearchFigures* search);

} // namespace bench
