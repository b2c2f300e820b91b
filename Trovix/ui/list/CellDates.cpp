/*
 * Turns points in time into localized text through ICU formatters that are built on first use and
 * then kept in function-local statics. The text functions all pass through one helper, which
 * converts to ICU's milliseconds and returns UTF-8. A formatter takes the default locale at the
 * moment it is built, so a later change of that locale does not reach the ones already made. The
 * raw value of a style also serves as an array index, which ties the tables here to the order of
 * the enum.
 */
#include "Trovix/ui/list/CellDates.hpp"

#include "Platform/SettingsStore.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaTools/DateHelpers.hpp"
#include "UlaTools/IcuStrings.hpp"

#include <QCoreApplication>

#include <unicode/datefmt.h>

#include <array>
#include <chrono>
#include <memory>

namespace trovix::ui::list {

namespace {

using Formatter = std::unique_ptr<icu::DateFormat>;

Formatter makeFormatter(icu::DateFormat::EStyle date, icu::DateFormat::EStyle time) {
    return Formatter(icu::DateFormat::createDateTimeInstance(date, time, icu::Locale::getDefault()));
}

// ICU returns null when it can't create a formatter; the text is then empty.
std::string format(const Formatter& formatter, platform::WallTime date) {
    if (!formatter) return {};
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    icu::UnicodeString text;
    formatter->format(static_cast<UDate>(millis), text);
    return ula::toUtf8(text);
}

icu::DateFormat::EStyle icuStyle(ScanDateFormatStyle style) {
    switch (style) {
    case ScanDateFormatStyle::full: return icu::DateFormat::kFull;
    case ScanDateFormatStyle::long_: return icu::DateFormat::kLong;
    case ScanDateFormatStyle::medium: return icu::DateFormat::kMedium;
    case ScanDateFormatStyle::short_: return icu::DateFormat::kShort;
    }
    return icu::DateFormat::kLong;
}

} // namespace

// The range check comes before the cast because the result is used as an index into arrays of
// four: 3 gives short_, while -1 and 4 give nothing.
std::optional<ScanDateFormatStyle> scanDateFormatStyleFromRawValue(long long raw) {
    if (raw < 0 || raw > 3) return std::nullopt;
    return static_cast<ScanDateFormatStyle>(raw);
}

ScanDateFormatStyle storedScanDateFormatStyle(const platform::SettingsStore& settings) {
    return scanDateFormatStyleFromRawValue(settings.intValue(SettingsKeys::scanDateFormatStyleKey, 1))
        .value_or(ScanDateFormatStyle::long_);
}

std::string menuTitle(ScanDateFormatStyle style) {
    // Must stay in the order of the enum's raw values: medium is 2 and picks "Medium".
    static constexpr std::array<const char*, 4> names{"Full", "Long", "Medium", "Short"};
    const QString name = QCoreApplication::translate("Localizable", names[static_cast<std::size_t>(style)]);
    return name.toStdString() + " (" + dayText(std::chrono::system_clock::now(), style) + ")";
}

std::string addedDateText(platform::WallTime date) {
    // The relative flag changes only the date part; the time keeps its short form.
    static const Formatter formatter = makeFormatter(
        static_cast<icu::DateFormat::EStyle>(icu::DateFormat::kShort | icu::DateFormat::kRelative),
        icu::DateFormat::kShort);
    return format(formatter, date);
}

std::string mailDateText(platform::WallTime date) {
    static const Formatter formatter = makeFormatter(icu::DateFormat::kMedium, icu::DateFormat::kShort);
    return format(formatter, date);
}

std::string scanDateText(platform::WallTime date) {
    static const Formatter formatter = makeFormatter(icu::DateFormat::kLong, icu::DateFormat::kShort);
    return format(formatter, date);
}

std::string dayText(platform::WallTime date, ScanDateFormatStyle style) {
    // One slot per style, filled without a lock on its first use, so calls must stay on one
    // thread. A failed creation leaves the slot null and is tried again on the next call.
    static std::array<Formatter, 4> formatters;
    auto& formatter = formatters[static_cast<std::size_t>(style)];
    if (!formatter) formatter = makeFormatter(icuStyle(style), icu::DateFormat::kNone);
    return format(formatter, date);
}

std::string headerTitle(platform::WallTime date, ScanDateFormatStyle style, const std::string& languageCode) {
    // The language code decides only the prefix; the date after it follows the locale of the
    // formatter.
    const bool german = languageCode == "de";
    std::string prefix;
    if (ula::isToday(date))
        prefix = german ? "Heute, " : "Today, ";
    else if (ula::isYesterday(date))
        prefix = german ? "Gestern, " : "Yesterday, ";
    return prefix + dayText(date, style);
}

} // namespace trovix::ui::list
