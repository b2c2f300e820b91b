#pragma once
// The feedback kit's settings: which product it speaks for, where the support
// service lives, the support address and whether (and how often at least)
// replies are checked for. Values; any thread.
//
// The addresses and the support e-mail come from OrvEndpoints settings
// (fromSettings), so tests and other builds point the kit elsewhere.

#include "Platform/SettingsStore.hpp"

#include <functional>
#include <optional>
#include <string>

namespace orv {

struct FeedbackConfiguration {
    /// Yields the access token of a signed-in user, or nothing. Main thread.
    using AccessTokenProvider = std::function<std::optional<std::string>()>;

    /// The least interval between automatic reply checks, in seconds.
    static constexpr double minimumReplyCheckInterval = 900;

    FeedbackConfiguration(std::string productID, std::optional<std::string> productName, std::string baseURL,
                          std::string supportBaseURL, std::string clientHeaderValue, std::string channel,
                          std::string supportEmail, bool checksForReplies = true,
                          double replyCheckInterval = 3600, AccessTokenProvider accessTokenProvider = {});

    /// The application's configuration: product "trovix", the service
    /// addresses and support address from the settings.
    static FeedbackConfiguration fromSettings(const platform::SettingsStore& settings,
                                              const std::string& appVersion);

    std::string productID;
    std::optional<std::string> productName;
    std::string baseURL;        ///< base of "feedback" (ends in "/")
    std::string supportBaseURL; ///< base of "tickets/…" (ends in "/")
    std::string clientHeaderValue;
    std::string channel;
    std::string supportEmail;
    bool checksForReplies;
    double replyCheckInterval; ///< seconds, never below minimumReplyCheckInterval
    AccessTokenProvider accessTokenProvider;
};

} // namespace orv
