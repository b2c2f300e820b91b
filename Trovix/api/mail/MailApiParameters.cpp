// Query parameters of the mail routes — see MailApiParameters.hpp.
#include "Trovix/api/mail/MailApiParameters.hpp"

#include "Trovix/api/documents/ApiDateFormatter.hpp"
#include "Trovix/api/internal/DecimalText.hpp"

#include <algorithm>

namespace trovix::api {

std::optional<std::int64_t> integerParameter(const ApiRequest& request, const std::string& name) {
    const auto value = request.query(name);
    // Absent and malformed look the same to the caller: max_chars=abc leaves a mail body uncut
    // instead of being refused.
    return value ? signedDecimal(*value) : std::nullopt;
}

bool flagParameter(const ApiRequest& request, const std::string& name) {
    // An absent parameter compares unequal to the text, so it reads as false, as do "1" and
    // "True".
    return request.query(name) == "true";
}

std::int64_t limitParameter(const ApiRequest& request, const std::string& name, std::int64_t fallback,
                            std::int64_t lower, std::int64_t upper) {
    const auto value = integerParameter(request, name);
    // With the cloud jobs' 1…500 and fallback 100, "0" gives 1, "9999" gives 500 and "abc" gives
    // 100. std::clamp needs lower <= upper.
    return value ? std::clamp(*value, lower, upper) : fallback;
}

std::optional<std::string> nonEmptyParameter(const ApiRequest& request, const std::string& name) {
    auto value = request.query(name);
    if (value && value->empty()) return std::nullopt;
    return value;
}

std::optional<std::string> mailDateText(const std::optional<platform::WallTime>& date) {
    return date ? std::optional(formatApiDate(*date)) : std::nullopt;
}

} // namespace trovix::api
