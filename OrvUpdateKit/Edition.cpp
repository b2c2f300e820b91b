/*
 * Sorts a bundle identifier into an edition by comparing it with two identifiers fixed at build
 * time. The identifier is passed in, so editionOf depends on no bundle; mainBundleIdentifier
 * supplies the running application's.
 */
#include "OrvUpdateKit/Edition.hpp"

#include "UlaTools/JsonFiles.hpp"

namespace orv {

const std::string& appStoreBundleIdentifier() {
    static const std::string identifier = TROVIX_APP_STORE_BUNDLE_ID;
    return identifier;
}

const std::string& webStoreBundleIdentifier() {
    static const std::string identifier = TROVIX_WEB_STORE_BUNDLE_ID;
    return identifier;
}

Edition editionOf(const std::optional<std::string>& bundleIdentifier) {
    if (!bundleIdentifier) return Edition::other;
    // The comparison is case-sensitive, and the App Store identifier would win if both settings
    // were equal.
    if (*bundleIdentifier == appStoreBundleIdentifier()) return Edition::appStore;
    if (*bundleIdentifier == webStoreBundleIdentifier()) return Edition::direct;
    return Edition::other;
}

std::optional<std::string> mainBundleIdentifier() {
    const auto bundle = ula::mainBundle();
    const auto it = bundle.info.find("identifier");
    if (it == bundle.info.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

} // namespace orv
