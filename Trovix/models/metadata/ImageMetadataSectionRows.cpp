/*
 * Turns one metadata record into display rows. imageMetadataSectionRows() walks the groups in
 * display order and appends a row only where a value is present, with the helpers above it writing
 * the numbers, dates and localised words. The map row carries plain coordinates instead of text;
 * mapLinkAddress() separately builds an address from such a pair and a pattern.
 */
#include "Trovix/models/metadata/ImageMetadataSectionRows.hpp"

#include "Trovix/models/detail/LocalizedStringKey.hpp"
#include "UlaTools/IcuStrings.hpp"

#include <unicode/datefmt.h>

#include <QUrl>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>

namespace trovix::models::metadata {

using trovix::metadata::ImageMetadata;

namespace {

// At most 63 characters are kept: a longer result, such as "%.1f" of 1e300, is cut instead of
// overrunning the buffer.
std::string printed(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string localizedText(const char* key) {
    return models::detail::LocalizedStringKey(QString::fromUtf8(key)).localizedText().toStdString();
}

/// The texts of `parts` that are present, joined by `separator`.
std::string joinedPresent(std::initializer_list<const std::optional<std::string>*> parts, const char* separator) {
    std::string joined;
    for (const auto* part : parts) {
        if (!*part) continue;
        // The separator waits until something has been written, so an absent make before the model
        // "X100" gives "X100" without a leading space.
        if (!joined.empty()) joined += separator;
        joined += **part;
    }
    return joined;
}

// std::to_chars ignores the locale, so the decimal mark is always a point, as an address needs. No
// double takes more than 24 characters in this form, so the buffer suffices and the error code can
// be ignored.
std::string shortestNumber(double value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

// Replaces every occurrence, since the default pattern names each coordinate twice. The search
// resumes behind the inserted value, so inserted text is never searched again. `placeholder` must
// not be empty.
void replaceAll(std::string& text, std::string_view placeholder, const std::string& value) {
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
}

} // namespace

std::string shutterText(double seconds) {
    if (std::isfinite(seconds) && seconds >= 1) return printed("%.1fs", seconds);
    // 0.004 gives 250 and so "1/250s"; 0.3 gives 3.33, rounded to "1/3s".
    const double reciprocal = std::round(1 / seconds);
    // The negated comparison also catches NaN and the infinity that comes from dividing by zero.
    // The bound lies just under the largest long long (about 9.223e18), which keeps the cast below
    // defined.
    if (!std::isfinite(seconds) || seconds <= 0 || !(reciprocal < 9.2e18)) return shortestNumber(seconds) + "s";
    return "1/" + std::to_string(static_cast<long long>(reciprocal)) + "s";
}

std::string focalLengthText(double focalLength, std::optional<double> focalLengthIn35mm) {
    std::string text = printed("%.0f mm", focalLength);
    // 50 with an equivalent of 50.4 stays "50 mm"; 4.2 with 26 becomes "4 mm (26 mm eq.)".
    if (focalLengthIn35mm && std::abs(*focalLengthIn35mm - focalLength) > 0.5) {
        char equivalent[128];
        const std::string format = localizedText("%lld mm eq.");
        // The localised text is itself the format, so each translation must keep exactly one %lld,
        // matching the long long passed here.
        std::snprintf(equivalent, sizeof equivalent, format.c_str(), static_cast<long long>(std::round(*focalLengthIn35mm)));
        text += std::string(" (") + equivalent + ")";
    }
    return text;
}

std::string sectionDateText(platform::WallTime time) {
    const std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort));
    if (!format) return {};
    // ICU's UDate counts milliseconds, so finer parts of the time are dropped.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    icu::UnicodeString text;
    format->format(static_cast<UDate>(millis), text);
    return ula::toUtf8(text);
}

std::optional<std::string> mapLinkAddress(std::string_view pattern, double latitude, double longitude) {
    std::string address(pattern);
    replaceAll(address, "{latitude}", shortestNumber(latitude));
    replaceAll(address, "{longitude}", shortestNumber(longitude));
    // The parsed URL serves only as a check; the text returned is `address` as built. Strict mode
    // rejects malformed input that the tolerant mode would repair, and the test below also refuses
    // a pattern without a host.
    const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != "https" && url.scheme() != "http") || url.host().isEmpty())
        return std::nullopt;
    return address;
}

