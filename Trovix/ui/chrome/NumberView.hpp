#pragma once
// NumberView: a row of some content and, at its trailing end, a small tag
// "#<number>" in the style's secondary look. Main thread.

#include "TrovixStyle/PimStyle.hpp"

#include <QWidget>

class QLabel;

namespace trovix::ui {

class NumberView : public QWidget {
    Q_OBJECT
public:
    NumberView(const style::PimStyle& style, QWidget* content, long long numberTag, QWidget* parent = nullptr);

    QLabel* tag() const { return tagLabel; }

private:
    QLabel* tagLabel;
};

} // namespace trovix::ui
