/*
 * Converts millimetres to other units and compares dates and numbers against an inclusive
 * tolerance.
 */
#include "UlaTools/Measurement.hpp"

#include <chrono>
#include <cmath>

namespace ula {
namespace {

double secondsSince1970(const std::optional<platform::WallTime>& t) {
    if (!t) return 0;
    return std::chrono::duration<double>(t->time_since_epoch()).count();
}

} // namespace

double inches(double fromMillimeters) {
    return fromMillimeters / 25.4;
}

double points(double fromMillimeters) {
    return fromMillimeters * 2.834645669291339;
}

double pixels(double fromMillimeters, double dpi) {
    return fromMillimeters * (dpi / 25.4);
}

bool datesAreClose(std::optional<platform::WallTime> a, std::optional<platform::WallTime> b, double tolerance) {
    // Two absent dates differ by 0, so they are close for any tolerance from 0 up; a negative
    // tolerance gives false.
    return tolerance >= std::fabs(secondsSince1970(a) - secondsSince1970(b));
}

bool valuesAreClose(double a, double b, double tolerance) {
    return tolerance >= std::fabs(a - b);
}

} // namespace ula
