#pragma once
// PostScript (EPS) to raster through Ghostscript, private to processing.
//
// PostScript is a program, so it never runs inside our process: Ghostscript is
// started as a child with an argument vector (no shell), with -dSAFER (no file
// access outside its output, no device or pipe tricks), with limits on memory
// and output size, and is killed when it runs past its time limit. Its
// temporary folder is the private work folder of the run: -dSAFER lets
// Ghostscript write into its temporary folder, which would otherwise be /tmp.
// Like every child of processing it inherits none of our descriptors
// (ChildProcess.hpp).

#include "Trovix/processing/Bitmap.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace trovix::processing::internal {

/// Time Ghostscript may take for one EPS file before it is killed.
inline constexpr std::chrono::seconds ghostscriptTimeLimit{30};

/// Result of runBounded.
struct BoundedRun {
    bool started = false;  ///< the program could be started
    bool timedOut = false; ///< killed at the time limit
    int exitCode = -1;     ///< exit status when it exited normally, else -1
};

struct PostScriptRaster {
    BoundedRun run;               ///< how Ghostscript ended
    std::optional<Bitmap> bitmap; ///< nullopt when Ghostscript is missing, fails or times out
};

/// The first page of the EPS file at `file`, rendered at 150 dpi and cropped to
/// its bounding box.
PostScriptRaster rasterizePostScript(const std::filesystem::path& file,
                                     std::chrono::milliseconds timeLimit = ghostscriptTimeLimit);

/// Runs argv[0] (looked up in PATH) with `argv`, no shell, standard streams on
/// /dev/null, address space capped at `maxMemoryBytes` and written files at
/// `maxFileBytes`; kills it with SIGKILL after `timeLimit`. `environment`
/// entries ("NAME=value") replace or add to the inherited variables.
BoundedRun runBounded(const std::vector<std::string>& argv, std::chrono::milliseconds timeLimit,
                      unsigned long long maxMemoryBytes, unsigned long long maxFileBytes,
                      const std::vector<std::string>& environment = {});

} // namespace trovix::processing::internal
