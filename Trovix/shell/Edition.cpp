/*
 * Reads the main bundle's identifier and sorts identifiers into editions. A missing or non-text
 * entry becomes nullopt, which editionOf answers with other, just as it does an identifier that
 * differs only in case.
 */
#include "Trovix/shell/Edition.hpp"

#include "UlaTools/JsonFiles.hpp"

namespace trovix::shell {

Edition editionOf(const std::optional<std::string>& bundleIdentifier) {
    if (!bundleIdentifier) return Edition::other;
    if (*bundleIdentifier == TROVIX_APP_STORE_BUNDLE_ID) return Edition::appStore;
    if (*bundleIdentifier == TROVIX_WEB_STORE_BUNDLE_ID) return Edition::direct;
    return Edition::other;
}

std::optional<std::string> mainBundleIdentifier() {
    const auto bundle = ula::mainBundle();
    const auto it = bundle.info.find("identifier");
    if (it == bundle.info.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

} // namespace trovix::shell
