// StoredApiToken — see StoredApiToken.hpp.
#include "TestSupport/StoredApiToken.hpp"

#include "Platform/Paths.hpp"
#include "TestSupport/FileBytes.hpp"

#include <nlohmann/json.hpp>

namespace testsupport {

std::string storedApiToken() {
    // With exceptions off, text that doesn't parse gives a discarded value, which is no object, so
    // the loop returns an empty string.
    const auto secrets = nlohmann::json::parse(fileBytes(platform::paths::secretsFile()), nullptr, false);
    const nlohmann::json* token = &secrets;
    // The dotted name is one key, not a path, and "api" is looked up inside its value; contains()
    // must precede the const operator[], which requires the key to exist.
    for (const char* key : {"software.velmar.trovix.apiserver.token", "api"}) {
        if (!token->is_object() || !token->contains(key)) return {};
        token = &(*token)[key];
    }
    return token->is_string() ? token->get<std::string>() : std::string();
}

} // namespace testsupport
