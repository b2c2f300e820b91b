// StoredApiToken — see StoredApiToken.hpp.
#include "TestSupport/StoredApiToken.hpp"

#include "Platform/Paths.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>

namespace testsupport {

std::string storedApiToken() {
    std::ifstream in(platform::paths::secretsFile(), std::ios::binary);
    const auto secrets = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
    const nlohmann::json* token = &secrets;
    for (const char* key : {"software.velmar.trovix.apiserver.token", "api"}) {
        if (!token->is_object() || !token->contains(key)) return {};
        token = &(*token)[key];
    }
    return token->is_string() ? token->get<std::string>() : std::string();
}

} // namespace testsupport
