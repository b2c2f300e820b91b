#pragma once
// The direct-contact records and their wire form (JSON, snake_case keys; the
// availability, wish and callback state are lower-case words the support
// service fixes), the phone-number rule and the addresses the sheet may open.
//
//   availability answer  {"status"?, "number"?, "booking_url"?}
//   contact request      {"product_id", "wish", "message"?, "phone"?, "name"?,
//                         "email"?, "app_version", "build", "platform",
//                         "os_version", "channel"}   (no key carries null)
//   receipt              {"id"?, "access_token"?, "code"?, "callback"?,
//                         "callback_reason"?, "number"?, "booking_url"?}
//
// Values; any thread.

#include "OrvFeedbackKit/FeedbackRecords.hpp"
#include "Platform/SettingsStore.hpp"

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace orv {

enum class DirectContactAvailability { available, assistant, off, unknown };
enum class DirectContactWish { call, callback, appointment };
enum class DirectContactCallbackState { ringing, queued, rejected };

/// The wishes in the order they are offered.
inline constexpr std::array<DirectContactWish, 3> allDirectContactWishes{
    DirectContactWish::call, DirectContactWish::callback, DirectContactWish::appointment};

std::string wireValue(DirectContactAvailability availability);
std::string wireValue(DirectContactWish wish);
std::string wireValue(DirectContactCallbackState state);
std::optional<DirectContactAvailability> directContactAvailability(const std::string& wire);
std::optional<DirectContactCallbackState> directContactCallbackState(const std::string& wire);

/// An answer of the service that doesn't have the promised form.
struct DirectContactDecodingError : std::exception {
    const char* what() const noexcept override { return "unreadable direct-contact answer"; }
};

struct DirectContactStatus {
    DirectContactAvailability availability = DirectContactAvailability::unknown;
    std::string number;                    ///< international form
    std::optional<std::string> bookingURL; ///< appointment booking page

    /// The built-in support number and booking page (settings).
    static std::string fallbackNumber(const platform::SettingsStore& settings = platform::SettingsStore::standard());
    static std::string
    fallbackBookingURL(const platform::SettingsStore& settings = platform::SettingsStore::standard());
    /// Unknown availability with the built-in number and booking page.
    static DirectContactStatus fallback(const platform::SettingsStore& settings = platform::SettingsStore::standard());

    /// "+49 1234 5678…" for a "+49" number of at least 8 characters; any other unchanged.
    std::string displayNumber() const;
    /// "tel:" and the number as stored; nothing when that is no valid URL.
    std::optional<std::string> callURL() const;

    /// Throws DirectContactDecodingError when "status" or "number" has the wrong type.
    static DirectContactStatus fromJson(const std::string& text,
                                        const platform::SettingsStore& settings = platform::SettingsStore::standard());
    std::string toJson() const;
    bool operator==(const DirectContactStatus&) const = default;
};

struct DirectContactRequest {
    /// Takes the product and build fields from the context; the phone only for a callback.
    DirectContactRequest(DirectContactWish wish, std::optional<std::string> message, std::optional<std::string> phone,
                         std::optional<std::string> name, std::optional<std::string> email,
                         const FeedbackContext& context);

    std::string productID;
    DirectContactWish wish;
    std::optional<std::string> message;
    std::optional<std::string> phone;
    std::optional<std::string> name;
    std::optional<std::string> email;
    std::string appVersion;
    std::string build;
    std::string platform;
    std::string osVersion;
    std::string channel;

    std::string toJson() const;
    bool operator==(const DirectContactRequest&) const = default;
};

struct DirectContactReceipt {
    std::optional<std::int64_t> ticketID;
    std::optional<std::string> accessToken;
    std::string code; ///< the reference the user mentions on the phone
    std::optional<DirectContactCallbackState> callback;
    std::optional<std::string> callbackReason;
    std::optional<std::string> number;
    std::optional<std::string> bookingURL;

    /// Throws DirectContactDecodingError when the text is no JSON object or a
    /// key other than "callback" and "booking_url" has the wrong type.
    static DirectContactReceipt fromJson(const std::string& text);
    std::string toJson() const;
    bool operator==(const DirectContactReceipt&) const = default;
};

struct DirectContactError : std::exception {
    enum class Case { offline, failed, invalidPhone, rateLimited };

    static DirectContactError offline(std::string transportMessage) { return {Case::offline, std::nullopt, std::move(transportMessage)}; }
    static DirectContactError failed(std::optional<int> status = std::nullopt) { return {Case::failed, status, {}}; }
    static DirectContactError invalidPhone() { return {Case::invalidPhone, std::nullopt, {}}; }
    static DirectContactError rateLimited() { return {Case::rateLimited, std::nullopt, {}}; }

    DirectContactError(Case errorCase, std::optional<int> status, std::string transportMessage)
        : errorCase(errorCase), status(status), transportMessage(std::move(transportMessage)) {}

    Case errorCase;
    std::optional<int> status;    ///< failed: the HTTP status, when an answer came
    std::string transportMessage; ///< offline: what the transport reported
    const char* what() const noexcept override { return "direct contact request failed"; }
    bool operator==(const DirectContactError& other) const {
        return errorCase == other.errorCase && status == other.status && transportMessage == other.transportMessage;
    }
};

/// The number as "+" and 7 to 15 ASCII digits (spaces, "(", ")", "/", ".", "-"
/// and no-break spaces dropped, a leading "00" read as "+"); nothing otherwise.
std::optional<std::string> normalizedDirectContactPhone(const std::string& text);

/// Whether an address the service sent may be handed to the desktop: a "tel:"
/// number that passes the phone rule, or an https page. Nothing else is opened.
bool isOpenableDirectContactURL(const std::string& url);

} // namespace orv
