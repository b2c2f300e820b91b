// libFuzzer target: what the support, update and conversion services answer,
// and the feedback history read back from disk. The first byte picks the reader:
//   0–5   a feedback client call; then a status byte, a Retry-After line and
//         the body, answered by a transport of our own
//   6–7   the direct-contact client's availability and request calls, likewise
//   8     the update service's latest-version answer (the body alone)
//   9     feedback-history.json (the file's bytes)
//   10–11 the conversion service's answer to an upload and to a job's status
//         query, in the feedback calls' form
//
// Beyond "no crash":
//   - a call returns a value or fails with its kit's error, nothing else;
//   - a rate limit's retry date lies within [now, now + the longest pause];
//   - kept replies stay within their bounds;
//   - a direct-contact record decoded from an answer encodes back to an
//     equal one; an address it calls openable is an https page or a number;
//   - a history file that does not read is set aside byte for byte and the
//     history starts empty; one that reads is written back so that reading
//     and writing again gives the same file;
//   - a conversion answer gives a job or its state, or fails with the
//     client's error (a body that is no JSON only in a success), a wait of
//     no negative time, and a message that is UTF-8.
#include "FuzzSupport.hpp"
#include "KelvaneClient/KelvaneApiClient.hpp"
#include "OrvDirectContact/DirectContactClient.hpp"
#include "OrvFeedbackKit/FeedbackClient.hpp"
#include "OrvFeedbackKit/FeedbackHistory.hpp"
#include "OrvUpdateKit/UpdateAPIClient.hpp"
#include "Platform/AtomicFile.hpp"
#include "Platform/Http/HttpClient.hpp"
#include "Platform/SettingsStore.hpp"
#include "UlaTools/Utf8.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>

#include <nlohmann/json.hpp>

using namespace orv;
namespace fs = std::filesystem;
using fuzzsupport::check;
using fuzzsupport::fileBytes;
using fuzzsupport::fixedNow;
using fuzzsupport::scratch;

