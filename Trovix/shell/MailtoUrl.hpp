#pragma once
// mailto links for the support mail and similar actions. Pure; any thread.

#include <optional>
#include <string>

namespace trovix::shell {

/// "mailto:<address>" with the query items "subject" and then "body", each
/// only when given (a given empty text still adds its item); no query when
/// neither is given. The address keeps the characters a URL path may hold and
/// is percent-encoded otherwise; the values are percent-encoded except for
/// the unreserved characters, so "&", "=", "+" and "#" in a subject or body
/// stay part of their value.
std::string mailtoUrl(const std::string& address, const std::optional<std::string>& subject,
                      const std::optional<std::string>& body);

} // namespace trovix::shell
