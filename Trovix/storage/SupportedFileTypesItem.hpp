#pragma once
// One row of the file-type statistics: how many files with an extension were
// seen, how many were handled, and whether the extension is supported.
// JSON form: {"fileExtension": text, "fileCount": int, "handledCountColumn": int,
// "supported": bool}.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace trovix::storage {

struct SupportedFileTypesItem {
    std::string fileExtension;
    std::int64_t fileCount = 0;
    /// The `handledCount` column.
    std::int64_t handledCountColumn = 0;
    bool supported = false;

    friend bool operator==(const SupportedFileTypesItem&, const SupportedFileTypesItem&) = default;
};

void to_json(nlohmann::json& j, const SupportedFileTypesItem& item);
/// Throws nlohmann::json::exception when a key is missing or of the wrong type.
void from_json(const nlohmann::json& j, SupportedFileTypesItem& item);

} // namespace trovix::storage

template <> struct std::hash<trovix::storage::SupportedFileTypesItem> {
    std::size_t operator()(const trovix::storage::SupportedFileTypesItem& item) const noexcept;
};
