#pragma once
// Extended attributes of a file, kept as Linux user.* attributes: the name
// "com.example.tag" is stored as "user.com.example.tag", and only user.*
// attributes are listed (without the prefix). All calls follow symbolic
// links and throw ula::PosixError with the error number when they fail.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ula {

/// The attribute's bytes.
std::string extendedAttribute(const std::filesystem::path& url, std::string_view name);
/// Sets the attribute (an empty value is allowed).
void setExtendedAttribute(const std::filesystem::path& url, std::string_view value, std::string_view name);
/// Removes the attribute.
void removeExtendedAttribute(const std::filesystem::path& url, std::string_view name);
/// The names of the item's attributes; names that are not valid UTF-8 are
/// skipped. Each name is also printed on its own line.
std::vector<std::string> extendedAttributeNames(const std::filesystem::path& url);

} // namespace ula
