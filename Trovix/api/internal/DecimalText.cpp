/*
 * Reads the sign apart from the digits, parses the digits as an unsigned magnitude and checks that
 * against the signed range last.
 */
#include "Trovix/api/internal/DecimalText.hpp"

#include <charconv>
#include <limits>

namespace trovix::api {

std::optional<std::int64_t> signedDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Refuses a lone sign and a second one, as in "+-5".
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr auto maxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!negative) {
        if (magnitude > maxPositive) return std::nullopt;
        return static_cast<std::int64_t>(magnitude);
    }
    // The negative side reaches one further, to 9223372036854775808; subtracting that unsigned
    // avoids signed overflow.
    if (magnitude > maxPositive + 1) return std::nullopt;
    return static_cast<std::int64_t>(0 - magnitude);
}

} // namespace trovix::api
