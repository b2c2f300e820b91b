#pragma once
// The application's editions, told apart by the main bundle's identifier
// compared exactly with two build settings: TROVIX_APP_STORE_BUNDLE_ID (the
// App Store edition, updated by the store) and TROVIX_WEB_STORE_BUNDLE_ID (the
// directly distributed edition, the only one that asks the update service).
// Any other identifier, or none, is neither. Any thread.

#include <optional>
#include <string>

namespace orv {

enum class Edition { appStore, direct, other };

/// The App Store edition's bundle identifier.
const std::string& appStoreBundleIdentifier();
/// The directly distributed edition's bundle identifier.
const std::string& webStoreBundleIdentifier();

Edition editionOf(const std::optional<std::string>& bundleIdentifier);

/// The main bundle's identifier (ula::mainBundle(), entry "identifier"), or
/// nothing when it is missing or not a text.
std::optional<std::string> mainBundleIdentifier();

} // namespace orv
