#pragma once
// The widget gallery: one window showing every view of the theme, the view
// kit and the shared window controls, in the light look or the dark one, for
// a developer to look at (and a screenshot to check).
//
// Command line:  [--dark] [--screenshot <file.png>]
//   --dark        the dark look (default: light)
//   --screenshot  once the window has settled, saves a picture of it as PNG and quits
//
// The gallery keeps its settings and colour set in a temporary folder, so the
// user's own look and colours are never touched. Returns the exit status
// (2 for a bad command line, 1 when the picture can't be saved).

namespace trovix::ui {

int runWidgetGallery(int argc, char** argv);

} // namespace trovix::ui
