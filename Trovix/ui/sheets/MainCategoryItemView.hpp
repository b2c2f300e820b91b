#pragma once
// A category tile: the symbol in the style's tint, the title and, when there
// is one, the description, wrapping onto as many lines as they need, on a
// rounded panel. A tap (a click, or Space or Return while it has the focus,
// outlined in the tint) shrinks the tile to 0.9 for 0.11 s, blurs it for 2 s
// and runs the callback at once. Main thread.

#include "Trovix/ui/sheets/PressPulse.hpp"
#include "TrovixStyle/PimStyle.hpp"

#include <QWidget>

#include <functional>
#include <string>

class QGraphicsBlurEffect;

namespace trovix::ui {

class MainCategoryItemView : public QWidget {
    Q_OBJECT
public:
    static constexpr double blurSeconds = 2.0;

    MainCategoryItemView(const style::PimStyle& style, std::string iconName, QString buttonTitle,
                         QString buttonDescription, std::function<void()> callback, QWidget* parent = nullptr);

    bool isButtonPressed() const { return pressed.isOn(); }
    bool isBlurActive() const { return blurActive; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void tap();
    void setBlurActive(bool active);
    /// The title's and the description's boxes for a tile `width` wide.
    QRect titleBox(int width) const;
    QRect descriptionBox(int width) const;
    QFont descriptionFont() const;

    const style::PimStyle& style;
    const std::string iconName;
    const QString buttonTitle;
    const QString buttonDescription;
    const std::function<void()> callback;
    PressPulse pressed;
    bool blurActive = false;
    QGraphicsBlurEffect* blur;
};

} // namespace trovix::ui
