/*
 * Runs the two blocking HTTP exchanges of direct contact and maps each outcome to a record or an
 * exception. Both methods let the feedback client build and authorize the request, pass it to the
 * shared transport and leave decoding to the records. Where the status query swallows a failure
 * and answers from the settings, the submission reports it as a typed error.
 */
#include "OrvDirectContact/DirectContactClient.hpp"

#include <algorithm>

namespace orv {

// The first two members copy the parameters before requests moves from them, which relies on the
// declaration order in the class. The settings are kept by reference and must outlive the client.
DirectContactClient::DirectContactClient(FeedbackConfiguration configuration,
                                         std::shared_ptr<FeedbackTransport> transport, double timeoutSeconds,
                                         const platform::SettingsStore& settings)
    : config(configuration), transport(transport),
      requests(std::move(configuration), std::move(transport), timeoutSeconds),
      settings(settings) {}

platform::http::Request DirectContactClient::makeRequest(const std::string& url, const std::string& method) const {
    return requests.makeRequest(url, method);
}

DirectContactStatus DirectContactClient::fetchStatus(const std::optional<std::string>& bearer,
                                                     std::stop_token stop) const {
    auto request = makeRequest(config.baseURL + "direct-contact/availability", "GET");
    // Caps the wait but keeps a shorter one: a request built with 15 s waits 5, one built with 3 s
    // still waits 3.
    request.timeoutSeconds = std::min(statusTimeout, request.timeoutSeconds);
    request.stop = stop;
    FeedbackClient::authorize(request, bearer);
    try {
        const auto response = transport->send(request);
        if (response.status < 200 || response.status > 299) return DirectContactStatus::fallback(settings);
        return DirectContactStatus::fromJson(response.body, settings);
    } catch (const platform::http::TransportError&) {
    } catch (const DirectContactDecodingError&) {
    }
    return DirectContactStatus::fallback(settings);
}

DirectContactReceipt DirectContactClient::submit(const DirectContactRequest& contact, const ula::Uuid& idempotencyKey,
                                                 const std::optional<std::string>& bearer,
                                                 std::stop_token stop) const {
    auto request = makeRequest(config.baseURL + "direct-contact", "POST");
    request.body.emplace_back(contact.toJson());
    request.headers.emplace_back("Idempotency-Key", idempotencyKey.toString());
    request.stop = stop;
    FeedbackClient::authorize(request, bearer);
    platform::http::Response response;
    try {
        response = transport->send(request);
    } catch (const platform::http::ResponseTooLarge& error) {
        throw DirectContactError::failed(static_cast<int>(error.status)); // an answer that does not decode
    } catch (const platform::http::TransportError& error) {
        // The token is checked first, so a transport error after a stop counts as a cancellation
        // and not as being offline.
        if (stop.stop_requested()) throw FeedbackCancelled();
        throw DirectContactError::offline(error.what());
    }
    const int status = static_cast<int>(response.status);
    if (status >= 200 && status <= 299) {
        try {
            return DirectContactReceipt::fromJson(response.body);
        } catch (const DirectContactDecodingError&) {
            throw DirectContactError::failed(status);
        }
    }
    if (status == 429) throw DirectContactError::rateLimited();
    // Only a callback request carries a phone number to blame; for the other wishes a 422 ends
    // below as failed(422).
    if (status == 422 && contact.wish == DirectContactWish::callback) throw DirectContactError::invalidPhone();
    throw DirectContactError::failed(status);
}

} // namespace orv
