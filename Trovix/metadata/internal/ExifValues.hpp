#pragma once
// Values of exiv2's metadata as the metadata model takes them, and numbers in
// the rational form EXIF stores them in. Shared by the reader and the writer.

#include <cstdint>
#include <optional>
#include <string>

namespace Exiv2 {
class Value;
}

namespace trovix::metadata::internal {

/// A text of the file in UTF-8: valid UTF-8 as it is, anything else read as
/// ISO 8859-1 (what EXIF and IPTC texts without a declared character set
/// are in practice).
std::string textFromFile(const std::string& bytes);

/// Element `n` of a number value (any integer, rational or floating type) as
/// a double; nothing for other kinds, a missing element or a zero denominator.
std::optional<double> numberAt(const Exiv2::Value& value, long n);
/// The same truncated toward zero.
std::optional<std::int64_t> integerAt(const Exiv2::Value& value, long n);
/// The same when it is exactly a signed 64-bit integer; nothing for a
/// number with a fraction.
std::optional<std::int64_t> exactIntegerAt(const Exiv2::Value& value, long n);

/// `value` as exiv2's text of one rational ("1/125", "-1/3"): the simplest
/// fraction that is `value` as a double, else the closest one found whose
/// parts fit the 32-bit fields (unsigned ones when `isSigned`
/// is false; values below zero then give 0/1). Numbers that are no finite
/// values give nothing.
std::optional<std::string> rationalText(double value, bool isSigned);

/// Degrees as exiv2's text of the three EXIF GPS rationals: whole degrees,
/// whole minutes and the seconds to a millionth ("33/1 54/1 0/1").
std::optional<std::string> degreesText(double degrees);

} // namespace trovix::metadata::internal
