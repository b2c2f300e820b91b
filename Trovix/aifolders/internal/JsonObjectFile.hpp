#pragma once
// The small JSON files of a folder's data directory (folder_config.json,
// ai_config.json): one JSON object, read whole and rewritten whole,
// pretty-printed, atomically (temporary file, fsync, rename).

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace trovix::aifolders::internal {

/// The file's top-level object. A missing, unreadable or unparsable file
/// prints "Fehler beim Lesen des JSON: <reason>" on standard output and reads
/// as an empty object; a top-level value that is no object reads as empty
/// without a message.
nlohmann::json readJsonObjectFile(const std::filesystem::path& file);

/// Replaces the file with `object`, pretty-printed. A failure (a text that is
/// not UTF-8, a write that fails) prints its reason alone on standard output
/// and leaves the previous file whole; false then.
bool writeJsonObjectFile(const std::filesystem::path& file, const nlohmann::json& object);

/// Reads the whole file, sets `key` to `value` and writes it back.
void setJsonObjectFileValue(const std::filesystem::path& file, const std::string& key, const nlohmann::json& value);

} // namespace trovix::aifolders::internal
