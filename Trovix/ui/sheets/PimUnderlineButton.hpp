#pragma once
// PimUnderlineButton: a link-like button of a symbol and a short label, both
// in the style's secondary colour, the label optionally underlined and kept
// to one line that ends in "…" when it doesn't fit (the symbol keeps its
// size). It shows a tool tip, and a click runs the action at once. Main thread.

#include "TrovixStyle/PimStyle.hpp"

#include <QWidget>

#include <functional>
#include <string>

namespace trovix::ui {

class PimUnderlineButton : public QWidget {
    Q_OBJECT
public:
    PimUnderlineButton(const style::PimStyle& style, std::string iconName, QString labelText, bool underline,
                       QString helpText, std::function<void()> action, QWidget* parent = nullptr);

    /// The label as it is drawn at the current width.
    QString shownLabel() const;
    int symbolSize() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    static constexpr int spacing = 4;

    const style::PimStyle& style;
    const std::string iconName;
    const QString labelText;
    const std::function<void()> action;
};

} // namespace trovix::ui
