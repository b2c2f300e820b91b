#pragma once
// The maker's service addresses the application talks to or links to. Each is
// a setting (so a test, or a build for another service, points it elsewhere)
// with the address of the public service as its default.
//
//   setting key                  default
//   orvUpdateServiceBaseURL      https://updates.velmar.software/
//   orvWebStoreProductPageURL    https://store.velmar.software/trovix
//   orvSupportEmailAddress       support@velmar.software
//   orvSyncServerBaseURL         https://sync.velmar.software/
//   orvFeedbackBaseURL           https://feedback.velmar.software/v1/
//   orvSupportBaseURL            https://support.velmar.software/v1/
//   orvDirectContactNumber       +493055571234
//   orvDirectContactBookingURL   https://book.velmar.software/trovix
//
// Pure reads of the settings store; any thread.

#include "Platform/SettingsStore.hpp"

#include <optional>
#include <string>

namespace orv {

struct OrvEndpoints {
    static constexpr const char* updateServiceBaseUrlKey = "orvUpdateServiceBaseURL";
    static constexpr const char* webStoreProductPageKey = "orvWebStoreProductPageURL";
    static constexpr const char* supportEmailAddressKey = "orvSupportEmailAddress";
    static constexpr const char* syncServerBaseUrlKey = "orvSyncServerBaseURL";
    static constexpr const char* feedbackBaseUrlKey = "orvFeedbackBaseURL";
    static constexpr const char* supportBaseUrlKey = "orvSupportBaseURL";
    static constexpr const char* directContactNumberKey = "orvDirectContactNumber";
    static constexpr const char* directContactBookingUrlKey = "orvDirectContactBookingURL";

    static constexpr const char* defaultUpdateServiceBaseUrl = "https://updates.velmar.software/";
    static constexpr const char* defaultWebStoreProductPage = "https://store.velmar.software/trovix";
    static constexpr const char* defaultSupportEmailAddress = "support@velmar.software";
    static constexpr const char* defaultSyncServerBaseUrl = "https://sync.velmar.software/";
    static constexpr const char* defaultFeedbackBaseUrl = "https://feedback.velmar.software/v1/";
    static constexpr const char* defaultSupportBaseUrl = "https://support.velmar.software/v1/";
    static constexpr const char* defaultDirectContactNumber = "+493055571234";
    static constexpr const char* defaultDirectContactBookingUrl = "https://book.velmar.software/trovix";

    static std::string
    updateServiceBaseUrl(const platform::SettingsStore& settings = platform::SettingsStore::standard());
    static std::string
    webStoreProductPage(const platform::SettingsStore& settings = platform::SettingsStore::standard());
    static std::string
    supportEmailAddress(const platform::SettingsStore& settings = platform::SettingsStore::standard());
    /// The sync server that pairs the computer with the companion phone app.
    static std::string
    syncServerBaseUrl(const platform::SettingsStore& settings = platform::SettingsStore::standard());
    /// The support service's base for sending feedback ("feedback").
    static std::string
    feedbackBaseUrl(const platform::SettingsStore& settings = platform::SettingsStore::standard());
    /// The support service's base for tickets ("tickets/…").
    static std::string
    supportBaseUrl(const platform::SettingsStore& settings = platform::SettingsStore::standard());
    /// The support line offered when its availability can't be learned (international form).
    static std::string
    directContactNumber(const platform::SettingsStore& settings = platform::SettingsStore::standard());
    /// The appointment booking page offered when its availability can't be learned.
    static std::string
    directContactBookingUrl(const platform::SettingsStore& settings = platform::SettingsStore::standard());
};

/// `url` with the campaign query items "utm_source=trovix", "utm_medium=app"
/// and, when given, "utm_content=<content>" (percent-encoded) added, when its
/// host is the web store's host (compared without letter case); any other URL,
/// and a text that is no absolute http(s) URL, unchanged. Items go before a
/// "#" fragment and after an existing query.
std::string campaignTaggedURL(const std::string& url, const std::optional<std::string>& content,
                              const platform::SettingsStore& settings = platform::SettingsStore::standard());

/// The host of an absolute http or https URL, lower-cased, without user
/// information and port; nothing for any other text.
std::optional<std::string> urlHost(const std::string& url);

} // namespace orv
