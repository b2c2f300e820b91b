#pragma once
// The application's standard alerts: a notice (fire and forget), a
// confirmation with an action per button, a question whose answer comes back,
// and a modal question on the main thread. The window layer puts them up
// through the AlertPresenter it installs at start; callers localise their
// texts first, which are shown unchanged.
//
// Answers: the presenter reports the position of the pressed button in the
// order the buttons were added (0 for the first) or any other number when the
// alert was closed otherwise; the calls hand on a position in range and -1
// for everything else.
//
// Without a presenter (no window layer) an alert is not shown: its texts are
// logged and it is answered -1, so a caller waiting for the answer goes on.
//
// Threads: showAlert, showConfirmationAlert and showAlertAsync may be called
// on any thread and return at once; the alert is made and shown on the main
// executor after they returned, and answers and actions run there.
// showAlertWithButtons runs on the main thread and waits for the answer.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ula {

/// The platform's alert styles, with their raw values.
enum class AlertStyle { warning = 0, informational = 1, critical = 2 };

struct Alert {
    std::string messageText;
    std::string informativeText;
    AlertStyle style = AlertStyle::warning;
    std::vector<std::string> buttonTitles;        ///< in the order they are added
    std::optional<std::size_t> destructiveButton; ///< the button marked as destructive, within range
};

class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    /// Main thread. Shows `alert` as a sheet of the key window, else of the
    /// main window, else as an application-modal dialog, and returns at once;
    /// `answered` runs once, on the main thread, with the answer.
    virtual void present(const Alert& alert, std::function<void(int answer)> answered) = 0;
    /// Main thread. Shows `alert` as a modal dialog (never as a sheet) and
    /// returns its answer.
    virtual int runModal(const Alert& alert) = 0;
};

/// Installs the presenter (the program does so once its windows exist);
/// nullptr removes it. It must live until it is removed. Any thread.
void setAlertPresenter(AlertPresenter* presenter);

/// The button position of `answer` among `buttonCount` buttons: the answer
/// when 0 <= answer < buttonCount, else -1.
int buttonIndex(int answer, std::size_t buttonCount);

/// The button that cancels a destructive confirmation: the last button that
/// is not the destructive one. Presenters make it the default button and the
/// one Escape and closing the alert press, so that no key alone destroys
/// anything. None when no button is marked destructive or none other exists.
std::optional<std::size_t> cancelButton(const Alert& alert);

/// A notice with one button.
void showAlert(std::string messageText, std::string informativeText, std::string buttonTitle, AlertStyle style);

/// Two buttons: the first runs `firstAction`, the second `secondAction`; any
/// other answer runs neither. `firstButtonIsDestructive` marks the first.
void showConfirmationAlert(std::string messageText, std::string informativeText, AlertStyle style,
                           std::string firstButtonTitle, std::string secondButtonTitle, bool firstButtonIsDestructive,
                           std::function<void()> firstAction, std::function<void()> secondAction);

/// A question: `answered` runs once on the main thread with the button
/// position or -1. `destructiveIndex` marks that button when it is in range.
void showAlertAsync(std::string title, std::string bodyText, std::vector<std::string> buttonTitles, AlertStyle style,
                    std::optional<int> destructiveIndex, std::function<void(int)> answered);
/// The same with one button and none marked.
void showAlertAsync(std::string title, std::string bodyText, std::string buttonTitle, AlertStyle style,
                    std::function<void(int)> answered);

/// A modal question, never a sheet: the button position or -1. Main thread.
int showAlertWithButtons(std::string messageText, std::string informativeText, std::vector<std::string> buttonTitles,
                         AlertStyle style);

} // namespace ula
