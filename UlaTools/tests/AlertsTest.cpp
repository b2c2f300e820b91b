// The standard alerts with a scripted presenter: what is shown, on which
// thread and when, how answers become button positions and actions, and an
// alert without a window layer.
#include "UlaTools/Alerts.hpp"

#include "Platform/Executor.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

/// Records every alert and answers it with the next scripted answer.
struct ScriptedPresenter : ula::AlertPresenter {
    // Alerts from present and runModal land in the same list, oldest first.
    std::vector<ula::Alert> shown;
    // Filled by present alone, so it has fewer entries than `shown` once a modal alert has run.
    std::vector<bool> onMainThread;
    std::vector<int> answers; // consumed front first; -1 once empty
    bool modal = false;

    int next() {
        if (answers.empty()) return -1;
        const int answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
    // Records before it answers, and answers within the call, so the caller's handler has run by
    // the time the alert's task on the main executor ends. Each call uses up one scripted answer.
    void present(const ula::Alert& alert, std::function<void(int)> answered) override {
        shown.push_back(alert);
        onMainThread.push_back(platform::isMainThread());
        answered(next());
    }
    int runModal(const ula::Alert& alert) override {
        shown.push_back(alert);
        modal = true;
        return next();
    }
};

class AlertsTest : public ::testing::Test {
protected:
    // The presenter is installed as a pointer to a member. The constructor body runs after the
    // members are built, so the pointer refers to a finished object.
    AlertsTest() { ula::setAlertPresenter(&presenter); }
    // The destructor body runs before the members are destroyed, so no alert can reach the
    // presenter after its lifetime.
    ~AlertsTest() override { ula::setAlertPresenter(nullptr); }

    /// Asks a question with `titles`, answered `answer`; the position handed on.
    int ask(std::vector<std::string> titles, int answer, std::optional<int> destructive = std::nullopt) {
        presenter.answers = {answer};
        // -2 is neither a button position nor the -1 for no button, so a handler that never ran
        // shows up as a failure.
        int result = -2;
        ula::showAlertAsync("Remove folder?", "Its index goes.", std::move(titles), ula::AlertStyle::critical,
                            destructive, [&](int index) { result = index; });
        // The handler holds a reference to the local `result`, so it must have run before this
        // function returns.
        platform::drainMainExecutor();
        return result;
    }

