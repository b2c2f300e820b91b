/*
 * Converts between what form controls hold (text, numbers in a locale, stepper hours) and the
 * optional fields of metadata groups, where absent stands for empty. Nothing here keeps state: the
 * result is returned, or written into the group passed by reference. The isEmptyGroup overloads
 * decide when a whole group becomes absent, for the header's setGroupField as well as for
 * shiftedDates here.
 */
#include "Trovix/models/metadata/EditorBindings.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace trovix::models::metadata {

using trovix::metadata::CameraInfo;
using trovix::metadata::DateTimeInfo;
using trovix::metadata::ExposureInfo;
using trovix::metadata::GpsInfo;
using trovix::metadata::IptcInfo;
using trovix::metadata::LensInfo;

bool isEmptyGroup(const CameraInfo& group) {
    return group == CameraInfo{};
}
bool isEmptyGroup(const LensInfo& group) {
    return group == LensInfo{};
}
bool isEmptyGroup(const ExposureInfo& group) {
    return group == ExposureInfo{};
}
bool isEmptyGroup(const DateTimeInfo& group) {
    return group == DateTimeInfo{};
}
bool isEmptyGroup(const GpsInfo& group) {
    return group == GpsInfo{};
}
bool isEmptyGroup(const IptcInfo& group) {
    // An empty keyword list and an absent one compare unequal, so the list is normalised on a copy
    // and the caller's group stays as it was.
    auto withoutKeywords = group;
    if (withoutKeywords.keywords && withoutKeywords.keywords->empty()) withoutKeywords.keywords.reset();
    return withoutKeywords == IptcInfo{};
}

std::optional<std::string> storedText(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    return text.toStdString();
}

QString shownText(const std::optional<std::string>& value) {
    return value ? QString::fromStdString(*value) : QString();
}

ParsedNumber parseNumberField(const QString& text, const QLocale& locale) {
    if (text.isEmpty()) return {.changes = true, .value = std::nullopt};
    bool ok = false;
    const double value = locale.toDouble(text.trimmed(), &ok);
    // The locale's parser also accepts "inf" and "nan", which must not be stored.
    if (!ok || !std::isfinite(value)) return {};
    return {.changes = true, .value = value};
}

QString numberFieldText(std::optional<double> value, int maxFractionDigits, const QLocale& locale) {
    if (!value) return {};
    QString text = locale.toString(*value, 'f', maxFractionDigits);
    const QString decimal = locale.decimalPoint();
    // Zeros may go only after a separator, otherwise 100 would become 1. With three digits in
    // German, 2.5 goes from "2,500" to "2,5", and 3 from "3,000" through "3," to "3".
    if (maxFractionDigits > 0 && text.contains(decimal)) {
        while (text.endsWith(locale.zeroDigit())) text.chop(1);
        if (text.endsWith(decimal)) text.chop(decimal.size());
    }
    return text;
}

void setCoordinate(std::optional<GpsInfo>& gps, std::optional<double> GpsInfo::*member, std::optional<double> value) {
    GpsInfo changed = gps.value_or(GpsInfo{});
    changed.*member = value;
    if (!changed.latitude && !changed.longitude) gps.reset();
    else gps = changed;
}

void setAltitude(std::optional<GpsInfo>& gps, std::optional<double> value) {
    GpsInfo changed = gps.value_or(GpsInfo{});
    changed.altitude = value;
    gps = changed;
}

double steppedShiftHours(double hours, int steps) {
    // From 23.9 one step up gives 24.15, which is held at 24.
    return std::clamp(hours + steps * shiftStepHours, -maxShiftHours, maxShiftHours);
}

std::string shiftHoursText(double hours) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f h", hours);
    return text;
}

std::optional<DateTimeInfo> shiftedDates(std::optional<DateTimeInfo> dates, double hours) {
    DateTimeInfo shifted = dates.value_or(DateTimeInfo{});
    // Fractions of an hour survive as seconds: -0.25 h becomes -900 s before the cast to the
    // clock's own unit.
    const auto by = std::chrono::duration_cast<platform::WallTime::duration>(std::chrono::duration<double>(hours * 3600));
    for (auto* date : {&shifted.original, &shifted.digitized, &shifted.modified})
        if (*date) **date += by;
    if (isEmptyGroup(shifted)) return std::nullopt;
    return shifted;
}

} // namespace trovix::models::metadata
