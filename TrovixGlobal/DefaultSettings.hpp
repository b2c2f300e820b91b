#pragma once
// The defaults that readers of the shared settings keys use, and the mapping
// of the interface font size to a dynamic type size.
//
// The settings store keeps no registered defaults: a key that was never
// written reads as its reader's default, and nothing is written by reading.
// Keys whose value is created at start-up ("uuidStringKey" and the other
// identifiers) or that have no value until something is stored (consent
// version and date, panel frames, "selectedSidebarUrlPath", "apiServerTokenKey",
// "lanDefaultMigrationDoneKey") have no default here.

#include "Platform/SettingsStore.hpp"
#include "TrovixGlobal/SearchParameters.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace trovix::DefaultSettings {

/// Sort order of search results ("sortOrderKey" keeps its raw text).
inline constexpr SortOrders sortOrder = SortOrders::new2Old;
/// Sort order while browsing a folder ("folderSortOrderKey").
inline constexpr SortOrders folderSortOrder = SortOrders::a2z;

/// The saved order of search results; sortOrder when nothing is saved or the
/// saved text is not a raw value (raw values are matched exactly, case included).
SortOrders savedSortOrder(const platform::SettingsStore& settings);
/// The saved order for browsing a folder; folderSortOrder likewise.
SortOrders savedFolderSortOrder(const platform::SettingsStore& settings);

/// The default of `key` with its stored type (truth value, integer, double,
/// text or list of texts); nullopt for keys without a fixed default.
std::optional<nlohmann::json> defaultValue(std::string_view key);

/// The value of `key` read with the type and default of defaultValue(key):
/// a stored value converts the way the store's typed reads do; a key without a
/// default gives the stored value as it is, or nullopt. Never writes.
std::optional<nlohmann::json> settingValue(const platform::SettingsStore& settings, std::string_view key);

/// Number of results for a "limitSearchResultsTypeKey" value: 0 → 25, 1 → 100,
/// 2 → 250, 3 → 500, 4 → 1000, 5 → nullopt (no fixed limit). Other values read
/// as the default type 2.
std::optional<std::int64_t> resultLimit(std::int64_t limitType);

enum class DynamicTypeSize {
    xSmall,
    small,
    medium,
    large,
    xLarge,
    xxLarge,
    xxxLarge,
    accessibility1,
    accessibility2,
    accessibility3,
};

/// The dynamic type size for an interface font size in points: below 11 extra
/// small, below 12 small, below 13 medium, below 14 large, below 15 extra large,
/// below 16 extra-extra large, below 17 extra-extra-extra large, below 19
/// accessibility 1, below 21 accessibility 2, otherwise accessibility 3.
DynamicTypeSize dynamicTypeSize(double fontSize);

} // namespace trovix::DefaultSettings