    testsupport::TempHome home;
    ScriptedPresenter presenter;
};

TEST_F(AlertsTest, answersBecomeButtonPositionsOrMinusOne) {
    const std::vector<std::string> titles{"Cancel", "Remove"};
    EXPECT_EQ(ask(titles, 0), 0);
    EXPECT_EQ(ask(titles, 1), 1);
    // Two titles allow positions 0 and 1. The scripted 2 is one past the last and comes back as
    // -1.
    EXPECT_EQ(ask(titles, 2), -1);
    EXPECT_EQ(ask(titles, -1), -1);
    EXPECT_EQ(ask({}, 0), -1) << "no buttons: every answer is -1";
    // The first recorded alert is the one from ask(titles, 0); the later calls appended theirs
    // behind it.
    const auto& alert = presenter.shown.front();
    EXPECT_EQ(alert.messageText, "Remove folder?");
    EXPECT_EQ(alert.informativeText, "Its index goes.");
    EXPECT_EQ(alert.style, ula::AlertStyle::critical);
    EXPECT_EQ(alert.buttonTitles, titles);

    int single = -2;
    presenter.answers = {0};
    // This overload takes one title in place of a list and no destructive index.
    ula::showAlertAsync("Done", "All copied.", "OK", ula::AlertStyle::informational, [&](int i) { single = i; });
    platform::drainMainExecutor();
    EXPECT_EQ(single, 0);
    EXPECT_EQ(presenter.shown.back().buttonTitles, std::vector<std::string>{"OK"});
    EXPECT_FALSE(presenter.shown.back().destructiveButton);
}

TEST_F(AlertsTest, onlyAButtonInRangeIsMarkedDestructive) {
    const struct {
        std::optional<int> index;
        // The position expected in the alert. Index 2 is one past the last of the two titles and
        // -1 lies before the first, so both leave it empty.
        std::optional<std::size_t> marked;
    } cases[] = {{1, 1}, {0, 0}, {2, std::nullopt}, {-1, std::nullopt}, {std::nullopt, std::nullopt}};
    for (const auto& c : cases) {
        ask({"Cancel", "Remove"}, 0, c.index);
        // 99 only labels the failure message of the case without an index.
        EXPECT_EQ(presenter.shown.back().destructiveButton, c.marked) << c.index.value_or(99);
    }
}

TEST_F(AlertsTest, aConfirmationRunsAtMostOneOfItsActions) {
    const struct {
        int answer;
        // How often each action should run: answer 0 runs the first, 1 the second, and 2 or -1
        // neither.
        int first, second;
    } cases[] = {{0, 1, 0}, {1, 0, 1}, {2, 0, 0}, {-1, 0, 0}};
    for (const auto& c : cases) {
        int first = 0, second = 0;
        presenter.answers = {c.answer};
        // The `true` marks the first button, "Delete", as destructive, which is why position 0 is
        // expected below.
        ula::showConfirmationAlert(
            "Delete?", "", ula::AlertStyle::warning, "Delete", "Keep", true, [&] { ++first; }, [&] { ++second; });
        // Drained inside the loop because the actions refer to counters that live for one round
        // only.
        platform::drainMainExecutor();
        EXPECT_EQ(first, c.first) << c.answer;
        EXPECT_EQ(second, c.second) << c.answer;
        EXPECT_EQ(presenter.shown.back().buttonTitles, (std::vector<std::string>{"Delete", "Keep"}));
        EXPECT_EQ(presenter.shown.back().destructiveButton, std::optional<std::size_t>(0));
    }
}

TEST_F(AlertsTest, aNoticeFromAnyThreadIsShownOnTheMainThreadAfterTheCallReturned) {
    // The main thread is held until the call has returned.
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    platform::mainExecutor().post([&] {
        std::unique_lock lock(mutex);
        // The predicate also covers a release that happens before this task starts to wait; the
        // notification alone would be lost then.
        released.wait(lock, [&] { return release; });
    });
    // join returns only once showAlert has. If showAlert waited for the alert to be shown, this
    // would hang, because the main executor is released further down.
    std::thread([] { ula::showAlert("Saved", "The file was saved.", "OK", ula::AlertStyle::informational); }).join();
    EXPECT_TRUE(presenter.shown.empty());
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
    // Besides showing the alert, this lets the holding task finish while the mutex and condition
    // it refers to still exist.
    platform::drainMainExecutor();
    ASSERT_EQ(presenter.shown.size(), 1u);
    EXPECT_TRUE(presenter.onMainThread.front());
    EXPECT_EQ(presenter.shown.front().buttonTitles, std::vector<std::string>{"OK"});
}

TEST_F(AlertsTest, theModalQuestionRunsOnTheMainThreadAndWithoutAWindowEveryAnswerIsMinusOne) {
    int answer = -2;
    presenter.answers = {1};
    // The modal call gives its answer as a return value, so it is made from a task on the main
    // executor instead of with a handler.
    platform::mainExecutor().post([&] {
        answer = ula::showAlertWithButtons("Quit?", "", {"Stay", "Quit"}, ula::AlertStyle::warning);
    });
    platform::drainMainExecutor();
    EXPECT_EQ(answer, 1);
    EXPECT_TRUE(presenter.modal);

    // From here on there is no window layer. `answer` still holds 1 from above, so the -1 expected
    // at the end must come from the second modal call.
    ula::setAlertPresenter(nullptr);
    int asked = -2;
    ula::showAlertAsync("Question", "", {"Yes", "No"}, ula::AlertStyle::warning, std::nullopt,
                        [&](int index) { asked = index; });
    platform::mainExecutor().post([&] {
        answer = ula::showAlertWithButtons("Quit?", "", {"Stay", "Quit"}, ula::AlertStyle::warning);
    });
    platform::drainMainExecutor();
    EXPECT_EQ(asked, -1) << "the caller still gets its answer";
    EXPECT_EQ(answer, -1);
}

} // namespace
