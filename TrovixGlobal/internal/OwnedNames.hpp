#pragma once
// OwnedNames — file and folder names derived from a folder's path that must
// stay apart for different folders.
//
// The plain name replaces every "/" of the path with "_", so /a/b and /a_b
// collide. Each place that uses such names records the owning path inside the
// named item (a storage folder's owner file, a bookmark's "path"), and a path
// picks its name from an ordered list of candidates:
//
//   k = 0   <plain name><tail>
//   k = 1   <plain name>-<16 hex of SHA-256(path)><tail>
//   k ≥ 2   <plain name>-<16 hex of SHA-256(path)>-<k><tail>
//
// Any candidate longer than 255 bytes is cut at a UTF-8 boundary and ends in
// "-" + 16 hex of SHA-256(path + "#" + k) before its tail.
//
// Choice: the first candidate that this path already owns; else the first one
// that is free or unowned (made before owners were recorded); a candidate owned
// by another path is never chosen.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace trovix::internal {

inline constexpr int ownedNameCandidateCount = 4;

enum class NameOwnership { free, unowned, mine, taken };

/// The path as it is on disk and recorded: "file:///" removed, no trailing "/".
std::string recordedPath(const std::filesystem::path& folder);
/// The path as compared: recordedPath() composed (NFC), so every spelling of
/// one folder has one key.
std::string ownerKey(const std::filesystem::path& folder);

/// Candidate `k` for the owner key, with `tail` (such as ".data") appended.
std::string candidateName(const std::string& key, int k, std::string_view tail);

struct ChosenName {
    std::string name;
    NameOwnership ownership; ///< mine, or free/unowned (the caller claims it)
};

/// Picks the name for `key` by asking `probe` about candidates in order;
/// nullopt when every candidate is taken by other paths.
std::optional<ChosenName> chooseOwnedName(const std::string& key, std::string_view tail,
                                          const std::function<NameOwnership(const std::string& name)>& probe);

/// Prints one line on standard output (the developer diagnostics of this module).
void printLine(const std::string& line);

} // namespace trovix::internal
