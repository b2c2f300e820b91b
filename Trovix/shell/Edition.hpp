#pragma once
// The two editions of the application, told apart by the bundle identifier
// compared exactly with two build settings: TROVIX_APP_STORE_BUNDLE_ID and
// TROVIX_WEB_STORE_BUNDLE_ID (the directly distributed edition). Any other
// identifier is neither.

#include <optional>
#include <string>

namespace trovix::shell {

enum class Edition { appStore, direct, other };

Edition editionOf(const std::optional<std::string>& bundleIdentifier);

/// The main bundle's identifier (ula::mainBundle(), entry "identifier").
std::optional<std::string> mainBundleIdentifier();

} // namespace trovix::shell
