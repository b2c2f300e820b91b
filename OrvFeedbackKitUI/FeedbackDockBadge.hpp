#pragma once
// The launcher badge: the number of history entries with unread replies plus
// a count of the host's own (new scans from the phone), shown on the
// application's launcher entry by the docks and panels that support it.
//
// It is the "Update" signal of com.canonical.Unity.LauncherEntry on the
// session bus for "application://trovix.desktop" with "count" and
// "count-visible"; a sum below 1 clears the badge (count-visible false).
//
// The store is held weakly (a store that is gone counts 0). Each change of the
// unread count refreshes once on a later turn of the event loop. Main thread.

#include "OrvFeedbackKit/FeedbackStore.hpp"

#include <QDBusConnection>
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace orv::ui {

class FeedbackDockBadge : public QObject {
    Q_OBJECT

public:
    static constexpr const char* applicationURI = "application://trovix.desktop";

    FeedbackDockBadge(const std::shared_ptr<FeedbackStore>& store, std::function<std::int64_t()> additionalCount,
                      QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~FeedbackDockBadge() override;

    /// Recomputes the badge and announces it.
    void refresh();
    /// Removes the badge.
    void clear();
    /// The badge last announced; nothing while none is shown.
    std::optional<std::int64_t> shownCount() const { return shown; }

private:
    void announce(std::optional<std::int64_t> count);

    std::weak_ptr<FeedbackStore> store;
    std::function<std::int64_t()> additionalCount;
    QDBusConnection bus;
    std::uint64_t observer = 0;
    std::optional<std::int64_t> shown;
};

} // namespace orv::ui
