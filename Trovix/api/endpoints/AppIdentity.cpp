/*
 * Builds the application's identity from the main bundle's entries and the path of the running
 * program, keeping nothing between calls.
 */
#include "Trovix/api/endpoints/AppIdentity.hpp"

#include "Platform/Paths.hpp"
#include "UlaTools/JsonFiles.hpp"

namespace trovix::api {
namespace {

std::optional<std::string> text(const nlohmann::json& info, const char* key) {
    // find leaves a missing key without an exception, and a value of another type counts as
    // missing too.
    auto it = info.find(key);
    if (it == info.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

} // namespace

AppIdentity AppIdentity::current() {
    const ula::Bundle bundle = ula::mainBundle();
    AppIdentity identity;
    identity.name = text(bundle.info, bundleNameKey);
    identity.bundleIdentifier = text(bundle.info, bundleIdentifierKey);
    identity.version = text(bundle.info, ula::bundleVersionKey);
    identity.build = text(bundle.info, ula::bundleBuildKey);
    // An empty path leaves the field absent.
    if (auto executable = platform::paths::executable(); !executable.empty()) identity.executable = std::move(executable);
    return identity;
}

} // namespace trovix::api
