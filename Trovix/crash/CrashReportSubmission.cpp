// Sending crash reports to support: one bug report per call through the
// feedback store's client (not the form's send, whose draft stays as it is),
// recorded in the feedback history, with one log line and an alert of the
// outcome. The request runs on a queue of its own; the rest on the main thread.
#include "OrvFeedbackKit/FeedbackStore.hpp"
#include "Platform/Executor.hpp"
#include "Trovix/crash/CrashReportText.hpp"
#include "Trovix/crash/CrashReporter.hpp"
#include "UlaTools/Alerts.hpp"
#include "UlaTools/Log.hpp"

namespace trovix::crash {
namespace {

platform::SerialQueue& crashSendingQueue() {
    static platform::SerialQueue queue("CrashReportSending");
    return queue;
}

struct CrashSendOutcome {
    std::optional<orv::FeedbackReceipt> receipt;
    std::optional<std::string> error;
    std::optional<int> status;
};

} // namespace

void CrashReporter::sendCrashReports(const std::vector<CrashReport>& reports, std::function<void()> done) {
    const auto store = options.feedbackStore ? options.feedbackStore() : nullptr;
    const auto finish = [done = std::move(done)](bool sent) {
        ula::showAlertAsync(crashtexts::crashReportTitle, sent ? crashtexts::sentMessage : crashtexts::notSentMessage,
                            std::vector<std::string>{crashtexts::okTitle}, ula::AlertStyle::informational, std::nullopt,
                            [done](int) {
                                if (done) done();
                            });
    };
    if (!store) {
        ula::logMessage("[CrashReporter] Absturzbericht nicht zugestellt: kein Feedback-Dienst");
        finish(false);
        return;
    }
    orv::FeedbackSubmission submission(ula::Uuid::random(), orv::FeedbackCategory::bug,
                                       supportText(reports, crashReportBodyLimit), std::nullopt,
                                       store->currentContext());
    const auto count = reports.size();
    const std::string source = reports.empty() ? "-" : rawValue(reports.front().source);
    crashSendingQueue().post([store, submission, bearer = store->bearer(), count, source, finish] {
        CrashSendOutcome outcome;
        try {
            outcome.receipt = store->feedbackClient()->submit(submission, bearer);
        } catch (const orv::FeedbackError& error) {
            outcome.error = error.description();
            outcome.status = error.status();
        } catch (const std::exception& error) {
            outcome.error = error.what();
        }
        platform::mainExecutor().post([store, submission, outcome, count, source, finish] {
            if (outcome.receipt) {
                store->history().recordSent(submission, outcome.receipt->ticketID, outcome.receipt->accessToken);
                ula::logMessage("[CrashReporter] Absturzbericht gesendet (" + std::to_string(count) + ", " + source +
                                ")");
            } else {
                ula::logMessage("[CrashReporter] Absturzbericht nicht zugestellt: " + outcome.error.value_or(""));
                store->history().recordSendFailure(submission, outcome.status);
            }
            finish(outcome.receipt.has_value());
        });
    });
}

} // namespace trovix::crash
