#pragma once
// The application's connection to the support feedback and direct-contact
// kits: its one feedback configuration, the process-wide feedback and
// direct-contact stores (made on first use), the move of support tickets that
// an older release kept in the settings ("supportTickets_v1") into the
// feedback history, and the recount of the launcher badge (unread support
// replies plus unread scans from the phone).
//
// The stores live for the whole process. Main thread, except refreshDockBadge().

#include "OrvDirectContact/DirectContactStore.hpp"
#include "OrvFeedbackKit/FeedbackStore.hpp"
#include "Platform/SettingsStore.hpp"

#include <functional>
#include <memory>

namespace trovix::state {

/// Key of the ticket list an older release kept: a JSON array of
/// {"id", "accessToken", "subject", "lastStatus", "createdAt"}.
inline constexpr const char* legacySupportTicketsKey = "supportTickets_v1";

/// Product "trovix", the service addresses from the settings, replies checked every 3 hours.
orv::FeedbackConfiguration makeFeedbackConfiguration(const platform::SettingsStore& settings);

/// Adds the stored tickets that the history lacks (the oldest last, so the
/// list keeps its order at the front) and removes the key once every ticket is
/// in the history with its access token; an unreadable list is removed.
void migrateLegacySupportTickets(orv::FeedbackHistory& history, platform::SettingsStore& settings);

/// The application's feedback store; the first call creates it (and migrates).
std::shared_ptr<orv::FeedbackStore> sharedFeedbackStore();
/// The direct-contact store over the shared feedback store (15 s time-out).
std::shared_ptr<orv::DirectContactStore> sharedDirectContactStore();

/// Installs what recounts the launcher badge (the window layer's badge).
void setDockBadgeRefresher(std::function<void()> refresher);
/// Recounts the launcher badge: at once on the main thread, else soon on it. Any thread.
void refreshDockBadge();

} // namespace trovix::state
