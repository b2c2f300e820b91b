/*
 * Reads and rewrites small JSON files that hold a single object. Reading turns its handled
 * failures into an empty object, so callers can look up and assign keys without checking the type.
 * Setting one key is a read, a change in memory and a complete rewrite, which keeps the other keys
 * that were read.
 */
#include "Trovix/aifolders/internal/JsonObjectFile.hpp"

#include "Platform/AtomicFile.hpp"

#include <cerrno>
#include <cstring>
#include <iostream>

namespace trovix::aifolders::internal {

nlohmann::json readJsonObjectFile(const std::filesystem::path& file) {
    std::optional<std::string> bytes;
    try {
        auto read = platform::readStoreFileBytes(file);
        if (read.setAside) std::cout << "Fehler beim Lesen des JSON: " << file.string() << " aufbewahrt als "
                                     << read.setAside->string() << std::endl;
        bytes = std::move(read.value);
    } catch (const platform::FileError& failure) {
        std::cout << "Fehler beim Lesen des JSON: " << failure.what() << std::endl;
        return nlohmann::json::object();
    }
    // No bytes means there is no file; an existing empty file goes on to the parser and fails
    // there.
    if (!bytes) {
        std::cout << "Fehler beim Lesen des JSON: " << file.string() << ": " << std::strerror(ENOENT) << std::endl;
        return nlohmann::json::object();
    }
    try {
        auto json = nlohmann::json::parse(*bytes);
        // Valid JSON such as [1,2] also ends up as an empty object, since keys can't be assigned
        // on an array.
        return json.is_object() ? json : nlohmann::json::object();
    } catch (const std::exception& failure) {
        std::cout << "Fehler beim Lesen des JSON: " << failure.what() << std::endl;
        return nlohmann::json::object();
    }
}

bool writeJsonObjectFile(const std::filesystem::path& file, const nlohmann::json& object) {
    try {
        // dump runs before the write starts, so text that is not UTF-8 throws while the old file
        // is still untouched.
        platform::writeFileAtomically(file, object.dump(2));
        return true;
    } catch (const std::exception& failure) {
        std::cout << failure.what() << std::endl;
        return false;
    }
}

void setJsonObjectFileValue(const std::filesystem::path& file, const std::string& key, const nlohmann::json& value) {
    nlohmann::json config = readJsonObjectFile(file);
    config[key] = value;
    writeJsonObjectFile(file, config);
}

} // namespace trovix::aifolders::internal
