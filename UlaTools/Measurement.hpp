#pragma once
// Unit conversions from millimetres and tolerance comparisons of dates and
// numbers. All values are 64-bit floating point; pure functions, any thread.

#include "Platform/Clock.hpp"

#include <optional>

namespace ula {

/// millimetres / 25.4
double inches(double fromMillimeters);
/// millimetres * 2.834645669291339 (72 / 25.4 points per millimetre)
double points(double fromMillimeters);
/// millimetres * (dpi / 25.4), the division done first
double pixels(double fromMillimeters, double dpi);

/// tolerance >= |a - b| in seconds since 1970; an absent date counts as 0.
bool datesAreClose(std::optional<platform::WallTime> a, std::optional<platform::WallTime> b, double tolerance);
/// tolerance >= |a - b|
bool valuesAreClose(double a, double b, double tolerance);

} // namespace ula
