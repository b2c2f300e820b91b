#pragma once
// Readable, stable names for table-driven test cases: the test runner shows a
// case by the text it prints for it, so each case prints its input with
// anything but ASCII letters and digits replaced by "_", cut short, and an
// FNV-1a hash of the whole input that keeps names of similar inputs apart.

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string_view>

namespace storagetest {

inline void printCaseLabel(std::string_view input, std::ostream* os) {
    std::uint32_t hash = 0x811C9DC5u;
    std::string label;
    for (unsigned char c : input) {
        hash = (hash ^ c) * 0x01000193u;
        if (label.size() < 24)
            label += ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) ? static_cast<char>(c)
                                                                                                  : '_';
    }
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "_%08x", hash);
    *os << label << suffix;
}

} // namespace storagetest
