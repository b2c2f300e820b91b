/*
 * Brings raw settings into a fixed form as the configuration is built: both base URLs get a
 * closing slash and the reply interval gets a lower bound. fromSettings goes through the same
 * constructor, so its values follow the same rules.
 */
#include "OrvFeedbackKit/FeedbackConfiguration.hpp"

#include "OrvEndpoints/OrvEndpoints.hpp"

#include <cmath>

namespace orv {
namespace {

// An address ending in "v1" becomes "v1/", one ending in "v1/" stays as it is, and an empty one
// stays empty instead of turning into "/".
std::string configurationWithSlash(std::string url) {
    if (!url.empty() && url.back() != '/') url += '/';
    return url;
}

} // namespace

// Only a finite interval above the minimum of 900 seconds is taken: 3600 stays 3600, while 300,
// NaN and infinity all become 900.
FeedbackConfiguration::FeedbackConfiguration(std::string productID, std::optional<std::string> productName,
                                             std::string baseURL, std::string supportBaseURL,
                                             std::string clientHeaderValue, std::string channel,
                                             std::string supportEmail, bool checksForReplies,
                                             double replyCheckInterval, AccessTokenProvider accessTokenProvider)
    : productID(std::move(productID)), productName(std::move(productName)),
      baseURL(configurationWithSlash(std::move(baseURL))),
      supportBaseURL(configurationWithSlash(std::move(supportBaseURL))),
      clientHeaderValue(std::move(clientHeaderValue)), channel(std::move(channel)),
      supportEmail(std::move(supportEmail)), checksForReplies(checksForReplies),
      replyCheckInterval(std::isfinite(replyCheckInterval) && replyCheckInterval > minimumReplyCheckInterval
                             ? replyCheckInterval
                             : minimumReplyCheckInterval),
      accessTokenProvider(std::move(accessTokenProvider)) {}

FeedbackConfiguration FeedbackConfiguration::fromSettings(const platform::SettingsStore& settings,
                                                          const std::string& appVersion) {
    // The arguments left out take the constructor's defaults: replies are checked for, every 3600
    // seconds, with no access token provider.
    return FeedbackConfiguration("trovix", "Trovix", OrvEndpoints::feedbackBaseUrl(settings),
                                 OrvEndpoints::supportBaseUrl(settings), "trovix-linux/" + appVersion, "direct",
                                 OrvEndpoints::supportEmailAddress(settings));
}

} // namespace orv
