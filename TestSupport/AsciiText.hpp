#pragma once
// ASCII case folding for the protocol texts of the stand-in servers and the
// raw HTTP client (header names, media types), which compare without case.

#include <string>

namespace testsupport {

/// `text` with A-Z turned into a-z; every other byte as it is.
inline std::string asciiLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace testsupport
