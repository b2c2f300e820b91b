// ExifValues.cpp — exiv2 values to the model's numbers and texts, and doubles
// to EXIF rationals.
#include "Trovix/metadata/internal/ExifValues.hpp"

#include "Trovix/metadata/internal/Exiv2.hpp"
#include "UlaTools/Utf8.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>

namespace trovix::metadata::internal {
namespace {

// A zero denominator, as in 0/0, gives nothing instead of an infinity or NaN.
template <class Pair> std::optional<double> rationalValue(const Pair& r) {
    if (r.second == 0) return std::nullopt;
    return static_cast<double>(r.first) / static_cast<double>(r.second);
}

/// A fraction p/q close to `x` (x >= 0) with p <= maxNumerator and
/// q <= maxDenominator, from the continued fraction of x: its convergents
/// approach x ever closer, and the first one that is x as a double (or else
/// the last one within the bounds) is taken, so 0.008 gives 1/125.
std::pair<std::uint64_t, std::uint64_t> closestFraction(double x, std::uint64_t maxNumerator,
                                                        std::uint64_t maxDenominator) {
    // Values too large for the numerator are clamped: 5e9 with the unsigned limit gives
    // 4294967295/1.
    if (x >= static_cast<double>(maxNumerator)) return {maxNumerator, 1};
    // The seeds 0/1 and 1/0 start the recurrence below. For 0.008 the first pass has a = 0 and
    // gives 0/1, leaving rest = 125; the second has a = 125 and gives (125*0+1)/(125*1+0) = 1/125,
    // which equals x and ends the loop.
    std::uint64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0; // convergents before the current one
    double rest = x;
    for (int step = 0; step < 64; ++step) {
        const double whole = std::floor(rest);
        // Checked before the cast, since the reciprocal of a tiny remainder can exceed 64 bits.
        // With a, p1 and q1 all below 2^32, the products and sums that follow can't overflow. For
        // 1e-12 the loop stops here on its second pass and 0/1 is returned.
        if (whole > static_cast<double>(maxNumerator)) break;
        const auto a = static_cast<std::uint64_t>(whole);
        const std::uint64_t p2 = a * p1 + p0, q2 = a * q1 + q0;
        if (p2 > maxNumerator || q2 > maxDenominator) break;
        p0 = p1, q0 = q1, p1 = p2, q1 = q2;
        if (static_cast<double>(p1) / static_cast<double>(q1) == x) break;
        const double fraction = rest - whole;
        if (fraction <= 0) break;
        rest = 1.0 / fraction;
    }
    if (q1 == 0) return {0, 1};
    return {p1, q1};
}

} // namespace

// Bytes that are not valid UTF-8 are taken as Latin-1, each byte being its own code point: E9
// becomes U+00E9, stored as C3 A9. No code point up to FF needs more than two bytes, hence the
// reserve.
std::string textFromFile(const std::string& bytes) {
    if (ula::isValidUtf8(bytes)) return bytes;
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const unsigned char c : bytes) ula::appendUtf8(text, c);
    return text;
}

// Rationals are read from the pair itself, so a zero denominator can be told from a value. Types
// other than integers, rationals and floats, such as text, give nothing, as does an index out of
// range.
std::optional<double> numberAt(const Exiv2::Value& value, long n) {
    if (n < 0 || n >= value.count()) return std::nullopt;
    switch (value.typeId()) {
    case Exiv2::unsignedByte:
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong:
    case Exiv2::signedByte:
    case Exiv2::signedShort:
    case Exiv2::signedLong: return static_cast<double>(value.toLong(n));
    case Exiv2::unsignedRational:
        if (const auto* v = dynamic_cast<const Exiv2::URationalValue*>(&value)) return rationalValue(v->value_.at(n));
        return std::nullopt;
    case Exiv2::signedRational:
        if (const auto* v = dynamic_cast<const Exiv2::RationalValue*>(&value)) return rationalValue(v->value_.at(n));
        return std::nullopt;
    case Exiv2::tiffFloat:
        if (const auto* v = dynamic_cast<const Exiv2::FloatValue*>(&value)) return v->value_.at(n);
        return std::nullopt;
    case Exiv2::tiffDouble:
        if (const auto* v = dynamic_cast<const Exiv2::DoubleValue*>(&value)) return v->value_.at(n);
        return std::nullopt;
    default: return std::nullopt;
    }
}

// Truncates toward zero: 7/2 gives 3 and -7/2 gives -3.
std::optional<std::int64_t> integerAt(const Exiv2::Value& value, long n) {
    const auto number = numberAt(value, n);
    if (!number || !std::isfinite(*number)) return std::nullopt;
    const double whole = std::trunc(*number);
    // The bound sits just inside the 64-bit range (about 9.22e18), because casting a double beyond
    // it is undefined.
    if (whole < -9.2e18 || whole > 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(whole);
}

// Accepts only whole numbers: 8/2 gives 4, 7/2 nothing. NaN fails the comparison with itself;
// infinity passes it and is refused by integerAt.
std::optional<std::int64_t> exactIntegerAt(const Exiv2::Value& value, long n) {
    const auto number = numberAt(value, n);
    if (!number || std::trunc(*number) != *number) return std::nullopt;
    return integerAt(value, n);
}

std::optional<std::string> rationalText(double value, bool isSigned) {
    if (!std::isfinite(value)) return std::nullopt;
    // An unsigned rational has no sign to hold, so negative values become zero here.
    if (!isSigned && value <= 0) return "0/1";
    const std::uint64_t maxPart = isSigned ? std::numeric_limits<std::int32_t>::max()
                                           : std::numeric_limits<std::uint32_t>::max();
    const auto [p, q] = closestFraction(std::fabs(value), maxPart, maxPart);
    // The sign goes on only when the fraction is not zero, so -1e-12 gives "0/1" and not "-0/1",
    // while -0.5 gives "-1/2".
    return (value < 0 && p != 0 ? "-" : "") + std::to_string(p) + "/" + std::to_string(q);
}

// Writes degrees, minutes and seconds as three rationals and drops the sign, which the caller must
// keep elsewhere. 33.9 is 122040000000 units: 33 whole degrees, 54 minutes and nothing left, so
// "33/1 54/1 0/1".
std::optional<std::string> degreesText(double degrees) {
    if (!std::isfinite(degrees)) return std::nullopt;
    // Whole millionths of an arc second keep the text exact and the carries
    // right (59.9999999 seconds from rounding never appear).
    constexpr std::int64_t perSecond = 1'000'000, perMinute = 60 * perSecond, perDegree = 60 * perMinute;
    const double total = std::round(std::fabs(degrees) * static_cast<double>(perDegree));
    // Keeps the cast to 64 bits in range; the later check on `whole` is the one that makes the
    // degrees fit a 32-bit numerator.
    if (total > 1e18) return std::nullopt;
    const auto units = static_cast<std::int64_t>(total);
    const std::int64_t whole = units / perDegree, minutes = (units % perDegree) / perMinute,
                       micro = units % perMinute;
    if (whole > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    // Reduces the seconds: 12.5 is 12500000/1000000 with divisor 500000, giving 25/2. With no
    // seconds the divisor is perSecond itself, never zero, and the result 0/1.
    const std::int64_t divisor = std::gcd(micro, perSecond);
    return std::to_string(whole) + "/1 " + std::to_string(minutes) + "/1 " + std::to_string(micro / divisor) + "/" +
           std::to_string(perSecond / divisor);
}

} // namespace trovix::metadata::internal
