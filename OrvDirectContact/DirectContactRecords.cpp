/*
 * Translates the direct-contact records to and from JSON and vets phone numbers and addresses.
 * Incoming text must first pass as a JSON object; small helpers then read one key each, some
 * strict and some lenient. Outgoing records leave out their empty optionals and share one dump
 * function. The phone rule serves both the number a user types and the "tel:" addresses the
 * service sends.
 */
#include "OrvDirectContact/DirectContactRecords.hpp"

#include "OrvEndpoints/OrvEndpoints.hpp"

#include <nlohmann/json.hpp>

#include <vector>

namespace orv {
namespace {

using nlohmann::json;

// One row of an enum's wire table: the enumerator's number and its word on the wire.
struct DirectContactWirePair {
    int value;
    const char* wire;
};

// The numbers follow the order of the enumerators in the header. Reordering an enum without its
// table would compile and silently swap meanings on the wire.
constexpr DirectContactWirePair availabilityWires[] = {{0, "erreichbar"}, {1, "brisa"}, {2, "aus"}, {3, "unbekannt"}};
constexpr DirectContactWirePair wishWires[] = {{0, "anruf"}, {1, "rueckruf"}, {2, "termin"}};
constexpr DirectContactWirePair callbackWires[] = {{0, "klingelt"}, {1, "auftrag"}, {2, "abgelehnt"}};

template <class E, std::size_t N> std::string directWire(const DirectContactWirePair (&pairs)[N], E value) {
    for (const auto& pair : pairs)
        if (pair.value == static_cast<int>(value)) return pair.wire;
    // Reached only by a value without a row, such as a new enumerator that was not added to its
    // table.
    return {};
}

// The reverse lookup compares exactly, case included. E can't be deduced from the arguments, so
// callers name it.
template <class E, std::size_t N>
std::optional<E> directFromWire(const DirectContactWirePair (&pairs)[N], const std::string& wire) {
    for (const auto& pair : pairs)
        if (wire == pair.wire) return static_cast<E>(pair.value);
    return std::nullopt;
}

/// The characters of a UTF-8 text, each as its own byte sequence.
std::vector<std::string> directCharacters(const std::string& text) {
    std::vector<std::string> characters;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte tells the length of the sequence: 0xC3 gives 2, 0xE2 gives 3. A stray
        // continuation byte (0x80 to 0xBF) counts as a character of its own, so the loop still
        // moves on.
        std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // A sequence cut off by the end of the text shrinks to the bytes that are left.
        length = std::min(length, text.size() - i);
        characters.push_back(text.substr(i, length));
        i += length;
    }
    return characters;
}

/// A URL: a scheme, ":" and a non-empty rest of printable ASCII without
/// spaces, quotes or angle brackets.
bool directIsURL(const std::string& text) {
    const auto colon = text.find(':');
    // Without a colon, with nothing before it or with nothing after it, there is no scheme or no
    // rest; a bare "tel:" fails here.
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = text[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '.' && c != '-') return false;
    }
    for (std::size_t i = colon + 1; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Works on bytes, so a non-ASCII character fails unless it is percent-encoded.
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
            c == '{' || c == '|' || c == '}')
            return false;
    }
    return true;
}

// Lenient: a missing key, null, a wrong type and a malformed address all give nothing, so a bad
// link never spoils the whole answer.
std::optional<std::string> directURL(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    auto text = it->get<std::string>();
    if (!directIsURL(text)) return std::nullopt;
    return text;
}

// Strict: a missing key and null both mean nothing, but a value of another type makes the whole
// answer unreadable.
std::optional<std::string> directText(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw DirectContactDecodingError();
    return it->get<std::string>();
}

json directObject(const std::string& text) {
    // With exceptions switched off, the parser marks bad text as discarded. Valid JSON that is no
    // object, such as an array, is refused as well, because the readers look up keys.
    auto value = json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) throw DirectContactDecodingError();
    return value;
}

// Compact output. Invalid UTF-8 is replaced by U+FFFD; the default handler would throw on it, and
// form texts end up here.
std::string directDump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

} // namespace

std::string wireValue(DirectContactAvailability availability) { return directWire(availabilityWires, availability); }
std::string wireValue(DirectContactWish wish) { return directWire(wishWires, wish); }
std::string wireValue(DirectContactCallbackState state) { return directWire(callbackWires, state); }

std::optional<DirectContactAvailability> directContactAvailability(const std::string& wire) {
    return directFromWire<DirectContactAvailability>(availabilityWires, wire);
}
std::optional<DirectContactCallbackState> directContactCallbackState(const std::string& wire) {
    return directFromWire<DirectContactCallbackState>(callbackWires, wire);
}

// --- Status ------------------------------------------------------------------

std::string DirectContactStatus::fallbackNumber(const platform::SettingsStore& settings) {
    return OrvEndpoints::directContactNumber(settings);
}

std::string DirectContactStatus::fallbackBookingURL(const platform::SettingsStore& settings) {
    return OrvEndpoints::directContactBookingUrl(settings);
}

DirectContactStatus DirectContactStatus::fallback(const platform::SettingsStore& settings) {
    return {DirectContactAvailability::unknown, fallbackNumber(settings), fallbackBookingURL(settings)};
}

std::string DirectContactStatus::displayNumber() const {
    const auto characters = directCharacters(number);
    // Characters are counted, not bytes. At least 8 of them leave one or more for the last group:
    // "+4912345678" has 11, of which 3 to 6 form "1234" and 7 to 10 form "5678", giving "+49 1234
    // 5678".
    if (!number.starts_with("+49") || characters.size() < 8) return number;
    std::string grouped = "+49 ";
    for (std::size_t i = 3; i < 7; ++i) grouped += characters[i];
    grouped += ' ';
    for (std::size_t i = 7; i < characters.size(); ++i) grouped += characters[i];
    return grouped;
}

