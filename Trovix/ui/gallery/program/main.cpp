// trovix-widget-gallery: shows every shared view in the light look, or the
// dark one with --dark; --screenshot <file> saves a picture of the window and quits.
#include "Trovix/ui/gallery/WidgetGallery.hpp"

int main(int argc, char** argv) { return trovix::ui::runWidgetGallery(argc, argv); }
