#pragma once
// Whether the feedback window is really in front of the user, for the seen
// rule of the reply cards: the application is active, the window is visible,
// not minimised, exposed (not covered) and the active window. It follows the
// window's activation, visibility, state and exposure and the application's
// state; closing the window makes it inactive at once. Main thread.

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <optional>

namespace orv::ui {

/// What is known of a window; nothing: no window.
struct FeedbackWindowFacts {
    bool applicationActive = false;
    bool visible = false;
    bool minimized = false;
    bool exposed = false;
    bool activeWindow = false;
};

bool feedbackWindowIsActive(const std::optional<FeedbackWindowFacts>& window);

class FeedbackWindowActivity : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isActive READ isActive NOTIFY isActiveChanged)

public:
    explicit FeedbackWindowActivity(QObject* parent = nullptr);

    /// Follows `window` (a top-level widget) from now on; the same window again changes nothing.
    void track(QWidget* window);
    bool isActive() const { return active; }
    void updateIsActive();

Q_SIGNALS:
    void isActiveChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setActive(bool value);
    QPointer<QWidget> window;
    QPointer<QObject> handle;
    bool active = false;
};

} // namespace orv::ui
