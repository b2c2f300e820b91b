#pragma once
// ZizodElement: the kit's second theme object, created once by the
// application and handed to every view hierarchy next to the style. Its tint
// follows the application style's tint (the root view keeps them equal).
// Main thread only.

#include "UlaViewModels/Color.hpp"

#include <QObject>
#include <QUuid>

namespace ula::viewmodels {

class ZizodElement : public QObject {
    Q_OBJECT
public:
    /// A new random id and the kit's accent as tint.
    explicit ZizodElement(QObject* parent = nullptr);

    const QUuid& id() const { return identity; }
    Color tintColor() const { return tint; }
    /// Emits tintColorChanged() only when the colour changes.
    void setTintColor(Color value);

Q_SIGNALS:
    void tintColorChanged();

private:
    const QUuid identity = QUuid::createUuid();
    Color tint = systemColors::accent;
};

} // namespace ula::viewmodels
