#pragma once
// The rules by which the editor's controls read and write the fields of the
// optional groups of the working copy (ExifEditorViewModel::edited), as pure
// functions on values, so the sections stay thin and the rules are tested
// without a window.
//
//   Group field binding: a write takes the group (a new one with every field
//   absent when there is none), stores the field, and leaves the group absent
//   when every field of it is absent afterwards, shown or not (a serial
//   number, the flash, an offset keep their group). An IPTC group counts as
//   empty when its nine texts are absent and its keyword list is absent or
//   empty.
//   Texts: the empty text is stored as absent, any other text as typed.
//   Numbers: the text of a field in the user's locale (a decimal comma in
//   German); an empty field is absent, text that doesn't parse changes
//   nothing.
//   Position: writing latitude or longitude drops the group when both are
//   absent afterwards (whatever else it holds); writing the altitude always
//   keeps the group.
//   Date shift: every present date moves by the hours given, in seconds.
//
// Any thread.

#include "Trovix/metadata/ImageMetadata.hpp"

#include <QLocale>
#include <QString>

#include <optional>
#include <string>

namespace trovix::models::metadata {

bool isEmptyGroup(const trovix::metadata::CameraInfo& group);
bool isEmptyGroup(const trovix::metadata::LensInfo& group);
bool isEmptyGroup(const trovix::metadata::ExposureInfo& group);
bool isEmptyGroup(const trovix::metadata::DateTimeInfo& group);
bool isEmptyGroup(const trovix::metadata::GpsInfo& group);
bool isEmptyGroup(const trovix::metadata::IptcInfo& group);

/// The group field binding's write: `value` into `member` of `group`.
template <typename Group, typename Value>
void setGroupField(std::optional<Group>& group, std::optional<Value> Group::*member, std::optional<Value> value) {
    Group changed = group.value_or(Group{});
    changed.*member = std::move(value);
    if (isEmptyGroup(changed)) group.reset();
    else group = std::move(changed);
}

/// The field's value, absent while the group is.
template <typename Group, typename Value>
std::optional<Value> groupField(const std::optional<Group>& group, std::optional<Value> Group::*member) {
    return group ? (*group).*member : std::nullopt;
}

/// A text field's text as stored: the empty text is absent.
std::optional<std::string> storedText(const QString& text);
/// The text a text field shows: empty for an absent value.
QString shownText(const std::optional<std::string>& value);

/// What a number field's text means.
struct ParsedNumber {
    bool changes = false;       ///< false: unparseable, the stored value stays
    std::optional<double> value; ///< when it changes: absent for an empty field
};
ParsedNumber parseNumberField(const QString& text, const QLocale& locale = QLocale());
/// `value` with at most `maxFractionDigits` digits after the separator
/// (trailing zeros dropped) in `locale`; empty for an absent value.
QString numberFieldText(std::optional<double> value, int maxFractionDigits, const QLocale& locale = QLocale());

/// Latitude or longitude written (`member` is one of the two).
void setCoordinate(std::optional<trovix::metadata::GpsInfo>& gps,
                   std::optional<double> trovix::metadata::GpsInfo::*member, std::optional<double> value);
/// Altitude written: the group stays, even with every field absent.
void setAltitude(std::optional<trovix::metadata::GpsInfo>& gps, std::optional<double> value);

/// The date shift's stepper limits and step, in hours.
inline constexpr double maxShiftHours = 24, shiftStepHours = 0.25;
/// `hours` moved by `steps` steps and kept within ±maxShiftHours.
double steppedShiftHours(double hours, int steps);
/// The stepper's text: "%.2f h" (0.00 h, 1.25 h, -3.50 h).
std::string shiftHoursText(double hours);
/// Moves every present date of `dates` by `hours`; the offset stays. Absent
/// when there is no date and no offset.
std::optional<trovix::metadata::DateTimeInfo> shiftedDates(std::optional<trovix::metadata::DateTimeInfo> dates,
                                                          double hours);

} // namespace trovix::models::metadata