namespace {

/// Answers every request with the same response.
class FixedTransport final : public FeedbackTransport {
public:
    explicit FixedTransport(platform::http::Response response) : response(std::move(response)) {}
    platform::http::Response send(const platform::http::Request&) override { return response; }

private:
    platform::http::Response response;
};

FeedbackConfiguration configuration() {
    return {"trovix",   "Trovix", "https://support.invalid/", "https://support.invalid/support/",
            "trovix/1", "web",    "support@support.invalid"};
}

platform::SettingsStore& settings() {
    static platform::SettingsStore store(scratch() / "defaults.json");
    return store;
}

/// The fuzzed answer: a status from a table, a Retry-After line, the body.
platform::http::Response answer(std::string_view bytes) {
    static constexpr long statuses[] = {200, 201, 204, 299, 429, 400, 404, 422, 500, 503, 302, 100, 0, 600};
    platform::http::Response response;
    if (bytes.empty()) return response;
    response.status = statuses[static_cast<unsigned char>(bytes[0]) % std::size(statuses)];
    bytes.remove_prefix(1);
    const auto end = bytes.find('\n');
    if (end != std::string_view::npos) {
        if (end > 0) response.headers["retry-after"] = std::string(bytes.substr(0, end));
        bytes.remove_prefix(end + 1);
    }
    response.body = std::string(bytes);
    response.bodyBytes = response.body.size();
    return response;
}

void checkFeedbackError(const FeedbackError& error) {
    if (error.errorCase == FeedbackError::Case::rateLimited && error.retryAt)
        check(*error.retryAt >= fixedNow && *error.retryAt <= fixedNow + std::chrono::seconds(static_cast<long>(
                                                                             FeedbackClient::maxRetryAfterSeconds)));
    if (error.message) check(error.message->size() <= 1024);
    error.description();
}

void checkReplies(const std::vector<FeedbackMessage>& replies) {
    check(replies.size() <= maxStoredReplies);
    std::size_t total = 0;
    for (const auto& reply : replies) {
        check(reply.body.size() <= maxReplyBodyBytes);
        total += reply.body.size();
    }
    check(total <= maxStoredReplyBytes + 3 * replies.size());
}

void callFeedbackClient(int call, std::string_view bytes) {
    const FeedbackClient client(configuration(), std::make_shared<FixedTransport>(answer(bytes)), 30,
                                [] { return fixedNow; });
    const FeedbackContext context{"trovix", "Trovix", "1.0", "1", "Linux", "12", "web", "en"};
    try {
        switch (call) {
        case 0:
            client.submit(
                FeedbackSubmission(ula::Uuid::random(), FeedbackCategory::bug, "body", std::nullopt, context));
            break;
        case 1:
            client.fetchTicket(7, "token");
            break;
        case 2:
            checkReplies(client.fetchMessages(7, "token"));
            break;
        case 3:
            client.ticketUpdates({{7, "token"}, {8, std::nullopt}}, std::nullopt);
            break;
        case 4:
            client.postMessage(7, "token", "reply");
            break;
        default:
            client.sendReadReceipts(7, "token", {1, 2}, fixedNow, std::nullopt);
            break;
        }
    } catch (const FeedbackError& error) {
        checkFeedbackError(error);
    }
}

void inspectBookingURL(const std::optional<std::string>& url) {
    if (url && isOpenableDirectContactURL(*url)) check(url->starts_with("https://") || url->starts_with("tel:+"));
}

template <int Call> void feedbackCall(std::string_view bytes) {
    callFeedbackClient(Call, bytes);
}

void callDirectContactClient(int call, std::string_view bytes) {
    const auto response = answer(bytes);
    const DirectContactClient client(configuration(), std::make_shared<FixedTransport>(response), 15, settings());
    if (call == 0) {
        const auto status = client.fetchStatus();
        inspectBookingURL(status.bookingURL);
        status.displayNumber();
        status.callURL();
        check(DirectContactStatus::fromJson(status.toJson(), settings()) == status);
        return;
    }
    const DirectContactRequest request(DirectContactWish::callback, "message", "+49 170 1234567", "Anna",
                                       "anna@example.invalid",
                                       FeedbackContext{"trovix", "Trovix", "1.0", "1", "Linux", "12", "web", "en"});
    try {
        const auto receipt = client.submit(request, ula::Uuid::random());
        inspectBookingURL(receipt.bookingURL);
        check(DirectContactReceipt::fromJson(receipt.toJson()) == receipt);
    } catch (const DirectContactError&) {
    }
}

template <int Call> void directContactCall(std::string_view bytes) {
    callDirectContactClient(Call, bytes);
}

void decodeUpdateAnswer(std::string_view bytes) {
    try {
        decodeLatestVersion(bytes);
    } catch (const UpdateError& error) {
        check(error.kind == UpdateErrorKind::undecodableAnswer);
    }
}

class NoTokens final : public FeedbackTokenStoring {
public:
    std::optional<std::string> token(std::int64_t) const override { return std::nullopt; }
    void setToken(std::int64_t, const std::string&) override {}
    void removeToken(std::int64_t) override {}
};

void readHistory(std::string_view bytes) {
    const fs::path folder = fuzzsupport::freshFolder("history");
    const fs::path file = folder / "feedback-history.json";
    platform::writeFileAtomically(file, bytes);
    const auto tokens = std::make_shared<NoTokens>();
    const auto now = [] { return fixedNow; };
    std::size_t entries = 0;
    {
        FeedbackHistory history(file, tokens, now);
        entries = history.entries().size();
        if (!fs::exists(file)) {
            // Set aside: the bytes are kept whole, nothing else is there.
            check(entries == 0 && !history.draft());
            std::size_t kept = 0;
            for (const auto& item : fs::directory_iterator(folder)) {
                check(fileBytes(item.path()) == bytes);
                ++kept;
            }
            check(kept == 1);
            return;
        }
        check(fileBytes(file) == bytes);
        history.setDraft(std::nullopt);
        history.setDraft(
            FeedbackDraft{*ula::Uuid::fromString("5C1D2B7E-3F0A-4E55-9D3B-2A1E6C0F9B11"), "bug", "a draft", ""});
    }
    const std::string written = fileBytes(file);
    {
        FeedbackHistory again(file, tokens, now);
        check(again.entries().size() == entries && again.draft());
        again.setDraft(std::nullopt);
        again.setDraft(
            FeedbackDraft{*ula::Uuid::fromString("5C1D2B7E-3F0A-4E55-9D3B-2A1E6C0F9B11"), "bug", "a draft", ""});
    }
    check(fileBytes(file) == written);
}

template <class Call> void conversionAnswer(long status, Call&& call) {
    try {
        call();
    } catch (const kelvane::KelvaneError& error) {
        check(error.retryAfter() >= 0 && ula::isValidUtf8(error.message()));
        error.errorDescription();
    } catch (const nlohmann::json::parse_error&) {
        check(status >= 200 && status <= 299);
    } catch (const nlohmann::json::out_of_range& error) {
        // The parser's other error: a number beyond a double (406).
        check(error.id == 406 && status >= 200 && status <= 299);
    }
}

void conversionUploadAnswer(std::string_view bytes) {
    const auto response = answer(bytes);
    conversionAnswer(response.status, [&] { kelvane::uploadResultFrom(response); });
}

void conversionStatusAnswer(std::string_view bytes) {
    const auto response = answer(bytes);
    conversionAnswer(response.status, [&] {
        const auto status = kelvane::jobStatusFrom("job-7", response);
        check(status.jobId == "job-7" && kelvane::jobStateFromRawValue(kelvane::rawValue(status.state)));
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzsupport::readWithPicked({feedbackCall<0>, feedbackCall<1>, feedbackCall<2>, feedbackCall<3>,
                                        feedbackCall<4>, feedbackCall<5>, directContactCall<0>, directContactCall<1>,
                                        decodeUpdateAnswer, readHistory, conversionUploadAnswer,
                                        conversionStatusAnswer},
                                       data, size);
}
