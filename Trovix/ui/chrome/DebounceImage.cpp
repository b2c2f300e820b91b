/*
 * Passes each input image to the debouncer, whose callback drops one that SameImage finds equal to
 * the settled image, otherwise stores it before emitting.
 */
#include "Trovix/ui/chrome/DebounceImage.hpp"

namespace trovix::ui {

DebounceImage::DebounceImage(double delaySeconds, QObject* parent)
    : QObject(parent), debouncer(delaySeconds, QImage(), [this](const QImage& image) {
          if (SameImage{}(settled, image)) return;
          settled = image;
          Q_EMIT debouncedImageChanged();
      }) {}

void DebounceImage::setInputImage(const QImage& image) {
    input = image;
    debouncer.input(image);
}

} // namespace trovix::ui