std::vector<SectionRow> imageMetadataSectionRows(const ImageMetadata& m) {
    std::vector<SectionRow> rows;
    const auto add = [&](const char* label, std::string value, bool selectable = false) {
        rows.push_back({.label = label, .value = std::move(value), .selectable = selectable});
    };
    if (m.pixelWidth && m.pixelHeight)
        add("Dimensions", std::to_string(*m.pixelWidth) + " \u00d7 " + std::to_string(*m.pixelHeight) + " px");
    if (const auto& camera = m.camera) {
        if (auto text = joinedPresent({&camera->make, &camera->model}, " "); !text.empty()) add("Camera", text);
        if (camera->software) add("Software", *camera->software);
    }
    if (const auto& lens = m.lens) {
        if (auto text = joinedPresent({&lens->make, &lens->model}, " "); !text.empty()) add("Lens", text);
        if (lens->focalLength) add("Focal Length", focalLengthText(*lens->focalLength, lens->focalLengthIn35mm));
    }
    if (const auto& exposure = m.exposure) {
        // The three texts are named locals because joinedPresent() takes pointers to them. With
        // all present the row reads like "1/250s · ƒ/2.8 · ISO 100"; an absent one leaves no stray
        // dot.
        const std::optional<std::string> shutter =
            exposure->shutterSpeed ? std::optional(shutterText(*exposure->shutterSpeed)) : std::nullopt;
        const std::optional<std::string> aperture =
            exposure->aperture ? std::optional("\u0192/" + printed("%.1f", *exposure->aperture)) : std::nullopt;
        const std::optional<std::string> iso =
            exposure->iso ? std::optional("ISO " + std::to_string(*exposure->iso)) : std::nullopt;
        if (shutter || aperture || iso) add("Exposure", joinedPresent({&shutter, &aperture, &iso}, " \u00b7 "));
        // A bias of zero gets no row. The sign is always written: 0.7 becomes "+0.7 EV".
        if (exposure->exposureBias && *exposure->exposureBias != 0)
            add("Exp. Bias", printed("%+.1f EV", *exposure->exposureBias));
        // The outer test asks whether the flash state is known, the inner one what it is, so a
        // known "off" still gets a row.
        if (exposure->flash) add("Flash", localizedText(*exposure->flash ? "Fired" : "Did not fire"));
    }
    if (const auto& dates = m.dateTime) {
        if (dates->original) add("Captured", sectionDateText(*dates->original));
        // Compares the optionals themselves, so a digitized date without an original one is shown,
        // and one equal to the original is not repeated.
        if (dates->digitized && dates->digitized != dates->original)
            add("Digitized", sectionDateText(*dates->digitized));
    }
    // Half a position shows nothing, and the altitude is then left out too.
    if (m.gps && m.gps->latitude && m.gps->longitude) {
        const double latitude = *m.gps->latitude, longitude = *m.gps->longitude;
        char position[96];
        std::snprintf(position, sizeof position, "%.6f, %.6f", latitude, longitude);
        add("GPS", position, true);
        if (m.gps->altitude) add("Altitude", printed("%.0f m", *m.gps->altitude));
        // The link gets the unrounded coordinates, not the six decimals shown above.
        rows.push_back({.kind = SectionRowKind::mapLink, .latitude = latitude, .longitude = longitude});
    }
    if (const auto& iptc = m.iptc) {
        if (iptc->title) add("Title", *iptc->title, true);
        if (iptc->caption) add("Caption", *iptc->caption, true);
        if (iptc->keywords && !iptc->keywords->empty()) {
            // The first ones only: the panel lays the text out on the main thread.
            const auto& keywords = *iptc->keywords;
            // With 130 keywords the first 100 are joined and ", … and 30 more" follows.
            const std::size_t shown = std::min(keywords.size(), shownKeywordLimit);
            std::string joined;
            for (std::size_t n = 0; n < shown; ++n) joined += (n == 0 ? "" : ", ") + keywords[n];
            if (shown < keywords.size()) joined += ", \u2026 and " + std::to_string(keywords.size() - shown) + " more";
            add("Keywords", joined, true);
        }
        if (iptc->creator) add("Creator", *iptc->creator, true);
        if (iptc->copyright) add("Copyright", *iptc->copyright, true);
    }
    // Zero and negative ratings get no row. The limit of 5 is applied in 64 bits, before narrowing
    // to int, so a huge value can't wrap.
    if (m.rating && *m.rating > 0)
        rows.push_back({.kind = SectionRowKind::rating, .label = "Rating",
                        .filledStars = static_cast<int>(std::min<std::int64_t>(*m.rating, 5))});
    return rows;
}

} // namespace trovix::models::metadata
