#pragma once
// DebounceImage: the image counterpart of DebounceString, for views showing an
// image that may change in quick bursts. A null QImage means "no image". Two
// images are the same when they are the same image data (QImage::cacheKey),
// so setting the image that is already set changes nothing. Main thread.

#include "UlaViewModels/Debounced.hpp"

#include <QImage>
#include <QObject>

namespace trovix::ui {

class DebounceImage : public QObject {
    Q_OBJECT
public:
    explicit DebounceImage(double delaySeconds, QObject* parent = nullptr);

    const QImage& inputImage() const { return input; }
    void setInputImage(const QImage& image);
    const QImage& debouncedImage() const { return settled; }

Q_SIGNALS:
    /// Only when the settled image is another one than before.
    void debouncedImageChanged();

private:
    struct SameImage {
        bool operator()(const QImage& a, const QImage& b) const {
            return a.isNull() ? b.isNull() : !b.isNull() && a.cacheKey() == b.cacheKey();
        }
    };

    QImage input, settled;
    ula::viewmodels::Debounced<QImage, SameImage> debouncer;
};

} // namespace trovix::ui
