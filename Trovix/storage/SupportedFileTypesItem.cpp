/*
 * Converts a statistics row to and from JSON and hashes it over the same four fields that the
 * defaulted operator== compares, so equal items have equal hashes.
 */
#include "Trovix/storage/SupportedFileTypesItem.hpp"

#include <functional>

namespace trovix::storage {

void to_json(nlohmann::json& j, const SupportedFileTypesItem& item) {
    j = nlohmann::json{{"fileExtension", item.fileExtension},
                       {"fileCount", item.fileCount},
                       {"handledCountColumn", item.handledCountColumn},
                       {"supported", item.supported}};
}

// Fields are assigned in the order read: when a later key throws, the earlier ones already hold
// the new values.
void from_json(const nlohmann::json& j, SupportedFileTypesItem& item) {
    j.at("fileExtension").get_to(item.fileExtension);
    j.at("fileCount").get_to(item.fileCount);
    j.at("handledCountColumn").get_to(item.handledCountColumn);
    j.at("supported").get_to(item.supported);
}

} // namespace trovix::storage

std::size_t std::hash<trovix::storage::SupportedFileTypesItem>::operator()(
    const trovix::storage::SupportedFileTypesItem& item) const noexcept {
    std::size_t h = std::hash<std::string>{}(item.fileExtension);
    // Mixing depends on order, so counts 3 and 5 normally hash differently from 5 and 3.
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<std::int64_t>{}(item.fileCount));
    mix(std::hash<std::int64_t>{}(item.handledCountColumn));
    mix(std::hash<bool>{}(item.supported));
    return h;
}
