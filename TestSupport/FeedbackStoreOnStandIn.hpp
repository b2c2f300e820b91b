#pragma once
// A feedback store for tests, talking to the support stand-in on loopback
// and always online, and an unread support reply planted in its history.

#include "OrvFeedbackKit/FeedbackStore.hpp"
#include "TestSupport/StandInSupportService.hpp"

#include <cstdint>
#include <memory>

namespace testsupport {

inline std::shared_ptr<orv::FeedbackStore> feedbackStoreOnStandIn(const StandInSupportService& support) {
    orv::FeedbackStore::Options options;
    options.connectivity = std::make_shared<orv::FixedConnectivity>(true);
    return orv::FeedbackStore::create(orv::FeedbackConfiguration("trovix", "Trovix", support.baseUrl(),
                                                                 support.baseUrl(), "trovix-linux/test", "direct",
                                                                 "support@example.org"),
                                      options);
}

/// A delivered entry for `ticket` whose ticket announced one support reply.
inline orv::FeedbackHistoryEntry plantUnreadReply(orv::FeedbackStore& store, std::int64_t ticket) {
    const orv::FeedbackSubmission submission(ula::Uuid::random(), orv::FeedbackCategory::bug, "It broke", std::nullopt,
                                             {"trovix", "Trovix", "1", "1", "linux", "x", "direct", "en"});
    const auto entry = store.history().recordSent(submission, ticket, "token");
    orv::FeedbackTicketUpdate update;
    update.id = ticket;
    update.agentMessageIDs = {ticket * 10};
    store.history().apply(update);
    return entry;
}

} // namespace testsupport
