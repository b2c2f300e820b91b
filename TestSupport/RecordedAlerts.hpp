#pragma once
// The panes' alert host in tests: every alert is kept until the test answers it.
#include "UlaTools/Alerts.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct RecordedAlerts {
    struct Open {
        ula::Alert alert;
        std::function<void(int)> answered;
    };
    std::deque<Open> open;
    /// Every alert asked, oldest first, and their titles.
    std::vector<ula::Alert> shown;
    std::vector<std::string> titles;

    void ask(const ula::Alert& alert, std::function<void(int)> answered) {
        shown.push_back(alert);
        titles.push_back(alert.messageText);
        open.push_back({alert, std::move(answered)});
    }
    /// Answers the oldest open alert; returns its title.
    std::string answer(int button) {
        EXPECT_FALSE(open.empty());
        if (open.empty()) return {};
        Open first = std::move(open.front());
        open.pop_front();
        first.answered(button);
        return first.alert.messageText;
    }
};

} // namespace testsupport
