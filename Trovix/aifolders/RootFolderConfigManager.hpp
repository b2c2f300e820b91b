#pragma once
// RootFolderConfigManager — the one reader and writer of folder_config.json
// in a searchable folder's data directory. Callers make one per use with the
// folder's data directory and drop it afterwards.
//
// File folder_config.json: one JSON object, pretty-printed.
//   "aifolder"  boolean  true: an AI folder; false: an ordinary searchable folder
// Only the JSON boolean true makes an AI folder: a missing file or key, or any
// other value (the string "true" included), counts as an ordinary folder.
// Other keys survive every rewrite. "aiSourceFolder" is a key name carried
// along; nothing reads or writes it.
//
// No state, no lock; runs on the caller's thread. Writes replace the file
// atomically; a failed write is printed and leaves the old file.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace trovix::aifolders {

class RootFolderConfigManager {
public:
    /// Touches no file.
    explicit RootFolderConfigManager(const std::filesystem::path& dataDirectory);

    /// The stored value of `key`; nothing when the file reads as empty or lacks the key.
    std::optional<nlohmann::json> value(const std::string& key) const;
    /// Reads the whole file, sets `key` to `value` and rewrites it.
    void setValue(const nlohmann::json& value, const std::string& key) const;
    /// The file's top-level object, or an empty object ("Fehler beim Lesen des
    /// JSON: ..." on standard output when the file can't be read or parsed).
    nlohmann::json readConfig() const;

    /// True only when "aifolder" holds the JSON boolean true.
    bool isAiFolder() const;

    const std::string keyAiFolder = "aifolder";
    const std::string keyAiSourceFolder = "aiSourceFolder";
    const std::filesystem::path configFileUrl;
};

} // namespace trovix::aifolders