std::optional<std::string> DirectContactStatus::callURL() const {
    // The stored number is not normalized first, so one with a space in it gives no URL, and
    // neither does an empty one.
    std::string url = "tel:" + number;
    if (!directIsURL(url)) return std::nullopt;
    return url;
}

DirectContactStatus DirectContactStatus::fromJson(const std::string& text, const platform::SettingsStore& settings) {
    const auto value = directObject(text);
    DirectContactStatus status;
    // A missing status and a word outside the table both end as unknown instead of failing the
    // answer.
    status.availability =
        directContactAvailability(directText(value, "status").value_or("")).value_or(DirectContactAvailability::unknown);
    status.number = directText(value, "number").value_or(fallbackNumber(settings));
    // Unlike the number, a missing or malformed booking page is not filled in from the settings;
    // it stays empty.
    status.bookingURL = directURL(value, "booking_url");
    return status;
}

std::string DirectContactStatus::toJson() const {
    json value{{"status", wireValue(availability)}, {"number", number}};
    if (bookingURL) value["booking_url"] = *bookingURL;
    return directDump(value);
}

// --- Request -----------------------------------------------------------------

DirectContactRequest::DirectContactRequest(DirectContactWish wish, std::optional<std::string> message,
                                           std::optional<std::string> phone, std::optional<std::string> name,
                                           std::optional<std::string> email, const FeedbackContext& context)
    : productID(context.productID), wish(wish), message(std::move(message)),
      phone(wish == DirectContactWish::callback ? std::move(phone) : std::nullopt), name(std::move(name)),
      email(std::move(email)), appVersion(context.appVersion), build(context.build), platform(context.platform),
      osVersion(context.osVersion), channel(context.channel) {}

std::string DirectContactRequest::toJson() const {
    json value{{"product_id", productID}, {"wish", wireValue(wish)}};
    if (message) value["message"] = *message;
    // The constructor keeps the phone only for a callback, so a number left over from an earlier
    // choice of wish is not sent.
    if (phone) value["phone"] = *phone;
    if (name) value["name"] = *name;
    if (email) value["email"] = *email;
    value["app_version"] = appVersion;
    value["build"] = build;
    value["platform"] = platform;
    value["os_version"] = osVersion;
    value["channel"] = channel;
    return directDump(value);
}

// --- Receipt -----------------------------------------------------------------

DirectContactReceipt DirectContactReceipt::fromJson(const std::string& text) {
    const auto value = directObject(text);
    DirectContactReceipt receipt;
    if (auto id = value.find("id"); id != value.end() && !id->is_null()) {
        // The number must be written as an integer: 12 passes, 12.0 and "12" throw. A missing or
        // null id leaves the receipt without a ticket.
        if (!id->is_number_integer()) throw DirectContactDecodingError();
        receipt.ticketID = id->get<std::int64_t>();
    }
    receipt.accessToken = directText(value, "access_token");
    receipt.code = directText(value, "code").value_or("");
    // Kept lenient so that an unfamiliar callback state leaves the field empty while the rest of
    // the receipt stays usable.
    if (auto state = value.find("callback"); state != value.end() && state->is_string())
        receipt.callback = directContactCallbackState(state->get<std::string>());
    receipt.callbackReason = directText(value, "callback_reason");
    receipt.number = directText(value, "number");
    receipt.bookingURL = directURL(value, "booking_url");
    return receipt;
}

std::string DirectContactReceipt::toJson() const {
    // The code is written even when empty, while each optional below appears only when it is set.
    json value{{"code", code}};
    if (ticketID) value["id"] = *ticketID;
    if (accessToken) value["access_token"] = *accessToken;
    if (callback) value["callback"] = wireValue(*callback);
    if (callbackReason) value["callback_reason"] = *callbackReason;
    if (number) value["number"] = *number;
    if (bookingURL) value["booking_url"] = *bookingURL;
    return directDump(value);
}

// --- Phone numbers and addresses -----------------------------------------------

std::optional<std::string> normalizedDirectContactPhone(const std::string& text) {
    std::string compact;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == '(' || c == ')' || c == '/' || c == '.' || c == '-') continue;
        // A no-break space is the two bytes C2 A0 in UTF-8, so both must be skipped together.
        if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
            ++i;
            continue;
        }
        compact += c;
    }
    // Runs after the separators are gone, so "00 49" is recognized too: "0049 (30) 123-4567"
    // becomes "+49301234567".
    if (compact.starts_with("00")) compact.replace(0, 2, "+");
    // The size includes the "+", hence 8 to 16 for 7 to 15 digits. A national number such as "030
    // 1234567" fails for lack of a country code, and a 0 right after the "+" is refused too.
    if (!compact.starts_with("+") || compact.size() < 8 || compact.size() > 16 || compact[1] == '0') return std::nullopt;
    for (std::size_t i = 1; i < compact.size(); ++i)
        if (compact[i] < '0' || compact[i] > '9') return std::nullopt;
    return compact;
}

bool isOpenableDirectContactURL(const std::string& url) {
    if (!directIsURL(url)) return false;
    // The number must already be in normalized form: "tel:+49301234567" passes, but
    // "tel:0049301234567" is refused because normalizing changes it.
    if (url.starts_with("tel:")) return normalizedDirectContactPhone(url.substr(4)) == url.substr(4);
    if (!url.starts_with("https://")) return false;
    const auto host = urlHost(url);
    return host && !host->empty();
}

} // namespace orv
