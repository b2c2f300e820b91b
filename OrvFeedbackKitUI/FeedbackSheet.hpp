#pragma once
// The two containers of the feedback form:
//   FeedbackSheet  the form in the kit's sheet frame, titled "Feedback &
//                  Support", with Close (Escape) and the send button in the
//                  action row. Close writes the draft at once, then dismisses.
//   FeedbackView   the form in a scroll area with its own send row, for hosts
//                  that show feedback in a window or pane of their own.
// Both track their window's activity and hand the form the visible area, so
// reply cards are counted as seen only when they really were. Main thread.

#include "OrvFeedbackKit/FeedbackStore.hpp"
#include "OrvFeedbackKitUI/FeedbackFormContent.hpp"

#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <memory>

namespace orv::ui {

class FeedbackWindowActivity;
class OrvSheetFrame;

class FeedbackSheet : public QWidget {
public:
    FeedbackSheet(std::shared_ptr<FeedbackStore> store, std::function<void()> dismiss,
                  std::function<void(const std::string&)> openURL = {}, QWidget* parent = nullptr);

    /// "Feedback & Support".
    static QString title();
    /// "Feedback & Support (<n>)" for a count above 0, else title().
    static QString title(std::int64_t count);

    FeedbackFormContent* form() const { return content; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void close();
    std::shared_ptr<FeedbackStore> store;
    std::function<void()> dismiss;
    FeedbackFormContent* content = nullptr;
    OrvSheetFrame* frame = nullptr;
    FeedbackWindowActivity* activity = nullptr;
};

class FeedbackView : public QScrollArea {
public:
    explicit FeedbackView(std::shared_ptr<FeedbackStore> store, std::function<void(const std::string&)> openURL = {},
                          QWidget* parent = nullptr);
    FeedbackFormContent* form() const { return content; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    FeedbackFormContent* content = nullptr;
    FeedbackWindowActivity* activity = nullptr;
};

} // namespace orv::ui
