// DateTemplates.cpp — date placeholders through ICU calendars and formatters.
#include "UlaTools/DateTemplates.hpp"

#include "UlaTools/internal/Shared.hpp"

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <memory>
#include <optional>
#include <utility>

namespace ula {
using internal::toUDate;

namespace {

std::string utf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// Shorter text is kept whole, so a year such as "6" in an era-based calendar stays "6".
std::string lastTwo(const std::string& s) {
    return s.size() > 2 ? s.substr(s.size() - 2) : s;
}

std::string twoDigits(int value) {
    // Padding first and cutting after covers both lengths: 7 gives "007" and then "07", 12 gives
    // "0012" and then "12".
    return lastTwo("00" + std::to_string(value));
}

void replaceAll(std::string& text, const std::string& target, const std::string& value) {
    // The search resumes behind the inserted value, so a value that contained the target could not
    // cause an endless loop.
    for (std::size_t at = text.find(target); at != std::string::npos; at = text.find(target, at + value.size()))
        text.replace(at, target.size(), value);
}

} // namespace

std::vector<std::string> bracketedSegments(std::string_view in) {
    UErrorCode status = U_ZERO_ERROR;
    icu::RegexMatcher matcher(icu::UnicodeString(u"\\[([^\\]]+)\\]"), 0, status);
    if (U_FAILURE(status)) return {};
    // The matcher keeps a reference to this string and does not copy it, so it must be a named
    // variable that lives until the last match.
    const auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(in.data(), static_cast<int32_t>(in.size())));
    matcher.reset(text);
    std::vector<std::string> segments;
    while (matcher.find(status) && U_SUCCESS(status)) segments.push_back(utf8(matcher.group(1, status)));
    return segments;
}

std::string monthName(platform::WallTime of, const std::string& locale) {
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format(icu::UnicodeString(u"MMMM"), icu::Locale(locale.c_str()), status);
    // An empty result means ICU could not build the formatter, not that the month has no name.
    if (U_FAILURE(status)) return {};
    icu::UnicodeString out;
    format.format(toUDate(of), out);
    return utf8(out);
}

std::string expandDateTemplate(std::string_view templateText, platform::WallTime date) {
    UErrorCode status = U_ZERO_ERROR;
    // The calendar takes ownership of the time zone passed to it.
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(icu::TimeZone::createDefault(), status));
    // A component the calendar can't give counts as 0.
    auto component = [&](UCalendarDateFields field) {
        // The lambda sees the outer status by reference, so a failure while creating the calendar
        // or setting its time makes every component 0; the month then becomes 1 through the
        // addition below.
        if (!calendar || U_FAILURE(status)) return 0;
        UErrorCode fieldStatus = U_ZERO_ERROR;
        const int value = calendar->get(field, fieldStatus);
        return U_SUCCESS(fieldStatus) ? value : 0;
    };
    if (calendar && U_SUCCESS(status)) calendar->setTime(toUDate(date), status);
    // This is the year within the calendar's era, not the extended year, so its length depends on
    // the user's calendar.
    const int year = component(UCAL_YEAR);
    const int month = component(UCAL_MONTH) + 1; // ICU counts months from 0
    const int day = component(UCAL_DATE);
    const int hour = component(UCAL_HOUR_OF_DAY);
    const int minute = component(UCAL_MINUTE);
    const int second = component(UCAL_SECOND);

    auto valueOf = [&](const std::string& placeholder) -> std::optional<std::string> {
        if (placeholder == "YYYY") return std::to_string(year);
        if (placeholder == "YY") return lastTwo(std::to_string(year));
        // The name comes from a formatter of its own built from the date, not from the month
        // number above, so it still works when the calendar failed.
        if (placeholder == "MMMM") return monthName(date, icu::Locale::getDefault().getName());
        if (placeholder == "MM") return twoDigits(month);
        if (placeholder == "M") return std::to_string(month);
        if (placeholder == "dd") return twoDigits(day);
        if (placeholder == "d") return std::to_string(day);
        if (placeholder == "HH") return twoDigits(hour);
        if (placeholder == "H") return std::to_string(hour);
        if (placeholder == "mm") return twoDigits(minute);
        if (placeholder == "m") return std::to_string(minute);
        if (placeholder == "ss") return twoDigits(second);
        if (placeholder == "s") return std::to_string(second);
        // Having no value is different from an empty one: it tells the loop below to leave the
        // bracketed text in place.
        return std::nullopt;
    };

    std::string result(templateText);
    // Segments come from the original template while replacements go into the copy, so inserted
    // values are not searched for placeholders. For "[dd]_[dd]" the first segment already replaces
    // both places and the second finds nothing left.
    for (const auto& segment : bracketedSegments(templateText))
        if (const auto value = valueOf(segment)) replaceAll(result, "[" + segment + "]", *value);
    return result;
}

} // namespace ula
