/*
 * Reads the version text and build number from the main bundle's info and fills the placeholders
 * of message texts. A build that is missing, not a JSON string or malformed comes out as 0, so
 * callers need no error path.
 */
#include "OrvUpdateKit/BundleVersion.hpp"

#include "UlaTools/JsonFiles.hpp"

#include <charconv>

namespace orv {

namespace {

std::optional<std::string> infoText(const char* key) {
    const auto bundle = ula::mainBundle();
    const auto it = bundle.info.find(key);
    if (it == bundle.info.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

} // namespace

std::optional<std::string> appShortVersionString() {
    return infoText(ula::bundleVersionKey);
}

std::int64_t buildNumber(const std::string& text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return 0;
    std::int64_t value = 0;
    // from_chars accepts a minus but no plus, so only the minus is put back. Parsing it with the
    // digits lets the lowest 64-bit value through, while 9223372036854775808 overflows and gives
    // 0.
    const std::string signedText = (negative ? "-" : "") + std::string(digits);
    const auto [end, error] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
    if (error != std::errc() || end != signedText.data() + signedText.size()) return 0;
    return value;
}

std::int64_t appBuildNumber() {
    return buildNumber(infoText(ula::bundleBuildKey).value_or("0"));
}

std::string formatted(const std::string& pattern, const std::initializer_list<std::string>& arguments) {
    std::string out;
    auto next = arguments.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // Works on the pattern only, so a "%@" inside an argument is copied as it stands. Surplus
        // arguments are ignored.
        if (pattern.compare(i, 2, "%@") == 0) {
            if (next != arguments.end()) out += *next++;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

} // namespace orv
