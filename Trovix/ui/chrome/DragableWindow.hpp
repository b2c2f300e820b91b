#pragma once
// Lets the user move a widget's window by dragging anywhere on the widget
// where no control takes the press (empty space between controls included).
// A drag moves the window once the pointer has gone 10 pixels; the window
// system moves it where it can, else the window follows the pointer. Presses
// that a control takes stay with the control. Main thread; the behaviour
// lasts as long as the widget.

class QWidget;

namespace trovix::ui {

void makeWindowDraggable(QWidget* widget);

} // namespace trovix::ui
