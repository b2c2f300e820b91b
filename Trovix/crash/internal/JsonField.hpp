#pragma once
// Reading one optional field of a JSON object the way crash report files are
// decoded: absent and null leave the value empty, a value of the wrong type
// spoils the whole document.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <type_traits>

namespace trovix::crash {

/// False when `key` holds a value of the wrong type for T.
template <class T> bool readOptionalField(const nlohmann::json& object, const char* key, std::optional<T>& out) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if constexpr (std::is_same_v<T, std::string>) {
        if (!it->is_string()) return false;
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!it->is_boolean()) return false;
    } else if constexpr (std::is_unsigned_v<T>) {
        if (!it->is_number_unsigned()) return false;
    } else {
        if (!it->is_number_integer()) return false;
    }
    out = it->template get<T>();
    return true;
}

} // namespace trovix::crash
