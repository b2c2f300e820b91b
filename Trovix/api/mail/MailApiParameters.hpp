#pragma once
// Reading the query parameters of the mail routes. A parameter is looked up
// by its exact name; its value is as the server percent-decoded it ("+"
// stays "+"). Pure; any thread.

#include "Trovix/api/server/ApiRequest.hpp"
#include "Platform/Clock.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace trovix::api {

/// The parameter as a strict integer (optional sign, ASCII digits, 64 bits);
/// nothing when it is absent or anything else (the empty text included).
std::optional<std::int64_t> integerParameter(const ApiRequest& request, const std::string& name);
/// True only when the parameter is exactly "true".
bool flagParameter(const ApiRequest& request, const std::string& name);
/// A limit: `fallback` when absent or not an integer, else clamped to lower…upper.
std::int64_t limitParameter(const ApiRequest& request, const std::string& name, std::int64_t fallback,
                            std::int64_t lower, std::int64_t upper);
/// The parameter unless it is absent or empty.
std::optional<std::string> nonEmptyParameter(const ApiRequest& request, const std::string& name);

/// A stored mail date as the mail routes write it (2024-05-01T09:30:00Z).
std::optional<std::string> mailDateText(const std::optional<platform::WallTime>& date);

} // namespace trovix::api
