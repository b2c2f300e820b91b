#pragma once
// Sets the process's local time zone (TZ) for one test and restores the one
// before. Tests run one at a time per process, so changing TZ here is safe.
// A POSIX zone text ("TST-1": one hour ahead of UTC, no summer time) needs
// no zone database.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace testsupport {

class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) saved = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TimeZone() {
        if (saved) ::setenv("TZ", saved->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

private:
    std::optional<std::string> saved;
};

} // namespace testsupport
