#pragma once
// FreeName — the one search for a name that nothing holds yet.
//
// Wherever a file goes beside others under a name of its own ("report 1.pdf",
// "Trovix-<time>-2.ips", "<store>.corrupt-<time>-3"), the caller keeps its own
// naming rule: those names are what stored files and people already know.
// What they share is this search: the rule's candidates are tried in order,
// never more than the caller's bound, and when all of them are taken the
// search ends with a failure the caller reports, never with a name in use.
//
// Where the caller makes the item, claiming a candidate is making it (open
// with O_EXCL, mkdir, link, rename without replacing): a name that someone
// else took a moment ago is only the next attempt, never an item overwritten.
// Where the caller needs a name it makes later, the claim only looks
// (nothingAt).

#include <filesystem>
#include <functional>
#include <string>

namespace platform {

/// The caller's naming rule: the candidate of attempt 0 (the name asked
/// for), then of attempts 1, 2, …
using NameRule = std::function<std::string(unsigned attempt)>;

/// Claims one candidate: 0 when it is the caller's now; EEXIST when it is
/// taken, so the next one is tried; any other error number ends the search.
using NameClaim = std::function<int(const std::string& candidate)>;

/// What a search found.
struct FreeName {
    std::string name;      ///< the candidate claimed; empty when none was
    unsigned attempts = 0; ///< candidates tried, the claimed one included
    int error = 0;         ///< 0 when claimed; EEXIST when every candidate was taken; else the claim's error

    explicit operator bool() const { return error == 0; }
    /// Why nothing was claimed, for a message: "no free name among the first
    /// <n>", or the text of the claim's error.
    std::string failure() const;
};

/// Tries rule(0), rule(1), … rule(bound - 1) with `claim` until one is
/// claimed. Any thread.
FreeName claimFreeName(const NameRule& rule, unsigned bound, const NameClaim& claim);

/// The claim of a name that is only looked at: 0 when nothing, not even a
/// dangling link, is at `path`; EEXIST when something is; else the error of
/// looking.
int nothingAt(const std::filesystem::path& path);

} // namespace platform
