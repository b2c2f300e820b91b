// The standard alerts — see Alerts.hpp.
#include "UlaTools/Alerts.hpp"

#include "Platform/Executor.hpp"
#include "UlaTools/Log.hpp"

#include <atomic>
#include <cassert>

namespace ula {
namespace {

// Atomic because it may be set on any thread while the main thread reads it. The pointer is not
// owned.
std::atomic<AlertPresenter*> installed{nullptr};

// Shows `alert` on the main executor; `answered` gets the raw answer (-1
// without a presenter).
void present(Alert alert, std::function<void(int)> answered) {
    // The caller has returned by the time this runs, so the task owns the alert and the callback.
    // `mutable` lets the callback be moved out of the capture. The presenter is looked up here
    // rather than when posting, so an alert requested before one was installed can still be shown.
    platform::mainExecutor().post([alert = std::move(alert), answered = std::move(answered)]() mutable {
        if (auto* presenter = installed.load()) return presenter->present(alert, std::move(answered));
        logMessage("Alert not shown (no window): " + alert.messageText + " — " + alert.informativeText);
        answered(-1);
    });
}

} // namespace

void setAlertPresenter(AlertPresenter* presenter) {
    installed.store(presenter);
}

int buttonIndex(int answer, std::size_t buttonCount) {
    // Negative answers are excluded before the cast to unsigned. With two buttons, 1 stays 1,
    // while 2 and -1 both give -1.
    return answer >= 0 && static_cast<std::size_t>(answer) < buttonCount ? answer : -1;
}

std::optional<std::size_t> cancelButton(const Alert& alert) {
    if (!alert.destructiveButton) return std::nullopt;
    // Testing before decrementing lets the unsigned index reach 0 without wrapping. Two buttons
    // with the first destructive give 1, with the second destructive 0; a lone destructive button
    // gives none.
    for (std::size_t i = alert.buttonTitles.size(); i-- > 0;)
        if (i != *alert.destructiveButton) return i;
    return std::nullopt;
}

void showAlert(std::string messageText, std::string informativeText, std::string buttonTitle, AlertStyle style) {
    present({std::move(messageText), std::move(informativeText), style, {std::move(buttonTitle)}, std::nullopt},
            [](int) {});
}

void showConfirmationAlert(std::string messageText, std::string informativeText, AlertStyle style,
                           std::string firstButtonTitle, std::string secondButtonTitle, bool firstButtonIsDestructive,
                           std::function<void()> firstAction, std::function<void()> secondAction) {
    Alert alert{std::move(messageText),
                std::move(informativeText),
                style,
                {std::move(firstButtonTitle), std::move(secondButtonTitle)},
                firstButtonIsDestructive ? std::optional<std::size_t>(0) : std::nullopt};
    present(std::move(alert), [first = std::move(firstAction), second = std::move(secondAction)](int answer) {
        // Both a closed alert and an unknown position arrive as -1 and run nothing. Actions may be
        // empty, and calling an empty std::function would throw, hence the checks.
        switch (buttonIndex(answer, 2)) {
        case 0:
            if (first) first();
            break;
        case 1:
            if (second) second();
            break;
        default:
            break;
        }
    });
}

void showAlertAsync(std::string title, std::string bodyText, std::vector<std::string> buttonTitles, AlertStyle style,
                    std::optional<int> destructiveIndex, std::function<void(int)> answered) {
    // Taken before the titles are moved into the alert, because the answer is checked against it
    // later.
    const std::size_t count = buttonTitles.size();
    std::optional<std::size_t> destructive;
    // An index out of range is dropped, not clamped: 5 with two buttons shows the alert with none
    // marked.
    if (destructiveIndex && buttonIndex(*destructiveIndex, count) >= 0)
        destructive = static_cast<std::size_t>(*destructiveIndex);
    present({std::move(title), std::move(bodyText), style, std::move(buttonTitles), destructive},
            [count, answered = std::move(answered)](int answer) {
                if (answered) answered(buttonIndex(answer, count));
            });
}

void showAlertAsync(std::string title, std::string bodyText, std::string buttonTitle, AlertStyle style,
                    std::function<void(int)> answered) {
    std::vector<std::string> titles{std::move(buttonTitle)};
    showAlertAsync(std::move(title), std::move(bodyText), std::move(titles), style, std::nullopt, std::move(answered));
}

int showAlertWithButtons(std::string messageText, std::string informativeText, std::vector<std::string> buttonTitles,
                         AlertStyle style) {
    assert(platform::isMainThread());
    const std::size_t count = buttonTitles.size();
    const Alert alert{std::move(messageText), std::move(informativeText), style, std::move(buttonTitles), std::nullopt};
    // Loaded once, so the null check and the call use the same pointer even if another thread
    // replaces it. The modal call runs directly instead of being posted, since the caller waits on
    // the main thread for its result.
    auto* presenter = installed.load();
    if (!presenter) {
        logMessage("Alert not shown (no window): " + alert.messageText + " — " + alert.informativeText);
        return -1;
    }
    return buttonIndex(presenter->runModal(alert), count);
}

} // namespace ula
