#pragma once
// The support service's two direct-contact endpoints, under the feedback
// configuration's baseURL:
//   GET  direct-contact/availability  → DirectContactStatus (time-out at most 5 s)
//   POST direct-contact               DirectContactRequest, header Idempotency-Key
//                                     → DirectContactReceipt
// Requests carry "Accept: application/json", "X-Orv-Client", POSTs
// "Content-Type: application/json", and "Authorization: Bearer" when a
// signed-in user's token is handed in.
//
// The availability query never fails: any failure gives the fallback status,
// so there is always a number to offer. A contact request fails with a
// DirectContactError (429 → rateLimited, 422 to a callback → invalidPhone,
// no answer → offline, anything else → failed with the status), or with
// FeedbackCancelled when it was stopped. Neither retries.
//
// No state beyond its settings; blocking calls, any thread but the main one.

#include "OrvDirectContact/DirectContactRecords.hpp"
#include "OrvFeedbackKit/FeedbackClient.hpp"
#include "UlaTools/Uuid.hpp"

#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace orv {

class DirectContactClient {
public:
    /// Longest wait for an availability answer, in seconds.
    static constexpr double statusTimeout = 5;

    DirectContactClient(FeedbackConfiguration configuration, std::shared_ptr<FeedbackTransport> transport,
                        double timeoutSeconds = 15,
                        const platform::SettingsStore& settings = platform::SettingsStore::standard());

    const FeedbackConfiguration& configuration() const { return config; }

    platform::http::Request makeRequest(const std::string& url, const std::string& method) const;
    DirectContactStatus fetchStatus(const std::optional<std::string>& bearer = {}, std::stop_token stop = {}) const;
    DirectContactReceipt submit(const DirectContactRequest& request, const ula::Uuid& idempotencyKey,
                                const std::optional<std::string>& bearer = {}, std::stop_token stop = {}) const;

private:
    FeedbackConfiguration config;
    std::shared_ptr<FeedbackTransport> transport;
    FeedbackClient requests; ///< builds the requests the way the feedback kit's client does
    const platform::SettingsStore& settings;
};

} // namespace orv
